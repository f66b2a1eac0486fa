// CSingleScopePrimaryScanner: the primary scan of one scope in time slices.
// This file holds the class with its table, the construction, Scan and its
// order of steps, the fetching of the analysis object, the waiting for data,
// the building of the record and its hand-over to the info cache.
#include "duderuro/nestwalker/primary/singlescope/singlescope.h"

namespace nestwalker {

// Null until MakeSingleScopePrimaryScanner succeeds. Scan and FinalizeTables compare an object's
// exact type with it to tell this class from its subclasses.
PyTypeObject* gSingleScopePrimaryScannerType = nullptr;

namespace singlescope {

namespace {

// Empty until MakeSingleScopePrimaryScanner copies the base entries in and puts the operations
// over them.
VT gVTable{};

// A body of more lines than this has its record built, and handed on, each
// in a call of its own when the time is up.
constexpr Py_ssize_t kLinesBuiltWithTheirScan = 2048;

template <std::size_t I>
using Line = kit::SubclassArg<I, &gStmtSpanType>;

// The long name is what Python makes of a double-underscore method inside the class body, so
// Python code written in the class reaches it by the short form. Leaving logical_i_bytes out is
// the same as passing empty bytes.
struct ProcessOp : kit::Op<"_CSingleScopePrimaryScanner__ProcessSingleInfoStr", &VT::ProcessSingleInfoStr_,
                           ProcessSingleInfoStr, "name", "ibytes", "logical_i_bytes=b''">,
                   kit::ArgClasses<kit::StrArg<0>, kit::BytesArg<1>, kit::BytesArg<2>> {};
struct InstAttribOp : kit::Op<"_GetInstAttribName", &VT::GetInstAttribName, GetInstAttribName, "name">,
                      kit::ArgClasses<kit::StrArg<0>> {};
struct AddPerNameOp : kit::Op<"_CSingleScopePrimaryScanner__AddPerName", &VT::AddPerName_, AddPerName, "by_name_dict",
                              "name", "single_equiv">,
                      kit::ArgClasses<kit::DictArg<0>, kit::StrArg<1>, kit::BytesArg<2>> {};
struct FinalizeOp : kit::Op<"_CSingleScopePrimaryScanner__FinalizeNameDict", &VT::FinalizeNameDict_, FinalizeNameDict,
                            "by_name_dict", "defined_by_name", "used_by_name", "type_hint_set_dict">,
                    kit::ArgClasses<kit::DictArg<0>, kit::DictArg<1>, kit::DictArg<2>, kit::DictArg<3>> {};
struct TryAnalyzeOp
    : kit::Op<"_TryAnalyzeSingleLogical", &VT::TryAnalyzeSingleLogical, TryAnalyzeSingleLogical, "logical">,
      kit::ArgClasses<Line<0>> {};
struct UpdateConditionalOp
    : kit::Op<"_UpdateSimpleConditional", &VT::UpdateSimpleConditional, UpdateSimpleConditional, "logical">,
      kit::ArgClasses<Line<0>> {};
struct ParsableOp
    : kit::Op<"_IsSimpleConditionParsable", &VT::IsSimpleConditionParsable, IsSimpleConditionParsable, "tok_list">,
      kit::ArgClasses<kit::ListArg<0>> {};
struct SimpleOp : kit::Op<"_IsSimpleCondition", &VT::IsSimpleCondition, IsSimpleCondition, "tok_list">,
                  kit::ArgClasses<kit::ListArg<0>> {};
struct DefInBodyOp : kit::Op<"_ScanSingleScopeDefInBody", &VT::ScanSingleScopeDefInBody, ScanSingleScopeDefInBody,
                             "logical", "logical_i">,
                     kit::ArgClasses<Line<0>> {};
struct FirstOfBodyOp : kit::Op<"_GetFirstLogicalFromBodyOfLogical", &VT::GetFirstLogicalFromBodyOfLogical,
                               GetFirstLogicalFromBodyOfLogical, "logical">,
                       kit::ArgClasses<Line<0>> {};
// The numbers are positions in the parameter list: 0 logical, 1 full_name, 3 decorator_logicals, 4
// body0. in_cls at 2 has no class given. A parameter put in between shifts the numbers after it.
struct DescriptionOp : kit::Op<"_GetInfoBytesForScopeDef", &VT::GetInfoBytesForScopeDef, GetInfoBytesForScopeDef,
                               "logical", "full_name", "in_cls", "decorator_logicals", "body0">,
                       kit::ArgClasses<Line<0>, kit::StrArg<1>, kit::ListArg<3>, Line<4>> {};
struct ArgsDeclOp : kit::Op<"_GetFunctionDefArgsDeclWithHints", &VT::GetFunctionDefArgsDeclWithHints,
                            GetFunctionDefArgsDeclWithHints, "tok_seq", "lpar_i", "rpar_i", "hint_dict">,
                    kit::ArgClasses<kit::ListArg<0>, kit::DictArg<3>> {};
struct HintsOp
    : kit::Op<"_GetHintsFromFunctionDef", &VT::GetHintsFromFunctionDef, GetHintsFromFunctionDef, "logical", "body0">,
      kit::ArgClasses<Line<0>, Line<1>> {};
struct RewriteOp
    : kit::Op<"_RewriteCommentInfo", &VT::RewriteCommentInfo, RewriteCommentInfo, "logical", "name", "istr">,
      kit::ArgClasses<Line<0>, kit::StrArg<1>, kit::BytesArg<2>> {};
struct RewriteMethodOp : kit::Op<"_RewriteCommentInfoForMethod", &VT::RewriteCommentInfoForMethod,
                                 RewriteCommentInfoForMethod, "logical", "name", "istr">,
                         kit::ArgClasses<kit::StrArg<1>, kit::BytesArg<2>> {};
struct NamedBodyOp : kit::Op<"_GetBodyOfNamedScope", &VT::GetBodyOfNamedScope, GetBodyOfNamedScope, "scope_name">,
                     kit::ArgClasses<kit::StrArg<0>> {};
struct FirstDictOp : kit::Op<"_AddToFirstDict", &VT::AddToFirstDict, AddToFirstDict, "name", "first_dict">,
                     kit::ArgClasses<kit::DictArg<1>> {};

// Overrides are looked for on Python subclasses only, so a scan of the
// scanner itself makes no lookups per line.
using Ops = kit::Operations<
    kit::ByClass<&gSingleScopePrimaryScannerType, kit::BoolShownConversions>, kit::Override<ScanOp, Scan>,
    kit::Op<"_CSingleScopePrimaryScanner__GetAnalysis", &VT::GetAnalysis_, GetAnalysis, "end_time">,
    kit::Op<"_CB_LogicalCacheModified", &VT::CBLogicalCacheModified, CBLogicalCacheModified, "logical_cache", "delta">,
    kit::Op<"_CSingleScopePrimaryScanner__GetScopeDef", &VT::GetScopeDef_, GetScopeDef, "end_time">,
    kit::Op<"_FindDecoratorLogicals", &VT::FindDecoratorLogicals, FindDecoratorLogicalsOfScope>,
    kit::Op<"_GetBody", &VT::GetBody, GetBody, "end_time">, NamedBodyOp,
    kit::Op<"_CSingleScopePrimaryScanner__ScanDefiningScopeDef", &VT::ScanDefiningScopeDef_, ScanDefiningScopeDef,
            "end_time">,
    ProcessOp, InstAttribOp, AddPerNameOp, FinalizeOp, TryAnalyzeOp,
    kit::Op<"_CSingleScopePrimaryScanner__ScanBodyLogicals", &VT::ScanBodyLogicals_, ScanBodyLogicals, "end_time">,
    UpdateConditionalOp, ParsableOp, SimpleOp, DefInBodyOp, FirstOfBodyOp, DescriptionOp, ArgsDeclOp, HintsOp,
    kit::Op<"_GetScopeDefInfoBytes", &VT::GetScopeDefInfoBytes, GetScopeDefInfoBytes>, RewriteOp, RewriteMethodOp,
    kit::Op<"_AddStandardModuleNames", &VT::AddStandardModuleNames, AddStandardModuleNames>, FirstDictOp,
    kit::Op<"_FindDecoratorDottedName", &VT::FindDecoratorDottedName, FindDecoratorDottedName, "logical">,
    kit::Op<"SaveToInfoCache", &VT::SaveToInfoCache, SaveToInfoCache, "can_write=False">>;

using Fields = kit::Fields<
    Self, kit::Field<"fScopeDef", &Self::fScopeDef, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fContainingClassDef", &Self::fContainingClassDef, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fFileDoesntExist", &Self::fFileDoesntExist, kit::kReadOnly>,
    kit::Field<"fInfo", &Self::fInfo, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fInSimpleConditional", &Self::_fInSimpleConditional, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fPerFileInfo", &Self::fPerFileInfo, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fInfoCache", &Self::fInfoCache, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fAnalysis", &Self::fAnalysis_, kit::kHidden | kit::kVisited>,
    kit::Field<"fBody", &Self::fBody, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fDecoratorLogicals", &Self::fDecoratorLogicals, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fIsAsyncDef", &Self::fIsAsyncDef, kit::kReadOnly>,
    kit::Field<"_CSingleScopePrimaryScanner__fNotParsedCount", &Self::fNotParsedCount_, kit::kHidden>,
    kit::Field<"fEntireScopeScanned", &Self::fEntireScopeScanned, kit::kReadOnly>,
    kit::Field<"_CSingleScopePrimaryScanner__fSelfDotName", &Self::fSelfDotName_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fLogicalIndex", &Self::fLogicalIndex_, kit::kHidden>,
    kit::Field<"_CSingleScopePrimaryScanner__fTypeEquivs", &Self::fTypeEquivs_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fInstTypeEquivs", &Self::fInstTypeEquivs_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fDomains", &Self::fDomains_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fBodyLogicalsScanned", &Self::fBodyLogicalsScanned_, kit::kHidden>,
    kit::Field<"_CSingleScopePrimaryScanner__fScopeDefScanned", &Self::fScopeDefScanned_, kit::kHidden>,
    kit::Field<"_CSingleScopePrimaryScanner__fFirstNameSet", &Self::fFirstNameSet_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fFirstNameGet", &Self::fFirstNameGet_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fFirstAttribSet", &Self::fFirstAttribSet_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fFirstTypeHintSet", &Self::fFirstTypeHintSet_,
               kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fInstFirstTypeHintSet", &Self::fInstFirstTypeHintSet_,
               kit::kHidden | kit::kVisited>,
    kit::Field<"_fStackItem", &Self::_fStackItem, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fNotFound", &Self::_fNotFound, kit::kReadOnly>,
    kit::Field<"_CSingleScopePrimaryScanner__fRecordWrite", &Self::fRecordWrite_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fFinalizeStep", &Self::fFinalizeStep_, kit::kHidden>,
    kit::Field<"_CSingleScopePrimaryScanner__fFinalizePos", &Self::fFinalizePos_, kit::kHidden>>;
using Scanner = kit::Class<Self, Fields>;

// States are compared by identity, so a scan state must be one of the shared state objects; an
// equal copy would not count as ready.
bool IsReady(Self* self) { return self->fScanState == gReadyToScan; }

// The destroy handler of a scanner that made its per-file context: the
// context's destroy, wrapped so that the signal's arguments are dropped.
bool ConnectContextDestroy(Self* self, PyObject* per_file_info) {
  // Init calls this just for a context it made. A context that was passed in is left to whoever
  // passed it, and is not destroyed with this scanner.
  Ref panelkit = kit::Attr<"panelkit">(gModule);
  Ref destroy = panelkit ? kit::Attr<"destroy">(per_file_info) : Ref();
  Ref callback = destroy ? kit::CallMethod<"NoArgCallback">(panelkit.get(), destroy.get()) : Ref();
  if (!callback) return false;
  // The connection id is not kept; a null one is the sign that connecting failed.
  Ref id = kit::CallMethod<"connect">(AsObject(self), kit::Interned<"destroy">(), callback.get());
  return static_cast<bool>(id);
}

// A failed PyDict_New leaves the field null with the exception set, which is why the field itself
// is tested.
bool FreshDict(PyObject*& field) {
  kit::Assign(field, PyDict_New());
  return field != nullptr;
}

// CSingleScopePrimaryScanner(loc, scope_name, ana=<not fetched>,
// per_file_info=None, stack_item=None, *, incomplete_scope_set=None, log=None)
int Init(Self* self, PyObject* loc, PyObject* scope_name, kit::Opt<PyObject*> ana_arg,
         kit::Opt<PyObject*> per_file_info, kit::Opt<PyObject*> stack_item, kit::Opt<PyObject*> incomplete_scope_set,
         kit::Opt<PyObject*> log_arg) {
  // The marker for not fetched differs from None: None says that there is no analysis for the
  // file, and GetAnalysis then has nothing left to do.
  PyObject* ana = ana_arg.or_(gNotYetFetched);
  PyObject* given_info = per_file_info.or_(Py_None);
  PyObject* item_obj = stack_item.or_(Py_None);
  PyObject* incomplete_set = incomplete_scope_set.or_(Py_None);
  PyObject* log = log_arg.or_(Py_None);
  // Both types are checked before the casts below, which read the structs' fields directly.
  if (!kit::ArgType(given_info, gPerFileInfoType, "per_file_info", true, kit::Match::Subclass) ||
      !kit::ArgType(item_obj, gScopeStackItemType, "stack_item", true, kit::Match::Subclass))
    return -1;
  auto* item = item_obj == Py_None ? nullptr : reinterpret_cast<ScopeStackItemObject*>(item_obj);
  if (item && !kit::ConvertType(item->containing_class_def, gStmtspan.stmtSpan.type)) return -1;
  if (!kit::Check(PyUnicode_Check(scope_name))) return -1;
  Ref context = Ref::borrow(given_info);
  const bool own_context = given_info == Py_None;
  if (own_context) {
    // incomplete_set goes into a context made here. When a context is passed in, the set that
    // counts is the one in that context.
    context = Ref::steal(
        PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gPerFileInfoType), loc, incomplete_set, nullptr));
    if (!context) return -1;
  }
  auto* pfi = reinterpret_cast<PerFileInfoObject*>(context.get());
  // The base takes its scan name from the context, so the context has to exist before the base is
  // initialised.
  Ref base_args = Ref::steal(PyTuple_Pack(4, loc, scope_name, pfi->fPrimaryScanName, log));
  if (!base_args || gScannerBaseType->tp_init(AsObject(self), base_args.get(), nullptr) < 0) return -1;
  kit::Assign(self->fPerFileInfo, Py_NewRef(context.get()));
  if (own_context && !ConnectContextDestroy(self, context.get())) return -1;
  kit::Assign(self->_fInSimpleConditional, Py_NewRef(Py_None));
  self->fFileDoesntExist = false;
  kit::Assign(self->fAnalysis_, Py_NewRef(ana));
  kit::Assign(self->_fStackItem, Py_NewRef(item_obj));
  self->_fNotFound = false;
  // A stack item brings the answers of GetScopeDef and perhaps the body, so Scan can skip those
  // lookups for fields that hold more than their unset markers.
  if (item) {
    kit::Assign(self->fScopeDef, Py_NewRef(item->scope_def));
    kit::Assign(self->fBody, Py_NewRef(item->body));
    kit::Assign(self->fContainingClassDef, Py_NewRef(item->containing_class_def));
    kit::Assign(self->fDecoratorLogicals, Py_NewRef(item->decorator_logicals));
    self->fIsAsyncDef = item->is_async_def;
  } else {
    // The two definitions need a marker of their own because None is a real answer for them: a
    // module has no defining line. The body and the decorators come as lists, so None can mean not
    // looked up.
    kit::Assign(self->fScopeDef, Py_NewRef(gUnsetLogical));
    kit::Assign(self->fContainingClassDef, Py_NewRef(gUnsetLogical));
    kit::Assign(self->fBody, Py_NewRef(Py_None));
    kit::Assign(self->fDecoratorLogicals, Py_NewRef(Py_None));
    self->fIsAsyncDef = false;
  }
  self->fEntireScopeScanned = false;
  kit::Assign(self->fInfo, Py_NewRef(Py_None));
  kit::Assign(self->fSelfDotName_, Py_NewRef(Py_None));
  self->fLogicalIndex_ = 0;
  self->fNotParsedCount_ = 0;
  self->fBodyLogicalsScanned_ = false;
  kit::Assign(self->fRecordWrite_, Py_NewRef(Py_None));
  // The step counts 0 before the standard module names are added, 1 to 3 for the table being
  // finalised, and 4 when the tables are done.
  self->fFinalizeStep_ = 0;
  self->fFinalizePos_ = 0;
  self->fScopeDefScanned_ = false;
  // The chain stops at the first dict that cannot be made, with the exception still set for the
  // caller.
  return FreshDict(self->fTypeEquivs_) && FreshDict(self->fInstTypeEquivs_) && FreshDict(self->fDomains_) &&
                 FreshDict(self->fFirstNameSet_) && FreshDict(self->fFirstNameGet_) &&
                 FreshDict(self->fFirstAttribSet_) && FreshDict(self->fFirstTypeHintSet_) &&
                 FreshDict(self->fInstFirstTypeHintSet_)
             ? 0
             : -1;
}

// The record of a scope that is not found or whose file is gone keeps the
// file's time when the lines were matched, else the does-not-exist time.
Ref RecordMTime(Self* self, bool missing) {
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return Ref();
  PyObject* mtime = pfi->fMatchedDiskMTime;
  // A scope that is not missing gets the context's time as it stands, even None; the
  // does-not-exist time is for the missing case alone.
  if (mtime != Py_None || !missing) return Ref::borrow(mtime);
  Ref nestfacts = kit::Attr<"nestfacts">(gModule);
  return nestfacts ? kit::Attr<"kFileDoesNotExistMtime">(nestfacts.get()) : Ref();
}

// Hands a finished name table to the record under Field and clears the
// scanner's own. The field's name is interned once, not at each call.
template <kit::FixedString Field>
bool HandOver(PyObject* info, PyObject*& table) {
  // The record is given the table before the scanner lets go of it, so a failed assignment loses
  // nothing. Afterwards the scanner no longer holds the dict the record has taken over.
  if (!kit::SetAttr<Field>(info, table)) return false;
  kit::Assign(table, Py_NewRef(Py_None));
  return true;
}

// One more than the last table step, so the loop in FinalizeTables ends after step 3.
constexpr int kAllFinalized = 4;

// The name tables of a long body finalised in steps until end_time, as
// BuildRecord finalises them in one: 1 when all are done, 0 when the time
// ran out first, -1 with an error. A subclass's FinalizeNameDict is called
// by BuildRecord instead.
int FinalizeTables(Self* self, double end_time) {
  // The step stays at 1 for a subclass. BuildRecord therefore sees the tables as not finalised and
  // goes through the virtual table, where the override is found.
  if (Py_TYPE(self) != gSingleScopePrimaryScannerType) return 1;
  while (self->fFinalizeStep_ < kAllFinalized) {
    int done = 1;
    // The step and the position live in the scanner, so a call after a time-out goes back to the
    // same table at the next name.
    switch (self->fFinalizeStep_) {
      case 1:
        done = FinalizeNameDictUntil(self->fTypeEquivs_, self->fFirstNameSet_, self->fFirstNameGet_,
                                     self->fFirstTypeHintSet_, self->fFinalizePos_, end_time);
        break;
      case 2:
        // None takes the place of the read table: first reads are not kept for instance
        // attributes.
        done = FinalizeNameDictUntil(self->fInstTypeEquivs_, self->fFirstAttribSet_, Py_None,
                                     self->fInstFirstTypeHintSet_, self->fFinalizePos_, end_time);
        break;
      case 3:
        // The domains have no first-use tables, so finalising them comes down to joining sets into
        // bytes.
        done = FinalizeNameDictUntil(self->fDomains_, Py_None, Py_None, Py_None, self->fFinalizePos_, end_time);
        break;
      default:
        break;
    }
    // On 0 neither the step nor the position is touched, which is what lets the next call resume.
    if (done <= 0) return done;
    ++self->fFinalizeStep_;
    // A position is meaningful for one dict only, so the next table has to start at 0.
    self->fFinalizePos_ = 0;
  }
  return 1;
}

// Puts the record together in a fixed order: key, bytes of the defining line, record object, name
// tables, closing call. fInfo is set at the very end, so a failure on the way never leaves a
// half-built record there.
bool BuildRecord(Self* self) {
  const VT* vt = Table(self);
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return false;
  PyObject* scan_name = pfi->fPrimaryScanName;
  Ref key = Ref::steal(NewKey(self->fLocation, self->fScopeName, scan_name, self->fLocation, self->fScopeName));
  if (!key) return false;
  PyObject* record_type = reinterpret_cast<PyObject*>(gNestfacts.nestFacts.type);
  // A scope that was not found still gets a record, with empty bytes and no tables, so the answer
  // can be stored like any other. Nothing is left to scan, hence fEntireScopeScanned is true.
  if (self->_fNotFound) {
    Ref mtime = RecordMTime(self, true);
    Ref empty = Ref::steal(PyBytes_FromStringAndSize(nullptr, 0));
    Ref info = mtime && empty ? Ref::steal(PyObject_CallFunctionObjArgs(record_type, key.get(), empty.get(),
                                                                        mtime.get(), Py_False, Py_True, nullptr))
                              : Ref();
    if (!info) return false;
    kit::Assign(self->fInfo, info.release());
    self->fEntireScopeScanned = true;
    return true;
  }
  // These bytes are an argument of the record's constructor, so they are fetched before it is
  // called.
  Ref scope_ibytes = Ref::steal(vt->GetScopeDefInfoBytes(self));
  if (!scope_ibytes) return false;
  // A body that could not be had leaves the record incomplete, so the scope
  // is scanned again; the same for a line left unanalysed.
  const bool incomplete = self->fNotParsedCount_ != 0 || !PyList_Check(self->fBody);
  Ref mtime = RecordMTime(self, self->fFileDoesntExist);
  Ref info = mtime ? Ref::steal(PyObject_CallFunctionObjArgs(record_type, key.get(), scope_ibytes.get(), mtime.get(),
                                                             incomplete ? Py_True : Py_False, nullptr))
                   : Ref();
  if (!info) return false;
  if (!kit::ExpectType(info.get(), gNestfacts.nestFacts.type, false, kit::Match::Subclass)) return false;
  // The tables are finalised here unless that was done in steps before.
  const bool finalized = self->fFinalizeStep_ == kAllFinalized;
  // When the steps have done the work, the test ends at finalized and the virtual call is not
  // made; finalising twice would append to values that are already complete.
  auto finalize = [&](PyObject* names, PyObject* set, PyObject* get, PyObject* hint) {
    return finalized || Ref::steal(vt->FinalizeNameDict_(self, names, set, get, hint));
  };
  // Finalising must precede the hand-over, which sets the scanner's field to None.
  if (!finalize(self->fTypeEquivs_, self->fFirstNameSet_, self->fFirstNameGet_, self->fFirstTypeHintSet_) ||
      !HandOver<"type_equivs">(info.get(), self->fTypeEquivs_))
    return false;
  if (!finalize(self->fInstTypeEquivs_, self->fFirstAttribSet_, Py_None, self->fInstFirstTypeHintSet_) ||
      !HandOver<"inst_type_equivs">(info.get(), self->fInstTypeEquivs_))
    return false;
  if (!finalize(self->fDomains_, Py_None, Py_None, Py_None)) return false;
  // Counted after finalising. With no entries the attribute is not assigned at all, and the empty
  // dict is simply let go.
  const Py_ssize_t domains = PyDict_Check(self->fDomains_) ? PyDict_GET_SIZE(self->fDomains_) : 0;
  if (domains > 0) {
    if (!HandOver<"_domains">(info.get(), self->fDomains_)) return false;
  } else {
    kit::Assign(self->fDomains_, Py_NewRef(Py_None));
  }
  // The cast rests on the type check made right after the record was created.
  auto* record = reinterpret_cast<nestfacts::NestFactsObject*>(info.get());
  // Comes after the last table is assigned, so the record is told it is complete when it really
  // holds everything.
  Ref finished = Ref::steal(nestfacts::Imports::Call<&nestfacts::NestFactsVTable::FinishedBuilding>(record));
  if (!finished) return false;
  kit::Assign(self->fInfo, info.release());
  // A record marked incomplete keeps this false even though Scan itself goes on to the finished
  // state.
  self->fEntireScopeScanned = !incomplete;
  return true;
}

}  // namespace

// Runs the steps in order, each guarded by state kept in the scanner. A step that runs out of time
// makes the call return gTimedOut, and the next call passes over the finished steps and takes up
// where the work stopped. Null means a Python exception.
PyObject* Scan(ScannerObject* base, double end_time) {
  auto* self = reinterpret_cast<Self*>(base);
  const VT* vt = Table(self);
  // While waiting for data or once finished, a call does no work and just reports the state.
  if (!IsReady(self)) return Py_NewRef(self->fScanState);
  if (self->fAnalysis_ == gNotYetFetched) {
    const int late = vt->GetAnalysis_(self, end_time);
    if (late < 0) return nullptr;
    if (late) return Py_NewRef(gTimedOut);
    // GetAnalysis returns 0 after putting the scanner into the waiting state too, so the state has
    // to be read again before going on.
    if (!IsReady(self)) return Py_NewRef(self->fScanState);
  }
  // Any one of the three still at its marker brings the lookup back; a stack item normally fills
  // them beforehand.
  if (self->fScopeDef == gUnsetLogical || self->fContainingClassDef == gUnsetLogical ||
      self->fDecoratorLogicals == Py_None) {
    const int late = vt->GetScopeDef_(self, end_time);
    if (late < 0) return nullptr;
    if (late) return Py_NewRef(gTimedOut);
  }
  if (!self->fScopeDefScanned_) {
    const int late = vt->ScanDefiningScopeDef_(self, end_time);
    if (late < 0) return nullptr;
    if (late) return Py_NewRef(gTimedOut);
  }
  // A body that could not be fetched stays None without a time-out, and control passes on to the
  // next step.
  if (self->fBody == Py_None) {
    const int late = vt->GetBody(self, end_time);
    if (late < 0) return nullptr;
    if (late) return Py_NewRef(gTimedOut);
  }
  if (!self->fBodyLogicalsScanned_) {
    const int late = vt->ScanBodyLogicals_(self, end_time);
    if (late < 0) return nullptr;
    if (late) return Py_NewRef(gTimedOut);
    // The record of a long body is built in a call of its own.
    if (self->fLogicalIndex_ > kLinesBuiltWithTheirScan) return Py_NewRef(gTimedOut);
  }
  // fInfo stays None until BuildRecord has succeeded, so the later calls for a long body skip this
  // block and go straight to the writing below.
  if (self->fInfo == Py_None) {
    // With fLogicalIndex_ at 2048 the record is built and handed on in the call that finished the
    // scan. At 2049 that call returns gTimedOut, and finalising, building and writing follow in
    // later ones.
    const bool long_body = self->fLogicalIndex_ > kLinesBuiltWithTheirScan;
    // The standard names go in before any table is finalised or handed over. A long body may come
    // through here several times, and the step keeps them from being added again.
    if (self->fFinalizeStep_ == 0) {
      if (PyUnicode_Check(self->fScopeName) && PyUnicode_GET_LENGTH(self->fScopeName) == 0) {
        // The module scope, recognised by its empty name, is the one that gets these names.
        Ref added = Ref::steal(vt->AddStandardModuleNames(self));
        if (!added) return nullptr;
      }
      // Step 1 records that the names are in and points at the first table.
      if (long_body) self->fFinalizeStep_ = 1;
    }
    if (long_body) {
      const int finalized = FinalizeTables(self, end_time);
      // Time running out is reported as gTimedOut and not as an error; fInfo is still None, so the
      // next call returns to this block.
      if (finalized <= 0) return finalized < 0 ? nullptr : Py_NewRef(gTimedOut);
    }
    if (!BuildRecord(self)) return nullptr;
    // The bytes of a long body's record are written in calls of their own,
    // and the record handed on in the next (True once written, or when it
    // is written as it is stored).
    if (self->fLogicalIndex_ > kLinesBuiltWithTheirScan) {
      // A subclass's record is written as it is stored.
      PerFileInfoObject* pfi = Py_TYPE(self) == gSingleScopePrimaryScannerType ? PerFile(self) : nullptr;
      // pfi is null for a subclass without any error, and null with an exception when PerFile
      // failed, so the exception has to be asked for.
      if (!pfi && PyErr_Occurred()) return nullptr;
      Ref write = pfi ? Ref::steal(gNestfacts.NewSteppedWrite(pfi->fInfoCache, self->fInfo)) : Ref::borrow(Py_None);
      if (!write) return nullptr;
      // None from NewSteppedWrite means there is nothing to write in steps. True is stored in its
      // place, because None in the field would mean that no hand-over is pending.
      kit::Assign(self->fRecordWrite_, write.get() == Py_None ? Py_NewRef(Py_True) : write.release());
      return Py_NewRef(gTimedOut);
    }
  }
  if (self->fRecordWrite_ != Py_None) {
    if (self->fRecordWrite_ != Py_True) {
      // 0 means that more is left to write, and the same object is used again in the next call.
      const int written = gNestfacts.SteppedWriteStep(self->fRecordWrite_, end_time);
      if (written < 0) return nullptr;
      if (written) kit::Assign(self->fRecordWrite_, Py_NewRef(Py_True));
      // Returned even when the last step has just finished, so handing the record on always begins
      // a fresh call.
      return Py_NewRef(gTimedOut);
    }
    // Drops the True mark; the scanner then finishes just as it does for a short body.
    kit::Assign(self->fRecordWrite_, Py_NewRef(Py_None));
  }
  // Goes through the table so that an override takes part. The state is then read from the field,
  // so what the call left there is what is reported.
  Ref set = Ref::steal(vt->SetScanState(self, gFinishedScanning));
  if (!set) return nullptr;
  return Py_NewRef(self->fScanState);
}

// Fetches the analysis once, connects to its line cache and takes over the file's time. It returns
// 1 when the time is up, -1 with an error, and 0 otherwise, also when the scanner has been set to
// wait.
int GetAnalysis(Self* self, double end_time) {
  if (self->fAnalysis_ != gNotYetFetched) return 0;
  Ref singleton = kit::Attr<"singleton">(gModule);
  // Each lookup runs only if the one before gave a value, so the single test at the end catches a
  // failure anywhere in the chain, with its exception intact.
  Ref singletons = singleton ? kit::CallMethod<"GetSingletons">(singleton.get()) : Ref();
  Ref cache_mgr = singletons ? kit::Attr<"fCacheMgr">(singletons.get()) : Ref();
  Ref ana = cache_mgr ? kit::CallMethod<"GetAnalysis">(cache_mgr.get(), self->fLocation, Py_True) : Ref();
  if (!ana) return -1;
  // Stored before the test for None, so that a file without an analysis also counts as fetched and
  // is not asked for again.
  kit::Assign(self->fAnalysis_, Py_NewRef(ana.get()));
  // No lines means no scope: GetScopeDef later turns this into the not-found record.
  if (ana.get() == Py_None) {
    self->fFileDoesntExist = true;
    return OutOfTime(end_time);
  }
  Ref lline_cache = kit::Attr<"fLogicalCache">(ana.get());
  // The handler is fetched as an attribute of the scanner, so a method defined in a Python
  // subclass is the one that gets connected.
  Ref handler = lline_cache ? kit::Attr<"_CB_LogicalCacheModified">(AsObject(self)) : Ref();
  // Connected before the update is asked for. A change signalled during or right after that call
  // would otherwise be missed, and a waiting scanner would have nothing to wake it.
  Ref id = handler ? kit::CallMethod<"connect_while_alive">(lline_cache.get(), kit::Interned<"modified">(),
                                                            handler.get(), AsObject(self))
                   : Ref();
  if (!id) return -1;
  Ref updated = kit::CallMethod<"UpdateFromCache">(ana.get());
  if (!updated) return -1;
  const int ok = PyObject_IsTrue(updated.get());
  if (ok < 0) return -1;
  // The lines are not there yet. The return is 0 and not a time-out because Scan reads the state
  // again and reports the waiting itself.
  if (!ok) {
    Ref set = Ref::steal(Table(self)->SetScanState(self, gWaitingForData));
    return set ? 0 : -1;
  }
  // Read after a successful update, so the time belongs to the lines that will be scanned.
  Ref mtime = kit::Attr<"fMatchedDiskMTime">(lline_cache.get());
  if (!mtime) return -1;
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return -1;
  // The time goes into the per-file context, where the scanners given the same context find it and
  // RecordMTime reads it.
  kit::Assign(pfi->fMatchedDiskMTime, mtime.release());
  return OutOfTime(end_time);
}

// Wakes a scanner that GetAnalysis put into the waiting state. The next Scan call then passes its
// first test and continues with the scope's definition.
PyObject* CBLogicalCacheModified(Self* self, PyObject* lline_cache, PyObject*) {
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return nullptr;
  // A time already recorded is kept. Later changes to the cache do not move it, so the record
  // carries the time that was matched first.
  if (pfi->fMatchedDiskMTime == Py_None) {
    Ref mtime = kit::Attr<"fMatchedDiskMTime">(lline_cache);
    if (!mtime) return nullptr;
    kit::Assign(pfi->fMatchedDiskMTime, mtime.release());
  }
  // In other states the signal changes nothing: a finished scan is not started again from here.
  if (self->fScanState == gWaitingForData) return Table(self)->SetScanState(self, gReadyToScan);
  return kit::NewNone();
}

// Returns the truth of what AddNestFacts gave, 0 when the scan has not finished, and -1 with an
// error. Calling it early is harmless: it leaves the set and the cache alone.
int SaveToInfoCache(Self* self, int can_write) {
  if (self->fScanState != gFinishedScanning) return 0;
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return -1;
  // The set follows the latest result. An incomplete scope is added, and a scope that has since
  // been scanned completely is taken out, so the set holds what is still to be done.
  if (pfi->fIncompleteScopeSet != Py_None) {
    Ref incomplete = kit::Attr<"incomplete">(self->fInfo);
    const int is_incomplete = incomplete ? PyObject_IsTrue(incomplete.get()) : -1;
    if (is_incomplete < 0) return -1;
    // PySet_Discard gives 1 when it removed the name and 0 when the name was not there, so just a
    // negative result is an error.
    if (is_incomplete ? PySet_Add(pfi->fIncompleteScopeSet, self->fScopeName) < 0
                      : PySet_Discard(pfi->fIncompleteScopeSet, self->fScopeName) < 0)
      return -1;
  }
  PyObject* cache = pfi->fInfoCache;
  // The struct behind the cache is called directly below, so another kind of object is turned away
  // with an attribute error first.
  if (!PyObject_TypeCheck(cache, gNestfacts.infoCache.type)) {
    kit::NoAttribute(cache, "AddNestFacts");
    return -1;
  }
  auto* info_cache = reinterpret_cast<nestfacts::InfoCacheObject*>(cache);
  const nestfacts::FlagOption opt{1, {can_write}};
  Ref stored = Ref::steal(
      static_cast<const nestfacts::InfoCacheVTable*>(info_cache->vtab)->AddNestFacts(info_cache, self->fInfo, &opt));
  if (!stored) return -1;
  // The result object decides the return value, and a failing truth test comes back as -1 like the
  // other errors.
  return PyObject_IsTrue(stored.get());
}

}  // namespace singlescope

// Needs the scanner base's type and table to be in place already, since both are read here.
bool MakeSingleScopePrimaryScanner(PyObject* m) {
  using singlescope::gVTable;
  // The base entries go in first and the scanner's own second. The other way round the base would
  // overwrite entries such as Scan.
  kit::Inherit<ScannerBaseVTable>(gVTable, gScannerBaseVTable);
  singlescope::Ops::Fill(gVTable);
  // The options in the signature stand in the order of Init's parameters, and those after the star
  // can be given by keyword only.
  if (!singlescope::Scanner::Make(
          m,
          {.name = "duderuro.nestwalker.CSingleScopePrimaryScanner",
           .flags = Py_TPFLAGS_BASETYPE,
           .methods = singlescope::Ops::Methods(),
           .init = kit::Def<"CSingleScopePrimaryScanner", singlescope::Init, "loc", "scope_name", "ana=...",
                            "per_file_info=...", "stack_item=...", "*", "incomplete_scope_set=...", "log=...">::Init(),
           .vtable = &gVTable,
           .base = reinterpret_cast<PyObject*>(gScannerBaseType)}))
    return false;
  // Published once the type exists, so a failed set-up leaves the pointer as it was and the
  // exact-type comparisons never see a half-made class.
  gSingleScopePrimaryScannerType = singlescope::Scanner::type;
  return true;
}

}  // namespace nestwalker
