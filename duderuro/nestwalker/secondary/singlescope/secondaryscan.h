// What the facets of CSingleScopeSecondaryScanner share: the implementations
// of its operations and of its holder's construction, and small helpers.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>

#include "duderuro/nestwalker/namefactscalls.h"

namespace nestwalker::secondaryscan {

using Self = SingleScopeSecondaryScannerObject;
using VT = SingleScopeSecondaryScannerVTable;

inline const VT* Table(Self* self) { return static_cast<const VT*>(self->vtab); }
inline PyObject* AsObject(Self* self) { return reinterpret_cast<PyObject*>(self); }
// The holder, null with AttributeError on a scanner not constructed.
SharedObjectsObject* Shared(Self* self);
// The kind letter of one info term: the byte after a leading ':', else '!'.
char KindOf(std::string_view term);
// Whether a bytes value holds the byte ';'.
bool HasSemicolon(PyObject* ibytes);
// The parts of bytes or text split at `sep` outside brackets and strings.
Ref Split(PyObject* text, const char* sep);
// The bytes of a bytes object, and new bytes made of parts.
using kit::BytesView;
PyObject* JoinBytes(std::initializer_list<std::string_view> parts);
// A result read as a truth value: true 1, false 0, an error (or a null result) -1.
int Truth(const Ref& result);
// Whether a and b are one object or equal: 1, 0, or -1 with an error.

// reasonframe.CInferContext, looked up once; null with an error.
PyTypeObject* ContextType();
// A parameter of a Python face that takes an inference context (or None).
template <std::size_t I>
struct ContextArg {
  static bool Check(PyObject* const* vals, const kit::CallSignature& sig) {
    PyObject* v = vals[I];
    if (!v || v == Py_None) return true;
    PyTypeObject* type = ContextType();
    return type && kit::ArgType(v, type, sig.names[I].c_str(), true, kit::Match::Subclass);
  }
};

// The holder's __init__ and ParentScope.
int InitShared(SharedObjectsObject* self, kit::Opt<PyObject*> ana_mgr);
PyObject* ParentScope(PyObject* name);
int Init(Self* self, PyObject* primary_info, PyObject* log, kit::Opt<PyObject*> shared_objects,
         kit::Opt<PyObject*> ana_mgr, kit::Opt<PyObject*> scanning_whole_file);

PyObject* Scan(ScannerObject* self, double end_time);
PyObject* ExpandInfoPairList(Self* self, PyObject* item_list);
int AddDerivedFor(Self* self, PyObject* loc);
PyObject* DerivedInfo(Self* self, PyObject* for_scope, PyObject* ctx);
PyObject* AddDerivedInfoForName(Self* self, PyObject* derived, int inst, PyObject* name, PyObject* term);
PyObject* ResolveInThisScope(Self* self, PyObject* expr_text, int reduce_resolved, PyObject* ctx);
PyObject* PrefixInfoBytes(Self* self, PyObject* ibytes, PyObject* derived);
PyObject* AddInfoForGlobal(Self* self, PyObject* name, PyObject* ctx);
PyObject* AddInfoForNonlocal(Self* self, PyObject* name, PyObject* ctx);
int ScanForSetAttr(Self* self, PyObject* name, PyObject* set_ibytes, PyObject* parent_ctx);
PyObject* SaveDerivedInfoDict(Self* self);

// --- Type variables of generic classes, bound at call sites and item assignments ---------

// srctools.CArgTextInfo, which a Python entry checks, taken from its module
// when the module body runs (BindGenericsClasses).
extern PyTypeObject* gArgTextInfoType;
bool BindGenericsClasses(PyObject* m);

// The details store's questions, asked by name on the holder's store.
Ref DetailsOfClasses(Self* self, PyObject* classes, PyObject* ctx);
Ref DetailsOfInstances(Self* self, PyObject* resolved, PyObject* ctx);
// GetOrderedTypeVars(loc) of class details, as a list of str.
Ref OrderedTypeVars(PyObject* details, PyObject* loc);
// The parameters (CArgTextInfo) after the first of a def info's signature;
// None when the signature has no parameter list or it parses to nothing.
Ref ParamsAfterFirst(PyObject* def_info);

PyObject* GetTypevarMethodList(Self* self, PyObject* resolved, PyObject* ctx);
int MethodWithTypeVariable(Self* self, PyObject* single_method, PyObject* ctx);
PyObject* AddInfoForSpecializedGenerics(Self* self, PyObject* name, PyObject* callable_resolved,
                                        PyObject* arg_ibytes_list, PyObject* ctx);
PyObject* ProcessSingleCalledTypevarMethod(Self* self, PyObject* obj_name, PyObject* obj_cls_details,
                                           PyObject* single_method, PyObject* arg_ibytes_list, PyObject* ctx);
int OneArgMatches(Self* self, PyObject* callable_single, PyObject* arg_def, PyObject* value_resolved, PyObject* ctx);
PyObject* GetHintFromResolved(Self* self, PyObject* resolved);
int ScanSubscriptTarget(Self* self, PyObject* name, PyObject* compound_ibytes, PyObject* parent_ctx);

// What the first token of an argument text tells of its type: a builtin
// literal type, a name to resolve, or nothing.
enum class LiteralType {
  kNone,
  kBool,
  kInt,
  kFloat,
  kComplex,
  kStr,
  kBytes,
  kUnicode,
  kTuple,
  kList,
  kDict,
  kSet,
  kName,
  kNotLiteral
};
inline constexpr std::size_t kLiteralTypeCount = 12;
// Classifies the UTF-8 `utf8` of the str `text`; `major` gives the
// interpreter's major version (asked for a u string only). 0, or -1 with an
// error.
int ClassifyArgText(std::string_view utf8, PyObject* text, const std::function<int()>& major, LiteralType& out);
// packedops.UnpackCalled: the (trailer, argument text) of called info bytes.
Ref UnpackCalled(PyObject* called_ibytes);

PyObject* GetInfoBytesForResolvedArgText(Self* self, PyObject* arg_text, PyObject* ctx);
PyObject* GetInfoBytesForReducedResolved(Self* self, PyObject* resolved);
PyObject* GetArgInfoBytesList(Self* self, PyObject* called_ibytes, PyObject* ctx);
int ScanCalledName(Self* self, PyObject* name, PyObject* called_ibytes, PyObject* parent_ctx);
PyObject* GetCallables(Self* self, PyObject* fully_scoped, PyObject* ctx);
PyObject* AddMethodToResolved(Self* self, PyObject* loc, PyObject* scope_name, PyObject* method_name,
                              PyObject* resolved, PyObject* ctx);
PyObject* GetDerivedListForCallables(Self* self, PyObject* resolved, PyObject* ctx);
PyObject* AddInfoForUsedArgs(Self* self, PyObject* derived_list, PyObject* arg_ibytes_list, PyObject* ctx);
PyObject* FindNamedTupleClassName(Self* self, PyObject* hint_info);
PyObject* ScanCalledNameForArgsUsed(Self* self, PyObject* callable_resolved, PyObject* arg_text_list, PyObject* ctx);

}  // namespace nestwalker::secondaryscan

namespace nestwalker {

// Adds ParentScope to the module.
bool AddSecondaryScanFunctions(PyObject* m);

}  // namespace nestwalker
