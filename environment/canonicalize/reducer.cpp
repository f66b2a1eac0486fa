// CResolvedReducer: a resolved set in the reduced form that name lookup
// reads. Instances, classes, defs, def-line scopes, modules and typed
// literals stay; a type hint gives way to what the engine resolves its text
// to as a hint; typing's Dict, List, Tuple and Set become the builtins
// classes (and their instances the builtins instances).
#include <array>
#include <string>
#include <string_view>

#include "environment/canonicalize/internal.h"

namespace canonicalizer {
namespace {

using kit::Ref;
using namefacts::SingleResolvedInfoObject;
using Self = ResolvedReducerObject;

PyTypeObject* gReducerType = nullptr;

SingleResolvedInfoObject* AsSingle(PyObject* o) { return reinterpret_cast<SingleResolvedInfoObject*>(o); }

bool IsKeptKind(char kind) {
  switch (kind) {
    case 'i':
    case 'c':
    case 'd':
    case 'm':
    case 'U':
    case 'D':
    case 'M':
    case 't':
      return true;
    default:
      return false;
  }
}

bool IsHintKind(char kind) { return kind == 'y' || kind == 'Y'; }

// typing's container aliases and the builtins classes they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTypingContainers = {
    {{"Dict", "dict"}, {"List", "list"}, {"Tuple", "tuple"}, {"Set", "set"}}};

// A class scope name cut into its top-level name and the subscripts of its
// last part ("List|0|[int]" gives "List" and "[int]"); an empty name for a
// dotted one.
struct ClassName {
  std::string_view name;
  std::string_view subscripts;
};

ClassName CutClassName(std::string_view scope_name) {
  const std::size_t end = scope_name.find_first_of("|[");
  const std::string_view name = scope_name.substr(0, end);
  if (name.find('.') != std::string_view::npos) return {};
  const std::size_t open = scope_name.find('[');
  return {name, open == std::string_view::npos ? std::string_view() : scope_name.substr(open)};
}

// The memo of the running environment, for the builtins and typing files.
class Memo {
 public:
  bool Fetch() {
    memo_ = Ref::steal(gSiteMemo.api.GetLocCache());
    if (!memo_) return false;
    if (!gSiteMemo.IsMemo(memo_.get())) memo_ = Ref();
    return true;
  }

  // 1 when `loc` is a file of the typing module, 0 when not, -1 on failure.
  int IsTypingLoc(PyObject* loc) const {
    if (!memo_) return 0;
    auto* m = reinterpret_cast<sitememo::SiteMemoObject*>(memo_.get());
    const int r = sitememo::VTableOf(m)->IsTypingLoc(m, loc);
    return r < 0 ? -1 : r;
  }

  // The builtins location (a new reference; None when unknown).
  PyObject* BuiltinLoc() const {
    if (!memo_) return Py_NewRef(Py_None);
    return sitememo::Imports::GetBuiltinLoc(reinterpret_cast<sitememo::SiteMemoObject*>(memo_.get()));
  }

 private:
  Ref memo_;
};

// The class scope name of a class or instance record (a new str), or None.
PyObject* ClassScopeName(SingleResolvedInfoObject* single) {
  if (single->kind == 'c')
    return namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single);
  if (single->kind == 'i')
    return namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(single);
  return Py_NewRef(Py_None);
}

// The top-level name of the typing class a class or instance record names
// (empty for records of other files or kinds); false on failure.
bool TypingClassName(const Memo& memo, SingleResolvedInfoObject* single, Ref& scope_name, ClassName& out) {
  out = {};
  if (single->kind != 'c' && single->kind != 'i') return true;
  const int typing = memo.IsTypingLoc(single->loc);
  if (typing <= 0) return typing == 0;
  scope_name = Ref::steal(ClassScopeName(single));
  if (!scope_name) return false;
  if (!PyUnicode_Check(scope_name.get())) return true;
  const std::optional<std::string_view> utf8 = kit::Utf8View(scope_name.get());
  if (!utf8) return false;
  out = CutClassName(*utf8);
  return true;
}

// The record in its reduced form (a new reference): the builtins class or
// instance for one of typing's containers, else the record itself.
PyObject* Canonical(const Memo& memo, PyObject* obj) {
  SingleResolvedInfoObject* single = AsSingle(obj);
  Ref scope_name;
  ClassName typing;
  if (!TypingClassName(memo, single, scope_name, typing)) return nullptr;
  for (const auto& [alias, builtin] : kTypingContainers) {
    if (typing.name != alias) continue;
    Ref builtins = Ref::steal(memo.BuiltinLoc());
    if (!builtins) return nullptr;
    if (builtins.get() == Py_None) break;
    std::string name(builtin);
    name.append("|0|").append(typing.subscripts);
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!text) return nullptr;
    const namefacts::ObjectOption opt{1, {text.get()}};
    return single->kind == 'c' ? gNamefacts.api.CreateSingleResolvedForClass(builtins.get(), &opt)
                               : gNamefacts.api.CreateSingleResolvedForInstance(builtins.get(), &opt);
  }
  return Py_NewRef(obj);
}

bool CheckSingle(PyObject* obj) {
  return kit::ExpectType(obj, gNamefacts.singleResolvedInfo.type, false, kit::Match::Subclass);
}

bool AddCanonical(const Memo& memo, PyObject* out, PyObject* obj) {
  Ref kept = Ref::steal(Canonical(memo, obj));
  return kept && PySet_Add(out, kept.get()) == 0;
}

// What the engine resolves a hint record's text to, as a hint, in the
// record's scope (a new reference to the engine's answer).
PyObject* ResolveHint(Self* self, SingleResolvedInfoObject* hint, PyObject* ctx) {
  Ref hint_bytes = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetTypeHintBytes>(hint));
  if (!hint_bytes) return nullptr;
  if (!kit::ExpectType(hint_bytes.get(), &PyBytes_Type)) return nullptr;
  Ref text = Ref::steal(
      PyUnicode_DecodeUTF8(PyBytes_AS_STRING(hint_bytes.get()), PyBytes_GET_SIZE(hint_bytes.get()), nullptr));
  if (!text) return nullptr;
  if (!kit::ExpectType(hint->scope, gNamefacts.scope.type, false, kit::Match::Subclass)) return nullptr;
  Ref term = Ref::steal(gNamefacts.ExprIn(reinterpret_cast<namefacts::ScopeObject*>(hint->scope), text.get(), 1));
  if (!term) return nullptr;
  static PyObject* resolve = PyUnicode_InternFromString("Resolve");
  if (!resolve) return nullptr;
  PyObject* args[] = {self->fEngine, term.get(), ctx};
  return PyObject_VectorcallMethod(resolve, args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

// Adds the reduced records of a hint to `out`: the kept records among what
// the engine resolves it to, and, with fKeepAny, the hint itself when that
// is typing's Any.
bool AddHint(Self* self, const Memo& memo, PyObject* out, PyObject* obj, PyObject* ctx) {
  Ref resolved = Ref::steal(ResolveHint(self, AsSingle(obj), ctx));
  if (!resolved) return false;
  Ref it = Ref::steal(PyObject_GetIter(resolved.get()));
  if (!it) return false;
  bool is_any = false;
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    if (!CheckSingle(item.get())) return false;
    SingleResolvedInfoObject* single = AsSingle(item.get());
    Ref scope_name;
    ClassName typing;
    if (!TypingClassName(memo, single, scope_name, typing)) return false;
    is_any = is_any || typing.name == "Any";
    if (IsKeptKind(single->kind) && !AddCanonical(memo, out, item.get())) return false;
  }
  if (PyErr_Occurred()) return false;
  return !(self->fKeepAny && is_any) || PySet_Add(out, obj) == 0;
}

PyObject* ReduceResolvedImpl(Self* self, PyObject* resolved, PyObject* ctx) {
  Ref out = Ref::steal(PySet_New(nullptr));
  if (!out || resolved == Py_None) return out.release();
  if (!PyAnySet_Check(resolved)) {
    kit::UnexpectedType(resolved, "set");
    return nullptr;
  }
  Memo memo;
  if (!memo.Fetch()) return nullptr;
  // The engine may be asked while we go: walk a snapshot.
  Ref items = Ref::steal(PySequence_List(resolved));
  if (!items) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* obj = PyList_GET_ITEM(items.get(), i);
    if (!CheckSingle(obj)) return nullptr;
    const char kind = AsSingle(obj)->kind;
    if (IsKeptKind(kind)) {
      if (!AddCanonical(memo, out.get(), obj)) return nullptr;
    } else if (IsHintKind(kind)) {
      if (!AddHint(self, memo, out.get(), obj, ctx)) return nullptr;
    }
  }
  return out.release();
}

const ResolvedReducerVTable kVTable = {.ReduceResolved = ReduceResolvedImpl};

int Init(Self* self, PyObject* engine, kit::Opt<bool> keep_hints, kit::Opt<bool> keep_any) {
  kit::Assign(self->fEngine, Py_NewRef(engine));
  self->fKeepHints = keep_hints.given && keep_hints.value;
  self->fKeepAny = keep_any.given && keep_any.value;
  return 0;
}

PyObject* ReduceResolvedMethod(Self* self, kit::Typed<&PySet_Type, true> resolved, kit::Opt<PyObject*> ctx) {
  return self->vtab->ReduceResolved(self, resolved, ctx.given ? ctx.value : Py_None);
}

PyMethodDef kMethods[] = {
    kit::Def<"ReduceResolved", ReduceResolvedMethod, "resolved", "ctx">::Method(),
    kit::kEnd,
};

using Fields = kit::Fields<Self,  //
                           kit::Field<"fEngine", &Self::fEngine, kit::kReadOnly | kit::kVisited>,
                           kit::Field<"fKeepHints", &Self::fKeepHints, kit::kReadOnly>,
                           kit::Field<"fKeepAny", &Self::fKeepAny, kit::kReadOnly>>;
using Reducer = kit::Class<Self, Fields>;

}  // namespace

PyObject* ResolvedReducer(PyObject* engine, bool keep_hints, bool keep_any) {
  Ref reducer = Ref::steal(Reducer::New(gReducerType, nullptr, nullptr));
  if (!reducer) return nullptr;
  Self* self = Reducer::Of(reducer.get());
  kit::Assign(self->fEngine, Py_NewRef(engine));
  self->fKeepHints = keep_hints;
  self->fKeepAny = keep_any;
  return reducer.release();
}

PyMethodDef kReducerFunctions[] = {
    kit::Def<"ResolvedReducer", ResolvedReducer, "engine", "keep_hints", "keep_any">::Function(),
    kit::kEnd,
};

bool MakeResolvedReducerClass(PyObject* module) {
  if (!Reducer::Make(module, {.name = "duderuro.canonicalize.CResolvedReducer",
                              .methods = kMethods,
                              .init = kit::Def<"__init__", Init, "engine", "keep_hints", "keep_any">::Init(),
                              .vtable = &kVTable}))
    return false;
  gReducerType = Reducer::type;
  return true;
}

}  // namespace canonicalizer
