// Public declarations of duderuro.nestwalker: the frozen layouts of its
// eleven classes, their tables of virtual operations in slot order, the
// native table (the five scan-state variables, published by address) and the
// binder with which the scan scheduler imports CScanner and the states.
//
// Object results are new references, null with an exception set; truth
// results are 1 or 0, -1 with an exception set; index results are -2 with an
// exception set. A member whose name ends in `_` is a private field or
// operation `__…` of its class; its Python name carries the class prefix
// (`_CSingleScopePrimaryScanner__AddPerName`).
#pragma once

#include <Python.h>

#include <cstddef>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/table.hpp"
#include "kit/virtual.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace nestwalker {

inline constexpr const char kModuleName[] = "duderuro.nestwalker";

using destroyable::DestroyableObject;
using destroyable::DestroyableVTable;

// --- CScanner: the abstract scanner ------------------------------------------------

struct ScannerObject : DestroyableObject {
  static constexpr const char* kTypeName = "CScanner";
};

struct ScannerVTable : DestroyableVTable {
  // A scan state (one of the five variables below), null with an error.
  kit::Virtual<PyObject*(ScannerObject* self, double end_time)> Scan;
};

// --- _CScopeStackItem: one scope while a file's lines are walked ------------------------

struct ScopeStackItemObject;

struct ScopeStackItemVTable {
  kit::Virtual<PyObject*(ScopeStackItemObject* self)> Clear;
};

struct ScopeStackItemObject {
  static constexpr const char* kTypeName = "_CScopeStackItem";
  PyObject_HEAD const ScopeStackItemVTable* vtab;
  PyObject* scope_name;            // str or None
  PyObject* scope_def;             // CStmtSpan or None
  PyObject* decorator_logicals;    // list of CStmtSpan
  PyObject* body;                  // list of CStmtSpan
  PyObject* scanner;               // CSingleScopePrimaryScanner or None
  PyObject* child_method_list;     // list of CNestFacts
  bool is_async_def;               //
  int not_parsed_count;            //
  PyObject* containing_class_def;  // CStmtSpan or None
  int scope_index;                 //
};

// --- CSuiteStash: scope bodies of every file, by (location, scope name) ----------------

struct SuiteStashObject;

struct SuiteStashVTable : DestroyableVTable {
  using Self = SuiteStashObject;
  kit::Virtual<PyObject*(Self* self)> DestroyImpl;  // _destroy_impl
  // The body list or None; include_comments and create are truth values.
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope_name, int include_comments, int create)> GetBody;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope_name, PyObject* body)> SetScopeBodyInCache;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope_name)> FindScope;  // _FindScope
  kit::Virtual<PyObject*(Self* self, PyObject* logical_list)> StripComments;           // _StripComments
};

struct SuiteStashObject : DestroyableObject {
  static constexpr const char* kTypeName = "CSuiteStash";
  PyObject* _fScopeDependantCache;  // CScopeDependantCache, None until constructed
};

// --- _CPerFileInfo: what the scans of one file share -----------------------------------

struct PerFileInfoObject;

struct PerFileInfoVTable : DestroyableVTable {
  using Self = PerFileInfoObject;
  kit::Virtual<PyObject*(Self* self)> GetAnalysis;
  kit::Virtual<Py_ssize_t(Self* self)> GetActiveEditLineno;  // -2 with an error
  kit::Virtual<PyObject*(Self* self, PyObject* ana, PyObject* lineno)>
      CBActiveEditLinenoChanged;  // _CB_ActiveEditLinenoChanged
};

struct PerFileInfoObject : DestroyableObject {
  static constexpr const char* kTypeName = "_CPerFileInfo";
  PyObject* fLocation;
  PyObject* fInfoCache;     // CInfoCache or None
  PyObject* fAstAnalyzer;   // the analyzer when not a CPGenAnalyzer, else None
  PyObject* fPGenAnalyzer;  // CPGenAnalyzer or None
  PyObject* fPrimaryScanName;
  PyObject* fSuiteStash;  // CSuiteStash or None
  PyObject* _fAnalysis;   // the analysis object once fetched, possibly None
  bool _fAttemptedToGetAnalysis;
  bool _fConnectedToActiveLinenoSignal;
  Py_ssize_t _fActiveEditLineno;  // negative: none
  PyObject* fMatchedDiskMTime;    // float or None
  PyObject* fIncompleteScopeSet;  // set or None
  bool fPyiFile;
  bool fPy3Grammar;
};

// --- _CScannerBase: the fields every scanner shares ------------------------------------

struct ScannerBaseObject;

struct ScannerBaseVTable : ScannerVTable {
  kit::Virtual<PyObject*(ScannerBaseObject* self, PyObject* state)> SetScanState;  // _SetScanState
};

struct ScannerBaseObject : ScannerObject {
  static constexpr const char* kTypeName = "_CScannerBase";
  PyObject* fScanState;  // kReadyToScan, kWaitingForData, kFinishedScanning or kScanAbandoned
  bool _fScanCalled;
  PyObject* _fLog;  // CLogger
  PyObject* fLocation;
  PyObject* fScopeName;  // indexed scope name, or "*"
  PyObject* fScanName;
};

// --- CSingleScopePrimaryScanner: the primary scan of one scope ----------------------------

struct SingleScopePrimaryScannerObject;

struct SingleScopePrimaryScannerVTable : ScannerBaseVTable {
  using Self = SingleScopePrimaryScannerObject;
  // The time-sliced phases answer 1 when the time ran out.
  kit::Virtual<int(Self* self, double end_time)> GetAnalysis_;  // __GetAnalysis
  kit::Virtual<PyObject*(Self* self, PyObject* lline_cache, PyObject* delta)>
      CBLogicalCacheModified;                                                     // _CB_LogicalCacheModified
  kit::Virtual<int(Self* self, double end_time)> GetScopeDef_;                    // __GetScopeDef
  kit::Virtual<PyObject*(Self* self)> FindDecoratorLogicals;                      // _FindDecoratorLogicals
  kit::Virtual<int(Self* self, double end_time)> GetBody;                         // _GetBody
  kit::Virtual<PyObject*(Self* self, PyObject* scope_name)> GetBodyOfNamedScope;  // _GetBodyOfNamedScope
  kit::Virtual<int(Self* self, double end_time)> ScanDefiningScopeDef_;           // __ScanDefiningScopeDef
  kit::Virtual<PyObject*(Self* self, PyObject* name, PyObject* ibytes, PyObject* logical_i_bytes)>
      ProcessSingleInfoStr_;                                              // __ProcessSingleInfoStr
  kit::Virtual<PyObject*(Self* self, PyObject* name)> GetInstAttribName;  // _GetInstAttribName
  kit::Virtual<PyObject*(Self* self, PyObject* name_dict, PyObject* name, PyObject* ibytes)>
      AddPerName_;  // __AddPerName
  kit::Virtual<PyObject*(Self* self, PyObject* name_dict, PyObject* first_set, PyObject* first_get,
                         PyObject* first_type_hint_set)>
      FinalizeNameDict_;                                                           // __FinalizeNameDict
  kit::Virtual<PyObject*(Self* self, PyObject* logical)> TryAnalyzeSingleLogical;  // _TryAnalyzeSingleLogical
  kit::Virtual<int(Self* self, double end_time)> ScanBodyLogicals_;                // __ScanBodyLogicals
  kit::Virtual<PyObject*(Self* self, PyObject* logical)> UpdateSimpleConditional;  // _UpdateSimpleConditional
  kit::Virtual<int(Self* self, PyObject* tok_list)> IsSimpleConditionParsable;     // _IsSimpleConditionParsable
  kit::Virtual<int(Self* self, PyObject* tok_list)> IsSimpleCondition;             // _IsSimpleCondition
  kit::Virtual<PyObject*(Self* self, PyObject* logical, Py_ssize_t logical_i)>
      ScanSingleScopeDefInBody;  // _ScanSingleScopeDefInBody
  kit::Virtual<PyObject*(Self* self, PyObject* logical)>
      GetFirstLogicalFromBodyOfLogical;  // _GetFirstLogicalFromBodyOfLogical
  kit::Virtual<PyObject*(Self* self, PyObject* logical, PyObject* full_name, int in_cls, PyObject* decorator_logicals,
                         PyObject* body0)>
      GetInfoBytesForScopeDef;  // _GetInfoBytesForScopeDef
  kit::Virtual<PyObject*(Self* self, PyObject* tok_seq, Py_ssize_t lpar_i, Py_ssize_t rpar_i, PyObject* hint_dict)>
      GetFunctionDefArgsDeclWithHints;  // _GetFunctionDefArgsDeclWithHints
  kit::Virtual<PyObject*(Self* self, PyObject* logical, PyObject* body0)>
      GetHintsFromFunctionDef;                               // _GetHintsFromFunctionDef
  kit::Virtual<PyObject*(Self* self)> GetScopeDefInfoBytes;  // _GetScopeDefInfoBytes
  kit::Virtual<PyObject*(Self* self, PyObject* logical, PyObject* name, PyObject* istr)>
      RewriteCommentInfo;  // _RewriteCommentInfo
  kit::Virtual<PyObject*(Self* self, PyObject* logical, PyObject* name, PyObject* istr)>
      RewriteCommentInfoForMethod;                             // _RewriteCommentInfoForMethod
  kit::Virtual<PyObject*(Self* self)> AddStandardModuleNames;  // _AddStandardModuleNames
  kit::Virtual<PyObject*(Self* self, PyObject* name, PyObject* first_dict)> AddToFirstDict;  // _AddToFirstDict
  kit::Virtual<PyObject*(Self* self, PyObject* logical)> FindDecoratorDottedName;            // _FindDecoratorDottedName
  kit::Virtual<int(Self* self, int can_write)> SaveToInfoCache;
};

struct SingleScopePrimaryScannerObject : ScannerBaseObject {
  static constexpr const char* kTypeName = "CSingleScopePrimaryScanner";
  PyObject* fScopeDef;            // CStmtSpan, None, or the unset marker
  PyObject* fContainingClassDef;  // CStmtSpan, None, or the unset marker
  bool fFileDoesntExist;
  PyObject* fInfo;                  // CNestFacts or None
  PyObject* _fInSimpleConditional;  // tuple or None
  PyObject* fPerFileInfo;           // _CPerFileInfo
  PyObject* fInfoCache;             // never set
  PyObject* fAnalysis_;             // __fAnalysis: analysis object, None, or the not-fetched marker
  PyObject* fBody;                  // list of CStmtSpan or None
  PyObject* fDecoratorLogicals;     // list or None
  bool fIsAsyncDef;
  Py_ssize_t fNotParsedCount_;  // __fNotParsedCount
  bool fEntireScopeScanned;
  PyObject* fSelfDotName_;           // __fSelfDotName
  Py_ssize_t fLogicalIndex_;         // __fLogicalIndex
  PyObject* fTypeEquivs_;            // __fTypeEquivs
  PyObject* fInstTypeEquivs_;        // __fInstTypeEquivs
  PyObject* fDomains_;               // __fDomains
  bool fBodyLogicalsScanned_;        // __fBodyLogicalsScanned
  bool fScopeDefScanned_;            // __fScopeDefScanned
  PyObject* fFirstNameSet_;          // __fFirstNameSet
  PyObject* fFirstNameGet_;          // __fFirstNameGet
  PyObject* fFirstAttribSet_;        // __fFirstAttribSet
  PyObject* fFirstTypeHintSet_;      // __fFirstTypeHintSet
  PyObject* fInstFirstTypeHintSet_;  // __fInstFirstTypeHintSet
  PyObject* _fStackItem;             // _CScopeStackItem or None
  bool _fNotFound;
  PyObject* fRecordWrite_;   // the stepped write of a long body's record, True once done, or None
  int fFinalizeStep_;        // a long body's name tables: 0 not begun, 1 to 3 the one in hand, 4 all done
  Py_ssize_t fFinalizePos_;  // the position in the table in hand
};

// --- _CScopeBodyFinder: scope bodies by indentation ------------------------------------

struct ScopeBodyFinderObject;

struct ScopeBodyFinderVTable : DestroyableVTable {
  using Self = ScopeBodyFinderObject;
  kit::Virtual<PyObject*(Self* self)> DestroyImpl;  // _destroy_impl
  kit::Virtual<PyObject*(Self* self)> PopCompletedScopeBody;
  kit::Virtual<PyObject*(Self* self)> ProcessNextLogical;
  kit::Virtual<PyObject*(Self* self)> ProcessUntilEnd;
  // The current item after the scopes `logical` ends, None when the bottom
  // scope ended.
  kit::Virtual<PyObject*(Self* self, PyObject* current, PyObject* logical)>
      MaybeEndNestedScope;  // _MaybeEndNestedScope
  kit::Virtual<PyObject*(Self* self, PyObject* current, PyObject* logical)>
      MaybeStartNestedScope;                                   // _MaybeStartNestedScope
  kit::Virtual<PyObject*(Self* self)> DiscardIgnoredComments;  // _DiscardIgnoredComments
  kit::Virtual<Py_ssize_t(Self* self, Py_ssize_t split_level)> FindLastPendingCommentForIndent;  // -1 none, -2 error
  kit::Virtual<PyObject*(Self* self)> CompleteScope;                                             // _CompleteScope
  kit::Virtual<Py_ssize_t(Self* self, Py_ssize_t pos)> FindPriorScopeDefIndex;                   // -1 none, -2 error
  kit::Virtual<PyObject*(Self* self, PyObject* parent, PyObject* logical, Py_ssize_t logical_i)>
      NewStackItemForScopeDef;  // _NewStackItemForScopeDef
};

struct ScopeBodyFinderObject : DestroyableObject {
  static constexpr const char* kTypeName = "_CScopeBodyFinder";
  PyObject* fCompletedScopeList;  // list of _CScopeStackItem
  PyObject* _fLogicalList;        // the caller's list of CStmtSpan
  Py_ssize_t _fScanPos;
  PyObject* _fScopeStack;  // list of _CScopeStackItem, innermost last
  bool _fIgnoreSubScopes;
  Py_ssize_t _fIgnoredIndent;          // -1: no nested scope left out
  PyObject* _fPendingCommentLogicals;  // list of CStmtSpan
};

// --- CWholeFilePrimaryScanner: the primary scan of every scope of a file ------------------

struct WholeFilePrimaryScannerObject;

struct WholeFilePrimaryScannerVTable : ScannerBaseVTable {
  using Self = WholeFilePrimaryScannerObject;
  kit::Virtual<int(Self* self, double end_time)> PrepareLogicalList_;  // __PrepareLogicalList
  kit::Virtual<PyObject*(Self* self)> GetLogicalCache_;                // __GetLogicalCache
  kit::Virtual<PyObject*(Self* self, PyObject* lline_cache, PyObject* delta)>
      CBLogicalCacheModified;  // _CB_LogicalCacheModified
  kit::Virtual<PyObject*(Self* self)> AbandonScan;
  kit::Virtual<PyObject*(Self* self)> GetMatchedDiskMTime;
  kit::Virtual<PyObject*(Self* self, PyObject* method_def)> GetClsItemOfLeafMethod_;  // __GetClsItemOfLeafMethod
  kit::Virtual<int(Self* self, PyObject* scope_def, PyObject* maybe_cls_name)>
      IsScopeDefForClsName;                                                            // _IsScopeDefForClsName
  kit::Virtual<int(Self* self, double end_time)> ScanCompletedScopes;                  // _ScanCompletedScopes
  kit::Virtual<int(Self* self, PyObject* item, double end_time)> ScanSingleStackItem;  // _ScanSingleStackItem
};

struct WholeFilePrimaryScannerObject : ScannerBaseObject {
  static constexpr const char* kTypeName = "CWholeFilePrimaryScanner";
  PyObject* fPerFileInfo;  // _CPerFileInfo
  bool fScanAbandoned;
  bool fReady;
  PyObject* fLogicalCache_;      // __fLogicalCache
  bool fDestroyLogicalCache_;    // __fDestroyLogicalCache
  PyObject* fAnalysis_;          // __fAnalysis
  PyObject* _fBodyFinder;        // _CScopeBodyFinder or None
  bool fUpdateFromCacheCalled_;  // __fUpdateFromCacheCalled
  PyObject* _fAllScopeNames;     // set of str
};

// --- _CSharedObjectsForSecondaryScanners: what secondary scanners share ------------------

struct SharedObjectsObject {
  static constexpr const char* kTypeName = "_CSharedObjectsForSecondaryScanners";
  PyObject_HEAD PyObject* fAnalysisMgr;
  PyObject* fInfoCache;  // CInfoCache
  PyObject* fDeducer;    // CDeducer or None
  PyObject* fTypingSupport;
  PyObject* fDetailsStore;
  PyObject* fLocCache;
  bool fScanFunctionCalls;
  PyObject* fDerivedScanName;  // str
};

// --- CSingleScopeSecondaryScanner: derived information of one scope ----------------------

struct SingleScopeSecondaryScannerObject;

struct SingleScopeSecondaryScannerVTable : ScannerBaseVTable {
  using Self = SingleScopeSecondaryScannerObject;
  kit::Virtual<PyObject*(Self* self, PyObject* item_list)> ExpandInfoPairList;
  kit::Virtual<int(Self* self, PyObject* loc)> AddDerivedFor;  // _AddDerivedFor
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope_name, PyObject* method_name, PyObject* resolved,
                         PyObject* ctx)>
      AddMethodToResolved;                                                                  // _AddMethodToResolved
  kit::Virtual<PyObject*(Self* self, PyObject* fully_scoped, PyObject* ctx)> GetCallables;  // _GetCallables
  kit::Virtual<PyObject*(Self* self, PyObject* fully_scoped, PyObject* ctx)> DerivedInfo_;  // __DerivedInfo
  kit::Virtual<PyObject*(Self* self, PyObject* hint_info)> FindNamedTupleClassName;         // _FindNamedTupleClassName
  kit::Virtual<int(Self* self, PyObject* name, PyObject* set_ibytes, PyObject* parent_ctx)>
      ScanForSetAttr;  // _ScanForSetAttr
  kit::Virtual<PyObject*(Self* self, PyObject* derived, int inst, PyObject* name, PyObject* term)>
      AddDerivedInfoForName;  // _AddDerivedInfoForName
  kit::Virtual<PyObject*(Self* self, PyObject* expr_text, int reduce_resolved, PyObject* ctx)>
      ResolveInThisScope;  // _ResolveInThisScope
  kit::Virtual<int(Self* self, PyObject* name, PyObject* compound_ibytes, PyObject* parent_ctx)>
      ScanSubscriptTarget;  // _ScanSubscriptTarget
  kit::Virtual<int(Self* self, PyObject* single_method, PyObject* ctx)>
      MethodWithTypeVariable;  // _MethodWithTypeVariable
  kit::Virtual<PyObject*(Self* self, PyObject* arg_text, PyObject* ctx)>
      GetInfoBytesForResolvedArgText;  // _GetInfoBytesForResolvedArgText
  kit::Virtual<PyObject*(Self* self, PyObject* resolved)>
      GetInfoBytesForReducedResolved;  // _GetInfoBytesForReducedResolved
  kit::Virtual<PyObject*(Self* self, PyObject* called_ibytes, PyObject* ctx)>
      GetArgInfoBytesList;  // _GetArgInfoBytesList
  kit::Virtual<PyObject*(Self* self, PyObject* callable_resolved, PyObject* arg_text_list, PyObject* ctx)>
      ScanCalledNameForArgsUsed;  // _ScanCalledNameForArgsUsed
  kit::Virtual<PyObject*(Self* self, PyObject* derived_list, PyObject* arg_ibytes_list, PyObject* ctx)>
      AddInfoForUsedArgs;                                                                         // _AddInfoForUsedArgs
  kit::Virtual<int(Self* self, PyObject* name, PyObject* ibytes, PyObject* ctx)> ScanCalledName;  // _ScanCalledName
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* ctx)> GetTypevarMethodList;  // _GetTypevarMethodList
  kit::Virtual<PyObject*(Self* self, PyObject* name, PyObject* callable_resolved, PyObject* arg_ibytes_list,
                         PyObject* ctx)>
      AddInfoForSpecializedGenerics;  // _AddInfoForSpecializedGenerics
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* ctx)>
      GetDerivedListForCallables;  // _GetDerivedListForCallables
  kit::Virtual<PyObject*(Self* self, PyObject* obj_name, PyObject* obj_cls_details, PyObject* single_method,
                         PyObject* arg_ibytes_list, PyObject* ctx)>
      ProcessSingleCalledTypevarMethod;  // _ProcessSingleCalledTypevarMethod
  kit::Virtual<int(Self* self, PyObject* callable_single, PyObject* arg_def, PyObject* value_resolved,
                   PyObject* ctx)>
      OneArgMatches;                                                                         // _OneArgMatches
  kit::Virtual<PyObject*(Self* self, PyObject* resolved)> GetHintFromResolved;               // _GetHintFromResolved
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes, PyObject* derived)> PrefixInfoBytes;  // _PrefixInfoBytes
  kit::Virtual<PyObject*(Self* self, PyObject* name, PyObject* ctx)> AddInfoForGlobal;       // _AddInfoForGlobal
  kit::Virtual<PyObject*(Self* self, PyObject* name, PyObject* ctx)> AddInfoForNonlocal;     // _AddInfoForNonlocal
  kit::Virtual<PyObject*(Self* self)> SaveDerivedInfoDict;                                   // _SaveDerivedInfoDict
};

struct SingleScopeSecondaryScannerObject : ScannerBaseObject {
  static constexpr const char* kTypeName = "CSingleScopeSecondaryScanner";
  PyObject* fPrimaryInfo;                // CNestFacts
  PyObject* fDerivedInfoDict;            // (file, scope name) -> CNestFacts
  PyObject* fPossibleNamedTupleClasses;  // set
  PyObject* _fItemsToScan;               // list of (name, ibytes)
  PyObject* _fInterruptedItem;           // item or None
  bool _fFinalTry;
  PyObject* _fSharedObjects;  // _CSharedObjectsForSecondaryScanners
  bool _fScanningWholeFile;
  Py_ssize_t _fUnexpanded;    // the leading items of _fItemsToScan not yet expanded
  PyObject* _fUnpairedNames;  // list of the names before the items of _fItemsToScan, not yet made pairs, or None
  PyObject* _fUnpairedInfos;  // list of their info bytes, or None
};

// --- CWholeFileSecondaryScanner: the secondary scan of every scope of a file ----------------

struct WholeFileSecondaryScannerObject;

struct WholeFileSecondaryScannerVTable : ScannerBaseVTable {
  using Self = WholeFileSecondaryScannerObject;
  kit::Virtual<PyObject*(Self* self, PyObject* scope_name, double end_time)> ScanOneScope_;  // __ScanOneScope
  kit::Virtual<PyObject*(Self* self, PyObject* needs_scan)> FilterNeedsScan;
};

struct WholeFileSecondaryScannerObject : ScannerBaseObject {
  static constexpr const char* kTypeName = "CWholeFileSecondaryScanner";
  PyObject* _fActiveNestWalker;   // CSingleScopeSecondaryScanner or None
  PyObject* fToScan;              // list of str
  PyObject* fToScanSet;           // set of str
  PyObject* fScanCompletedCount;  // dict str -> int
  PyObject* _fSharedObjects;      // _CSharedObjectsForSecondaryScanners
  PyObject* fDiskMTime;           // float or None
  Py_ssize_t fIncompleteCount;
  PyObject* _fNestedItems;  // the ended scope's info bytes, in the order of its names, to queue from, or None
  Py_ssize_t _fNestedNext;  // the next of them
  PyObject* _fRecordRead;   // (scope name, the stepped read of its records) while they decode, or None
};

// --- Frozen shapes -----------------------------------------------------------------------

template <class VTable>
constexpr std::size_t SlotCount() {
  return sizeof(VTable) / sizeof(DestroyableVTable{}.destroy);
}
static_assert(SlotCount<ScannerVTable>() == 4);
static_assert(SlotCount<ScannerBaseVTable>() == 5);
static_assert(SlotCount<ScopeStackItemVTable>() == 1);
static_assert(SlotCount<SuiteStashVTable>() == 3 + 5);
static_assert(SlotCount<PerFileInfoVTable>() == 3 + 3);
static_assert(SlotCount<SingleScopePrimaryScannerVTable>() == 5 + 28);
static_assert(SlotCount<ScopeBodyFinderVTable>() == 3 + 11);
static_assert(SlotCount<WholeFilePrimaryScannerVTable>() == 5 + 9);
static_assert(SlotCount<SingleScopeSecondaryScannerVTable>() == 5 + 27);
static_assert(SlotCount<WholeFileSecondaryScannerVTable>() == 5 + 2);
static_assert(sizeof(ScannerObject) == sizeof(DestroyableObject));

// --- The native table ---------------------------------------------------------------------
//
// The five scan states, by address: None from the start of the set-up until
// the module body stores them, so read them at the time of use.

struct Api {
  PyObject** kReadyToScan;
  PyObject** kWaitingForData;
  PyObject** kFinishedScanning;
  PyObject** kTimedOut;
  PyObject** kScanAbandoned;
};

using ApiTable =
    kit::Table<Api,  //
               kit::Entry<"kReadyToScan", &Api::kReadyToScan>, kit::Entry<"kWaitingForData", &Api::kWaitingForData>,
               kit::Entry<"kFinishedScanning", &Api::kFinishedScanning>, kit::Entry<"kTimedOut", &Api::kTimedOut>,
               kit::Entry<"kScanAbandoned", &Api::kScanAbandoned>>;

// What the scan scheduler binds: CScanner (size compared, with its table) and
// the five states. Bind only after nestwalker's import has finished.
struct Imports {
  kit::ImportedClass<ScannerObject, ScannerVTable> scanner;
  Api api{};

  bool Import(const kit::Binder& b) { return ImportClasses(b) && b.Table<ApiTable>(kModuleName, api); }
  bool ImportClasses(const kit::Binder& b) { return b.Class(scanner, kModuleName, "CScanner"); }

  PyObject* ReadyToScan() const { return *api.kReadyToScan; }
  PyObject* WaitingForData() const { return *api.kWaitingForData; }
  PyObject* FinishedScanning() const { return *api.kFinishedScanning; }
  PyObject* TimedOut() const { return *api.kTimedOut; }
  PyObject* ScanAbandoned() const { return *api.kScanAbandoned; }

  // Scan(end_time) through the table of any scanner: a scan state, null
  // with an error set.
  static PyObject* Scan(PyObject* scanner_obj, double end_time) {
    auto* s = reinterpret_cast<ScannerObject*>(scanner_obj);
    return static_cast<const ScannerVTable*>(s->vtab)->Scan(s, end_time);
  }
};

}  // namespace nestwalker
