// duderuro.reasonloops: the pooled result iterators of the inference
// modules. Layouts, tables of virtual operations in slot order, the native
// table (the end value and the five factories) and the binder importers use.
#pragma once

#include <utility>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/table.hpp"
#include "kit/virtual.hpp"

namespace reasonloops {

// Gives importing modules what they need to drive three iterators natively: object layouts,
// operation tables and factory pointers. An importer fills Imports through Import, gets an
// iterator from a factory in api and calls its operations through the object's vtab. A
// CSingleResolvedIter holds a CInfoBytesIter as its source and turns what that yields into
// records. Iteration ends with a shared end value that callers compare by identity, while a null
// answer means an exception is set.
inline constexpr const char* kModuleName = "duderuro.reasonloops";

// --- CInfoBytesIter: the items of a compound info-bytes string
// ----------------------

struct InfoBytesIterObject;

// FindStubClass shows the order of calls for a walk by item: AdvanceToNext, then the GetCurrent
// operations for the item reached, and Done at the end. GetNext serves the other style and answers
// a tuple of location, scope name and bytes, or the end value.
struct InfoBytesIterVTable {
  kit::Virtual<PyObject*(InfoBytesIterObject* self)> Done;
  kit::Virtual<PyObject*(InfoBytesIterObject* self, PyObject* compound_ibytes, PyObject* default_loc,
                         PyObject* default_scope, PyObject* engine, PyObject* ctx, PyObject* prefix_filter)>
      Init;
  kit::Virtual<PyObject*(InfoBytesIterObject* self)> GetNext;
  kit::Virtual<PyObject*(InfoBytesIterObject* self)> GetCurrentLocation;
  kit::Virtual<PyObject*(InfoBytesIterObject* self)> GetCurrentScope;
  kit::Virtual<PyObject*(InfoBytesIterObject* self)> GetCurrentInfoBytes;
  // The return type has no room for a value outside the range of kinds, so a caller confirms 255
  // with PyErr_Occurred before it treats it as a failure.
  kit::Virtual<unsigned char(InfoBytesIterObject* self)> GetCurrentKind;  // 255 on error
  // Zero means no item is left; a positive answer means the GetCurrent operations can be asked
  // about the item reached.
  kit::Virtual<int(InfoBytesIterObject* self)> AdvanceToNext;             // -2 on error
  kit::Virtual<PyObject*(InfoBytesIterObject* self)> ProcessSingleInfoBytesStart;
  kit::Virtual<PyObject*(InfoBytesIterObject* self, Py_ssize_t start, Py_ssize_t end)> GetLocFromBytes;
  kit::Virtual<Py_ssize_t(InfoBytesIterObject* self, Py_ssize_t first_quote_pos)> FindStringLiteralEnd;
};

// Importers compile these field offsets into their own code, so adding, removing or reordering a
// field means rebuilding them together with this module. CSingleResolvedIter reads the compound
// bytes, the defaults, the engine and the context straight from here.
struct InfoBytesIterObject {
  static constexpr const char* kTypeName = "CInfoBytesIter";
  PyObject_HEAD const InfoBytesIterVTable* vtab;
  PyObject* fCompoundInfoBytes;
  PyObject* fDefaultLoc;
  PyObject* fDefaultScope;
  PyObject* fEngine;
  PyObject* fCtx;
  PyObject* fPrefixFilter;
  Py_ssize_t fNextPosition;
  PyObject* fCurrentTriple;
};

// --- CSingleResolvedIter: resolved-symbol records
// -----------------------------------

struct SingleResolvedIterObject;

// The operations reach one another through this table: Init calls InitSpecializedClsInfo and
// InitClassMismatchTransform, and GetNext calls PopNextLookupResultAndGetNext and
// GetSingleForInfoBytes.
struct SingleResolvedIterVTable {
  kit::Virtual<PyObject*(SingleResolvedIterObject* self)> Done;
  kit::Virtual<PyObject*(SingleResolvedIterObject* self)> Clear;
  kit::Virtual<PyObject*(SingleResolvedIterObject* self, PyObject* compound_ibytes, PyObject* default_loc,
                         PyObject* default_scope, PyObject* engine, PyObject* ctx, PyObject* prefix_filter,
                         bool transform_singles)>
      Init;
  kit::Virtual<PyObject*(SingleResolvedIterObject* self, PyObject* lookup_results, PyObject* engine, PyObject* ctx,
                         PyObject* prefix_filter, bool transform_singles)>
      InitWithNameLookupResults;
  kit::Virtual<PyObject*(SingleResolvedIterObject* self, PyObject* default_loc, PyObject* default_scope_name,
                         PyObject* engine, PyObject* ctx)>
      InitSpecializedClsInfo;
  kit::Virtual<PyObject*(SingleResolvedIterObject* self)> InitClassMismatchTransform;
  // Answers one of three things: a finished record for a special form, a tuple that still has to
  // become a record, or the end value when this lookup result gives nothing.
  kit::Virtual<PyObject*(SingleResolvedIterObject* self)> PopNextLookupResultAndGetNext;
  kit::Virtual<PyObject*(SingleResolvedIterObject* self)> GetNext;
  kit::Virtual<PyObject*(SingleResolvedIterObject* self, PyObject* scope, PyObject* ibytes)> GetSingleForInfoBytes;
  kit::Virtual<PyObject*(SingleResolvedIterObject* self, PyObject* single)> TransformClassMismatch;
};

// An object field without a value holds None, not null, because the operations compare with
// Py_None and then use the field directly. Clear sets up that state, and each store gives the
// field a reference of its own.
struct SingleResolvedIterObject {
  static constexpr const char* kTypeName = "CSingleResolvedIter";
  PyObject_HEAD const SingleResolvedIterVTable* vtab;
  // Set back to None as soon as the source is exhausted. Its Done has been called by then, so it
  // must not be used through an older pointer.
  PyObject* fInfoBytesIter;
  PyObject* fSpecializedClsDetails;
  PyObject* fPendingSingleList;
  // None, or the list of results not yet opened, taken from the front. It turns to None together
  // with the removal of the last entry, which is what ends the loop in GetNext.
  PyObject* fRemainingLookupResults;
  PyObject* fEngine;
  PyObject* fCtx;
  PyObject* fPrefixFilter;
  bool fTransformSingles;
  // Bytes of the stub class, cut before the first '(', that replace the info bytes of function
  // records. None switches the rewrite off.
  PyObject* fPyiClassForMismatchTransform;
};

// --- CNestFactsIter: the scope records in which a name may be defined
// ---------------

struct NestFactsIterObject;

// These signatures mirror the functions of reasonloops::nestwalk, which the walk calls directly,
// so a change to one has to be made in both places.
struct NestFactsIterVTable {
  kit::Virtual<PyObject*(NestFactsIterObject* self)> Done;
  kit::Virtual<PyObject*(NestFactsIterObject* self, PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx,
                         bool include_builtins, bool attrib_resolution, bool leaf_only, bool skip_import_star,
                         PyObject* fallback_leaf_loc)>
      Init;
  kit::Virtual<PyObject*(NestFactsIterObject* self)> InitNonBlank;
  kit::Virtual<PyObject*(NestFactsIterObject* self, PyObject* loc, PyObject* leaf_scope, PyObject* fallback_leaf_loc)>
      AddInstanceScopesToExtraList;
  kit::Virtual<PyObject*(NestFactsIterObject* self, PyObject* maybe_leaf_info)> InitForClassAttribResolution;
  kit::Virtual<PyObject*(NestFactsIterObject* self)> GetNext;
  kit::Virtual<int(NestFactsIterObject* self, PyObject* scope_info)> IsDefScope;
  kit::Virtual<PyObject*(NestFactsIterObject* self, PyObject* scope, PyObject* scope_info)> GetNextScope;
  kit::Virtual<PyObject*(NestFactsIterObject* self, bool is_def)> AddNonInstanceScopeBasesToExtraList;
  kit::Virtual<PyObject*(NestFactsIterObject* self, PyObject* loc, PyObject* scope, bool add_extra)> FetchScope;
  kit::Virtual<PyObject*(NestFactsIterObject* self, PyObject* loc, PyObject* scope, bool add_extra)>
      FetchNonGlobalNoIndexScope;
  kit::Virtual<PyObject*(NestFactsIterObject* self, PyObject* info, bool add_extra)> AddToPendingList;
  kit::Virtual<PyObject*(NestFactsIterObject* self, PyObject* info)> AddExtraToPendingList;
  kit::Virtual<PyObject*(NestFactsIterObject* self)> FetchBuiltins;
  kit::Virtual<PyObject*(NestFactsIterObject* self, PyObject* info)> AddImportStarInfoToExtraList;
  kit::Virtual<PyObject*(NestFactsIterObject* self, PyObject* imp_loc, PyObject* info)> GetNestFactsForImportStar;
  kit::Virtual<PyObject*(NestFactsIterObject* self, PyObject* init_loc, PyObject* init_info)>
      AddImplicitPackageInfoToExtraList;
};

struct NestFactsIterObject {
  static constexpr const char* kTypeName = "CNestFactsIter";
  PyObject_HEAD const NestFactsIterVTable* vtab;
  PyObject* fEngine;
  PyObject* fCtx;
  PyObject* fLeafLoc;
  PyObject* fLeafScope;
  bool fLeafIsInstance;
  bool fLeafIsClass;
  bool fLeafIsDefLine;
  PyObject* fFallbackLeafLoc;
  bool fIncludeBuiltins;
  PyObject* fNextScope;
  PyObject* fInfoForNextScope;
  // Filled through nestwalk::AddPending, which creates the list on first use; an entry may be None
  // as well as a record.
  PyObject* fPendingNextInfoList;
  bool fAttribResolution;
  PyObject* fRemainingClassScopeList;
  bool fLeafOnly;
  bool fSkipImportStar;
  bool fLexicalDefSeen;
  // Location and scope-name pairs, through which nestwalk::AddPairSeen tells the walk that a pair
  // has come up before.
  PyObject* fPairsSeen;
  PyObject* fStarNamesSeen;  // dict: loc of a module imported with `*` -> the names it joined with (None: all)
  PyObject* fCurrNestFacts;
  bool fCurrIncludeNames;
  bool fCurrIncludeTypeParams;
  bool fCurrIsDefLineScope;
};

// --- The native table
// ---------------------------------------------------------------

struct Api {
  // Points at the variable that holds the end value, not at the value itself. An importer that
  // copied this table early therefore still sees what is stored there later.
  PyObject** kExhaustedIterValue;  // read at the time of use: stored after publishing
  InfoBytesIterObject* (*InfoBytesIter)(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                                        PyObject* engine, PyObject* ctx, PyObject* prefix_filter);
  // Taken from the pool when possible, otherwise newly made. Either way the fields are as Clear
  // leaves them, so an initialiser has to run before GetNext can yield a record.
  SingleResolvedIterObject* (*ClearedSingleResolvedIter)();
  SingleResolvedIterObject* (*SingleResolvedIter)(PyObject* compound_ibytes, PyObject* default_loc,
                                                  PyObject* default_scope, PyObject* engine, PyObject* ctx,
                                                  PyObject* prefix_filter);
  SingleResolvedIterObject* (*SingleResolvedIterForLookupResults)(PyObject* lookup_results, PyObject* engine,
                                                                  PyObject* ctx, PyObject* prefix_filter);
  NestFactsIterObject* (*NestFactsIter)(PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx,
                                        bool include_builtins, bool attrib_resolution, bool leaf_only,
                                        bool skip_import_star, PyObject* fallback_leaf_loc);
};

using ApiTable = kit::Table<Api, kit::Entry<"kExhaustedIterValue", &Api::kExhaustedIterValue>,
                            kit::Entry<"InfoBytesIter", &Api::InfoBytesIter>,
                            kit::Entry<"ClearedSingleResolvedIter", &Api::ClearedSingleResolvedIter>,
                            kit::Entry<"SingleResolvedIter", &Api::SingleResolvedIter>,
                            kit::Entry<"SingleResolvedIterForLookupResults", &Api::SingleResolvedIterForLookupResults>,
                            kit::Entry<"NestFactsIter", &Api::NestFactsIter>>;

// The binder: the three classes with their tables and the native table.
struct Imports {
  Api api{};
  kit::ImportedClass<InfoBytesIterObject, InfoBytesIterVTable> infoBytesIter;
  kit::ImportedClass<SingleResolvedIterObject, SingleResolvedIterVTable> singleResolvedIter;
  kit::ImportedClass<NestFactsIterObject, NestFactsIterVTable> nestFactsIter;

  // Binds the classes first, then lets the binder fill the same api once for each table type
  // given. The fold stops at the first failure; with no table types it is true, so only the
  // classes are bound.
  template <class... Tables>
  bool Import(const kit::Binder& b) {
    return ImportClasses(b) && (b.Table<Tables>(kModuleName, api) && ...);
  }

  bool ImportClasses(const kit::Binder& b) {
    return b.Class(infoBytesIter, kModuleName, "CInfoBytesIter") &&
           b.Class(singleResolvedIter, kModuleName, "CSingleResolvedIter") &&
           b.Class(nestFactsIter, kModuleName, "CNestFactsIter");
  }

  // The end value every iterator's GetNext answers once it is exhausted.
  PyObject* Exhausted() const { return *api.kExhaustedIterValue; }

  // An operation of one of reasonloops' iterators through its table:
  //   reasonloops::Imports::Call<&reasonloops::InfoBytesIterVTable::GetNext>(it)
  template <auto Slot, class Self, class... A>
  static decltype(auto) Call(Self* self, A&&... args) {
    return kit::CallSlot<Slot>(self, std::forward<A>(args)...);
  }
};

}  // namespace reasonloops
