// CIsDefinedSupport: whether a record's infos for a name make the name
// defined in that record's file.
#include <string_view>

#include "environment/reasondefs/internal.h"
#include "environment/reasondefs/isdefined_core.h"

namespace reasondefs {
namespace {

using kit::Ref;
using Self = IsDefinedSupportObject;

PyTypeObject* gSupportType = nullptr;

core::Flags CoreFlags(const tIsDefinedFlags& f) {
  return {.include_used = f.include_used,
          .local_only = f.local_only,
          .pyi_only = f.pyi_only,
          .include_names = f.include_names,
          .include_type_params = f.include_type_params};
}

// Whether `loc` is a stub file: asked of the memo when there is one, else
// read from the location's URL. 1, 0 or -1 with an exception set.
int IsStubLocation(Self* self, PyObject* loc) {
  PyObject* memo = self->fLocCache;
  if (gSiteMemo.IsMemo(memo)) {
    auto* m = reinterpret_cast<sitememo::SiteMemoObject*>(memo);
    const int r = sitememo::VTableOf(m)->IsPyiLocation(m, loc);
    return r < 0 ? -1 : r;
  }
  if (memo != Py_None) {
    Ref answer = Ref::steal(PyObject_CallMethod(memo, "IsPyiLocation", "O", loc));
    return answer ? PyObject_IsTrue(answer.get()) : -1;
  }
  Ref url = Ref::steal(PyObject_GetAttrString(loc, "fUrl"));
  if (!url) return -1;
  if (!kit::ExpectType(url.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return -1;
  Ref suffix = Ref::steal(PyUnicode_FromString(".pyi"));
  if (!suffix) return -1;
  const Py_ssize_t r = PyUnicode_Tailmatch(url.get(), suffix.get(), 0, PY_SSIZE_T_MAX, 1);
  return r < 0 ? -1 : static_cast<int>(r);
}

// A module has no instance: the instance entries of its record are the
// standard names it does not bind itself, set before its first line, and
// they define the name there too. 1, 0 or -1 with an exception set.
int IsModuleStandardName(PyObject* fully_scoped, nestfacts::NestFactsObject* record, const core::Flags& flags) {
  auto* key = reinterpret_cast<nestfacts::NestFactsKeyObject*>(record->key);
  if (!PyUnicode_Check(key->for_scope) || PyUnicode_GET_LENGTH(key->for_scope) != 0) return 0;
  if (!PyObject_TypeCheck(fully_scoped, gFullyScopedNameType)) return 0;
  PyObject* name = reinterpret_cast<namefacts::FullyScopedNameObject*>(fully_scoped)->name;
  Ref entry = Ref::steal(nestfacts::GetInfoBytes(record, name, Py_None, true));
  if (!entry) return -1;
  if (!PyBytes_Check(entry.get())) return 0;
  const std::string_view text(PyBytes_AS_STRING(entry.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(entry.get())));
  return core::DefinesName(text, flags) ? 1 : 0;
}

// Whether the name is looked up as an attribute of an instance: its scope
// is an instance scope.
bool OfInstance(PyObject* fully_scoped) {
  if (!PyObject_TypeCheck(fully_scoped, gFullyScopedNameType)) return false;
  PyObject* scope = reinterpret_cast<namefacts::FullyScopedNameObject*>(fully_scoped)->scope_name;
  if (!PyUnicode_Check(scope)) return false;
  const std::optional<std::string_view> text = kit::Utf8View(scope);
  if (!text) {
    PyErr_Clear();
    return false;
  }
  return namefacts::core::IsInstanceScope(*text);
}

// Whether a condition guarding an item holds, asked of the engine's
// condition evaluator in the record's file and scope; without a context
// (or an evaluator) every condition holds. `failed` is set with an
// exception.
bool ConditionHolds(Self* self, std::string_view condition, nestfacts::NestFactsKeyObject* key, PyObject* ctx,
                    bool& failed) {
  if (failed) return false;
  if (ctx == Py_None || self->fEngine == Py_None) return true;
  Ref evaluator = Ref::steal(PyObject_GetAttrString(self->fEngine, "_fSimpleConditionEvaluator"));
  if (!evaluator) {
    failed = true;
    return false;
  }
  if (evaluator.get() == Py_None) return true;
  Ref text = Ref::steal(PyBytes_FromStringAndSize(condition.data(), static_cast<Py_ssize_t>(condition.size())));
  Ref holds =
      text ? kit::CallMethod<"EvaluateSimpleCondition">(evaluator.get(), key->for_loc, key->for_scope, text.get(), ctx)
           : Ref();
  const int truth = holds ? PyObject_IsTrue(holds.get()) : -1;
  failed = truth < 0;
  return truth == 1;
}

PyObject* IsDefinedInBytesImpl(Self* self, PyObject* fully_scoped, PyObject* compound_ibytes, PyObject* info,
                               const tIsDefinedFlags& flags, PyObject* ctx) {
  if (compound_ibytes == Py_None) Py_RETURN_NONE;
  if (!kit::ExpectType(compound_ibytes, &PyBytes_Type, false, kit::Match::Subclass) ||
      !kit::ExpectType(info, gNestFactsType, "CNestFacts"))
    return nullptr;
  auto* record = reinterpret_cast<nestfacts::NestFactsObject*>(info);
  if (!gNestfacts.IsKey(record->key)) {
    PyErr_SetString(PyExc_TypeError, "CNestFacts without a key");
    return nullptr;
  }
  auto* key = reinterpret_cast<nestfacts::NestFactsKeyObject*>(record->key);
  PyObject* for_loc = key->for_loc;
  const std::string_view compound(PyBytes_AS_STRING(compound_ibytes),
                                  static_cast<std::size_t>(PyBytes_GET_SIZE(compound_ibytes)));
  bool failed = false;
  const bool defined =
      core::DefinesName(compound, CoreFlags(flags), OfInstance(fully_scoped),
                        [&](std::string_view condition) { return ConditionHolds(self, condition, key, ctx, failed); });
  if (failed) return nullptr;
  if (!defined) {
    const int standard = IsModuleStandardName(fully_scoped, record, CoreFlags(flags));
    if (standard < 0) return nullptr;
    if (!standard) Py_RETURN_NONE;
  }
  if (flags.pyi_only) {
    const int stub = IsStubLocation(self, for_loc);
    if (stub < 0) return nullptr;
    if (!stub) Py_RETURN_NONE;
  }
  return Py_NewRef(for_loc);
}

const IsDefinedSupportVTable kVTable = {.IsDefinedInBytes = IsDefinedInBytesImpl};

int Init(Self* self, PyObject* engine, PyObject* loc_cache) {
  kit::Assign(self->fEngine, Py_NewRef(engine));
  kit::Assign(self->fLocCache, Py_NewRef(loc_cache));
  return 0;
}

using FullyScopedArg = kit::Typed<&gFullyScopedNameType, true, kit::Match::Subclass>;
using InfoArg = kit::Typed<&gNestFactsType, false, kit::Match::Subclass>;

// The Python face: the five flags as arguments.
PyObject* IsDefinedInBytesMethod(Self* self, FullyScopedArg fully_scoped,
                                 kit::Typed<&PyBytes_Type, true> compound_ibytes, InfoArg info, bool include_used,
                                 bool local_only, bool pyi_only, bool include_names, bool include_type_params,
                                 PyObject* ctx) {
  const tIsDefinedFlags flags{include_used, local_only, pyi_only, include_names, include_type_params};
  return self->vtab->IsDefinedInBytes(self, fully_scoped, compound_ibytes, info, flags, ctx);
}

PyMethodDef kMethods[] = {
    kit::Def<"_IsDefinedInBytes", IsDefinedInBytesMethod, "fully_scoped", "compound_ibytes", "info", "include_used",
             "local_only", "pyi_only", "include_names", "include_type_params", "ctx">::Method(),
    kit::kEnd,
};

using Fields = kit::Fields<Self,  //
                           kit::Field<"fEngine", &Self::fEngine, kit::kReadOnly | kit::kVisited>,
                           kit::Field<"fLocCache", &Self::fLocCache, kit::kReadOnly | kit::kVisited>>;
using Support = kit::Class<Self, Fields>;

}  // namespace

bool MakeIsDefinedSupportClass(PyObject* module) {
  if (!Support::Make(module, {.name = "duderuro.reasondefs.CIsDefinedSupport",
                              .methods = kMethods,
                              .init = kit::Def<"__init__", Init, "engine", "loc_cache">::Init(),
                              .vtable = &kVTable}))
    return false;
  gSupportType = Support::type;
  return true;
}

}  // namespace reasondefs
