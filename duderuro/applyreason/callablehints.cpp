// CCallableSupport, Callable hints: a class, function or bound method given
// for a parameter hinted Callable[..., R] (Callable[[X, Y], R]) is what the
// engine's call of it with no arguments gives (a class its instance, as its
// constructor specialises it; a function its return hint or its recorded
// returns), and fits when that fits R; R's type variables bind from it as
// they would from an argument. The parameter list is not matched while the
// arguments are: its type variables are left to the other arguments, whose
// binding would otherwise be decided by the callable's parameter hints
// first. Once they are all visited, a variable of the list still unbound
// takes the hint of the callable's parameter at its place, when the
// callable has one definition and that hint names classes only.
#include <algorithm>
#include <string_view>
#include <vector>

#include "duderuro/applyreason/matchops.h"

namespace applyreason {

namespace {

using kit::Ref;

// How many Callable tests may be open inside one another (a callable whose
// call is matched against another Callable hint).
inline constexpr int kCallableDepth = 3;
int gOpenCallableTests = 0;
using DepthGuard = NestingGuard<gOpenCallableTests, kCallableDepth>;

std::string_view Stripped(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// The subscript text ("[...]") of `member` when it is Callable[...] under
// any dotted prefix (typing.Callable, collections.abc.Callable); empty
// otherwise.
std::string_view CallableSubscripts(std::string_view member) {
  const size_t open = member.find('[');
  if (open == std::string_view::npos || member.back() != ']') return {};
  std::string_view head = member.substr(0, open);
  if (const size_t dot = head.rfind('.'); dot != std::string_view::npos) head.remove_prefix(dot + 1);
  return head == "Callable" ? member.substr(open) : std::string_view();
}

// The subscript text of Optional[X] (any dotted prefix) as X; the text
// itself otherwise.
std::string_view WithoutOptional(std::string_view member) {
  const size_t open = member.find('[');
  if (open == std::string_view::npos || member.back() != ']') return member;
  std::string_view head = member.substr(0, open);
  if (const size_t dot = head.rfind('.'); dot != std::string_view::npos) head.remove_prefix(dot + 1);
  return head == "Optional" ? Stripped(member.substr(open + 1, member.size() - open - 2)) : member;
}

// The item `index` (0: the parameter list P, 1: the return R) of a hint
// text Callable[P, R], or of a union of one such with None
// (Optional[Callable[P, R]]); None when the hint is not of that form.
Ref CallableItem(PyObject* hint_text, Py_ssize_t index) {
  Ref bar = Ref::steal(PyUnicode_FromString("|"));
  Ref members = bar ? Ref::steal(gNamefacts.api.NonNestedSplit(hint_text, bar.get(), nullptr)) : Ref();
  if (!members || !kit::ExpectType(members.get(), &PyList_Type, false)) return {};
  std::string_view subscripts;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
    const std::string_view member = WithoutOptional(Stripped(StrText(PyList_GET_ITEM(members.get(), i))));
    if (member == "None") continue;
    const std::string_view found = CallableSubscripts(member);
    if (found.empty() || !subscripts.empty()) return Ref::borrow(Py_None);
    subscripts = found;
  }
  if (subscripts.empty()) return Ref::borrow(Py_None);
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(subscripts.data(), static_cast<Py_ssize_t>(subscripts.size())));
  Ref items = text ? Ref::steal(gNamefacts.api.SplitSubscripts(text.get(), nullptr)) : Ref();
  if (!items || !kit::ExpectType(items.get(), &PyList_Type, false, kit::Match::Subclass)) return {};
  if (PyList_GET_SIZE(items.get()) != 2) return Ref::borrow(Py_None);
  PyObject* item = PyList_GET_ITEM(items.get(), index);
  if (!PyUnicode_Check(item) || Stripped(StrText(item)).empty()) return Ref::borrow(Py_None);
  return Ref::borrow(item);
}

bool NamesCallable(PyObject* text) {
  if (!PyUnicode_Check(text)) return false;
  const Py_ssize_t at = PyUnicode_Find(text, kit::Interned<"Callable[">(), 0, PyUnicode_GET_LENGTH(text), 1);
  if (at < -1) PyErr_Clear();
  return at >= 0;
}

// The hint term of a parameter record when its text names Callable, else
// null (no exception).
namefacts::FullyScopedNameObject* CallableHintTerm(PyObject* param) {
  if (!PyObject_TypeCheck(param, gSingleOverloadArgDataType)) return nullptr;
  PyObject* hint = reinterpret_cast<SingleOverloadArgDataObject*>(param)->hint_info;
  if (!PyObject_TypeCheck(hint, gHintInfoType)) return nullptr;
  auto* info = reinterpret_cast<HintInfoObject*>(hint);
  if (!PyList_Check(info->typevar_names) || !PyObject_TypeCheck(info->term, gFullyScopedNameType)) return nullptr;
  auto* term = reinterpret_cast<namefacts::FullyScopedNameObject*>(info->term);
  return NamesCallable(term->name) ? term : nullptr;
}

// The parameter records of the one definition `values` (a single callable)
// has, in order; None when it has none or more than one.
Ref OnlyDefinitionParameters(Self* self, PyObject* values, PyObject* ctx) {
  if (PySet_GET_SIZE(values) != 1) return Ref::borrow(Py_None);
  Ref groups = Ref::steal(Op<&VT::FindOverloadGroups>(self, values, ctx));
  if (!groups || !kit::ExpectType(groups.get(), &PyList_Type, false)) return {};
  if (PyList_GET_SIZE(groups.get()) != 1) return Ref::borrow(Py_None);
  PyObject* group = PyList_GET_ITEM(groups.get(), 0);
  if (!PyObject_TypeCheck(group, gOverloadGroupType)) return Ref::borrow(Py_None);
  PyObject* overloads = reinterpret_cast<OverloadGroupObject*>(group)->overload_list;
  if (!PyList_Check(overloads) || PyList_GET_SIZE(overloads) != 1) return Ref::borrow(Py_None);
  PyObject* overload = PyList_GET_ITEM(overloads, 0);
  if (!PyObject_TypeCheck(overload, gOverloadType)) return Ref::borrow(Py_None);
  PyObject* params = reinterpret_cast<OverloadObject*>(overload)->all_arg_list;
  return Ref::borrow(PyList_Check(params) ? params : Py_None);
}

// The classes a parameter record's hint names, when it names classes only
// and no type variable; null without an exception otherwise.
PyObject* HintedClasses(PyObject* param) {
  if (!PyObject_TypeCheck(param, gSingleOverloadArgDataType)) return nullptr;
  PyObject* hint = reinterpret_cast<SingleOverloadArgDataObject*>(param)->hint_info;
  if (!PyObject_TypeCheck(hint, gHintInfoType)) return nullptr;
  auto* info = reinterpret_cast<HintInfoObject*>(hint);
  if (info->typevar_names != Py_None || !PyAnySet_Check(info->resolved) || PySet_GET_SIZE(info->resolved) == 0)
    return nullptr;
  bool classes = true;
  kit::ForEach(info->resolved, [&](PyObject* v) {
    classes = PyObject_TypeCheck(v, gSingleResolvedInfoType) && KindOf(reinterpret_cast<SingleT*>(v)) == 'c';
    return classes;
  });
  return classes ? info->resolved : nullptr;
}

// Binds the type variable `name` (read in `scope`) to `classes` unless it
// is bound: 0, or -1 with an error.
int BindUnbound(Self* self, PyObject* scope, PyObject* name, PyObject* classes, PyObject* bindings, PyObject* ctx) {
  const int bound = PyDict_Contains(bindings, name);
  if (bound != 0) return bound < 0 ? -1 : 0;
  Ref info = TypeVarInfoIn(self, scope, name, ctx);
  if (!info) return -1;
  if (info.get() == Py_None) return 0;
  return BindTypeVar(self, name, info.get(), classes, bindings, ctx) < 0 ? -1 : 0;
}

// What the engine's call of the values with the trailer `trailer` (a str
// such as "()") gives (a set).
Ref CalledWith(Self* self, PyObject* values, PyObject* trailer, PyObject* ctx) {
  PyObject* engine = EngineFor(self, "_ResolveCall");
  if (!engine) return {};
  const Ref hold = Ref::borrow(engine);
  Ref called = kit::CallMethod<"_ResolveCall">(engine, values, trailer, ctx);
  if (called && !kit::ExpectType(called.get(), &PySet_Type, false, kit::Match::Subclass)) return {};
  return called;
}

Ref CalledWithNoArguments(Self* self, PyObject* values, PyObject* ctx) {
  Ref no_arguments = Ref::steal(PyUnicode_FromString("()"));
  return no_arguments ? CalledWith(self, values, no_arguments.get(), ctx) : Ref();
}

// An argument text whose value is an instance of the class of `instance`
// (an instance record), its subscripts dropped: the instance name read in
// the class's own file and parent scope, `(:u<file> :s<parent> Leaf|0|:)`.
Ref InstanceArgument(SingleT* instance) {
  if (KindOf(instance) != 'i' || !PyObject_TypeCheck(instance->scope, gNamefacts.scope.type))
    return Ref::borrow(Py_None);
  auto* scope = reinterpret_cast<namefacts::ScopeObject*>(instance->scope);
  Ref plain = Ref::steal(namefacts::Imports::UnspecializedName(scope));
  Ref split = plain ? Ref::steal(gNamefacts.api.ParentAndLeafScopeNames(plain.get())) : Ref();
  Ref parent, leaf;
  if (!split || !kit::Unpack(split.get(), kit::Unpacking::Compiled, parent, leaf)) return {};
  if (!PyUnicode_Check(leaf.get())) return Ref::borrow(Py_None);
  if (parent.get() == Py_None) parent = Ref::steal(PyUnicode_FromString(""));
  Ref name = parent ? Ref::steal(PyUnicode_FromFormat("%U:", leaf.get())) : Ref();
  Ref utf8 = name ? Ref::steal(textkit::gApi.AsUtf8(name.get(), nullptr)) : Ref();
  Ref prefixed =
      utf8 ? Ref::steal(gNamefacts.api.PrefixWithLocationAndScope(utf8.get(), instance->loc, parent.get())) : Ref();
  Ref text = prefixed ? Ref::steal(textkit::gApi.AsStr(prefixed.get(), nullptr)) : Ref();
  return text ? Ref::steal(PyUnicode_FromFormat("(%U)", text.get())) : Ref();
}

// How many calls one Callable argument may be tried with, one per
// combination of the classes its parameter list's variables are bound to.
inline constexpr size_t kCallsPerCallable = 4;

// What the engine's call of the values gives with arguments of the types
// bound to the parameter list `[A, B]` of a Callable hint (each item a type
// variable of `bindings`): a set, or None when an item is not bound, or
// its binding names no class an argument can be written for.
Ref CalledWithBoundTypes(Self* self, PyObject* values, PyObject* list, PyObject* bindings, PyObject* ctx) {
  if (!PyUnicode_Check(list) || PyUnicode_GET_LENGTH(list) < 3 || PyUnicode_READ_CHAR(list, 0) != '[')
    return Ref::borrow(Py_None);
  Ref items = Ref::steal(gNamefacts.api.SplitSubscripts(list, nullptr));
  if (!items || !kit::ExpectType(items.get(), &PyList_Type, false, kit::Match::Subclass)) return {};
  std::vector<std::vector<Ref>> choices;
  size_t combinations = 1;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(items.get()); ++k) {
    PyObject* name = PyList_GET_ITEM(items.get(), k);
    PyObject* binding = PyUnicode_Check(name) ? PyDict_GetItemWithError(bindings, name) : nullptr;
    if (!binding) return PyErr_Occurred() ? Ref() : Ref::borrow(Py_None);
    if (!PyObject_TypeCheck(binding, gFullyScopedNameType)) return Ref::borrow(Py_None);
    Ref hint = Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(
        reinterpret_cast<namefacts::FullyScopedNameObject*>(binding), 1));
    Ref bound = hint ? Ref::steal(ResolveTerm(self, hint.get(), ctx)) : Ref();
    if (!bound || !kit::ExpectType(bound.get(), &PySet_Type, false, kit::Match::Subclass)) return {};
    std::vector<Ref> texts;
    const bool ok = kit::ForEach(bound.get(), [&](PyObject* single) {
      if (!PyObject_TypeCheck(single, gSingleResolvedInfoType)) return true;
      Ref text = InstanceArgument(reinterpret_cast<SingleT*>(single));
      if (!text) return false;
      if (text.get() != Py_None) texts.push_back(std::move(text));
      return true;
    });
    if (!ok) return {};
    if (texts.empty()) return Ref::borrow(Py_None);
    combinations *= texts.size();
    if (combinations > kCallsPerCallable) return Ref::borrow(Py_None);
    choices.push_back(std::move(texts));
  }
  if (choices.empty()) return Ref::borrow(Py_None);
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return {};
  Ref comma = Ref::steal(PyUnicode_FromString(", "));
  if (!comma) return {};
  for (size_t n = 0; n < combinations; ++n) {
    Ref parts = Ref::steal(PyList_New(0));
    if (!parts) return {};
    size_t rest = n;
    for (const auto& texts : choices) {
      if (PyList_Append(parts.get(), texts[rest % texts.size()].get()) < 0) return {};
      rest /= texts.size();
    }
    Ref joined = Ref::steal(PyUnicode_Join(comma.get(), parts.get()));
    Ref trailer = joined ? Ref::steal(PyUnicode_FromFormat("(%U)", joined.get())) : Ref();
    Ref called = trailer ? CalledWith(self, values, trailer.get(), ctx) : Ref();
    if (!called || _PySet_Update(result.get(), called.get()) < 0) return {};
  }
  return result;
}

// What the callable gives for its Callable hint: called with arguments of
// the types the parameter list's variables are bound to, else with none.
Ref CalledForHint(Self* self, PyObject* values, PyObject* list, PyObject* bindings, PyObject* ctx) {
  Ref called = list ? CalledWithBoundTypes(self, values, list, bindings, ctx) : Ref::borrow(Py_None);
  if (!called) return {};
  if (called.get() != Py_None && PySet_GET_SIZE(called.get()) > 0) return called;
  return CalledWithNoArguments(self, values, ctx);
}

// The return's variables of a Callable hint bound again once every
// argument is visited: the argument matched before the arguments that bind
// its parameter list (map's function before its iterables) was called with
// no arguments, which a stub whose return follows its argument answers with
// Any. Called now with arguments of the types the list is bound to, what
// it gives binds them instead. 0, or -1 with an error.
int BindCallableReturn(Self* self, namefacts::FullyScopedNameObject* term, PyObject* list,
                       CallableMatchDataObject* data, PyObject* argument, PyObject* bindings, PyObject* ctx) {
  Ref returned_text = CallableItem(term->name, 1);
  if (!returned_text) return -1;
  if (returned_text.get() == Py_None) return 0;
  Ref returned_term = Ref::steal(ExprInScope(term->scope, returned_text.get()));
  Ref returned_hint = returned_term ? Ref::steal(Op<&VT::CreateHintInfo>(self, returned_term.get(), true, ctx)) : Ref();
  if (!returned_hint) return -1;
  if (returned_hint.get() == Py_None) return 0;
  PyObject* names = reinterpret_cast<HintInfoObject*>(returned_hint.get())->typevar_names;
  if (!PyList_Check(names)) return 0;
  const DepthGuard depth;
  if (!depth) return 0;
  Ref values = Ref::steal(Imports::Call<&CallableMatchDataVTable::ResolveInvokeArg>(data, argument, ctx));
  if (!values || !kit::ExpectType(values.get(), &PySet_Type, false, kit::Match::Subclass)) return -1;
  if (PySet_GET_SIZE(values.get()) == 0) return 0;
  Ref returned = CalledWithBoundTypes(self, values.get(), list, bindings, ctx);
  if (!returned) return -1;
  if (returned.get() == Py_None || PySet_GET_SIZE(returned.get()) == 0) return 0;
  Ref trial = Ref::steal(PyDict_Copy(bindings));
  if (!trial) return -1;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(names); ++k)
    if (PyDict_DelItem(trial.get(), PyList_GET_ITEM(names, k)) < 0) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
      PyErr_Clear();
    }
  const int fits = Op<&VT::IsCompatible>(self, returned.get(), returned_hint.get(), trial.get(), ctx);
  if (fits <= 0) return fits;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(names); ++k) {
    PyObject* binding = PyDict_GetItemWithError(trial.get(), PyList_GET_ITEM(names, k));
    if (!binding && PyErr_Occurred()) return -1;
    if (binding && PyDict_SetItem(bindings, PyList_GET_ITEM(names, k), binding) < 0) return -1;
  }
  return 0;
}

}  // namespace

int FitsACallableHint(Self* self, PyObject* val_resolved, PyObject* hint_info, PyObject* binding_dict, PyObject* ctx) {
  if (!PyObject_TypeCheck(hint_info, gHintInfoType) || PySet_GET_SIZE(val_resolved) == 0) return kCallableRuleIdle;
  PyObject* term = reinterpret_cast<HintInfoObject*>(hint_info)->term;
  if (!PyObject_TypeCheck(term, gFullyScopedNameType)) return kCallableRuleIdle;
  auto* hint_term = reinterpret_cast<namefacts::FullyScopedNameObject*>(term);
  if (!PyUnicode_Check(hint_term->name)) return kCallableRuleIdle;
  const Py_ssize_t named =
      PyUnicode_Find(hint_term->name, kit::Interned<"Callable[">(), 0, PyUnicode_GET_LENGTH(hint_term->name), 1);
  if (named < 0) return named == -1 ? kCallableRuleIdle : -1;
  const Ref hold = Ref::borrow(hint_info);
  Ref returned_text = CallableItem(hint_term->name, 1);
  if (!returned_text) return -1;
  if (returned_text.get() == Py_None) return kCallableRuleIdle;
  const DepthGuard open;
  if (!open) return kCallableRuleIdle;
  Ref list = CallableItem(hint_term->name, 0);
  if (!list) return -1;
  Ref returned = CalledForHint(self, val_resolved, list.get(), binding_dict, ctx);
  if (!returned) return -1;
  if (PySet_GET_SIZE(returned.get()) == 0) return kCallableRuleIdle;
  const int late = OutOfTime(ctx);
  if (late != 0) return late < 0 ? -1 : 0;
  Ref returned_term = Ref::steal(ExprInScope(hint_term->scope, returned_text.get()));
  Ref returned_hint = returned_term ? Ref::steal(Op<&VT::CreateHintInfo>(self, returned_term.get(), true, ctx)) : Ref();
  if (!returned_hint) return -1;
  if (returned_hint.get() == Py_None) return kCallableRuleIdle;
  // A return hint that names nothing found (a stub alias out of reach) and
  // no type variable says nothing against the callable.
  auto* hint = reinterpret_cast<HintInfoObject*>(returned_hint.get());
  if (hint->typevar_names == Py_None && PyAnySet_Check(hint->resolved) && PySet_GET_SIZE(hint->resolved) == 0) return 1;
  return Op<&VT::IsCompatible>(self, returned.get(), returned_hint.get(), binding_dict, ctx);
}

int BindCallableParameters(Self* self, PyObject* per_overload_data, PyObject* ctx) {
  if (!PyObject_TypeCheck(per_overload_data, gPerOverloadMatchDataType)) return 0;
  auto* per = reinterpret_cast<PerOverloadMatchDataObject*>(per_overload_data);
  if (per->match_code == kDoesNotMatch || !PyDict_Check(per->typevar_binding_dict) ||
      !PyObject_TypeCheck(per->find_overload_data, gCallableMatchDataType))
    return 0;
  // Most overloads have no Callable hint: their pairs are not made.
  if (!PyObject_TypeCheck(per->overload, gOverloadType)) return 0;
  PyObject* all = reinterpret_cast<OverloadObject*>(per->overload)->all_arg_list;
  bool any = false;
  for (Py_ssize_t i = 0; PyList_Check(all) && i < PyList_GET_SIZE(all) && !any; ++i)
    any = CallableHintTerm(PyList_GET_ITEM(all, i)) != nullptr;
  if (!any) return 0;
  const Ref hold = Ref::borrow(per_overload_data);
  Ref pairs = Ref::steal(Imports::Call<&PerOverloadMatchDataVTable::GetArgPairs>(per));
  if (!pairs || !kit::ExpectType(pairs.get(), &PyList_Type, false)) return -1;
  auto* data = reinterpret_cast<CallableMatchDataObject*>(per->find_overload_data);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
    PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 || PyTuple_GET_ITEM(pair, 1) == Py_None) continue;
    namefacts::FullyScopedNameObject* term = CallableHintTerm(PyTuple_GET_ITEM(pair, 0));
    if (!term) continue;
    const Ref hold_term = Ref::borrow(reinterpret_cast<PyObject*>(term));
    Ref list = CallableItem(term->name, 0);
    if (!list) return -1;
    if (!PyUnicode_Check(list.get()) || PyUnicode_READ_CHAR(list.get(), 0) != '[') continue;
    if (BindCallableReturn(self, term, list.get(), data, PyTuple_GET_ITEM(pair, 1), per->typevar_binding_dict, ctx) < 0)
      return -1;
    Ref wanted = Ref::steal(gNamefacts.api.SplitSubscripts(list.get(), nullptr));
    if (!wanted || !kit::ExpectType(wanted.get(), &PyList_Type, false, kit::Match::Subclass)) return -1;
    bool open = false;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(wanted.get()) && !open; ++k) {
      PyObject* name = PyList_GET_ITEM(wanted.get(), k);
      const int bound = PyUnicode_Check(name) ? PyDict_Contains(per->typevar_binding_dict, name) : 1;
      if (bound < 0) return -1;
      open = !bound && PyUnicode_IsIdentifier(name);
    }
    if (!open) continue;
    Ref values =
        Ref::steal(Imports::Call<&CallableMatchDataVTable::ResolveInvokeArg>(data, PyTuple_GET_ITEM(pair, 1), ctx));
    if (!values || !kit::ExpectType(values.get(), &PySet_Type, false, kit::Match::Subclass)) return -1;
    Ref params = OnlyDefinitionParameters(self, values.get(), ctx);
    if (!params) return -1;
    if (params.get() == Py_None) continue;
    const Py_ssize_t n = std::min(PyList_GET_SIZE(wanted.get()), PyList_GET_SIZE(params.get()));
    for (Py_ssize_t k = 0; k < n; ++k) {
      PyObject* name = PyList_GET_ITEM(wanted.get(), k);
      PyObject* classes = PyUnicode_Check(name) && PyUnicode_IsIdentifier(name)
                              ? HintedClasses(PyList_GET_ITEM(params.get(), k))
                              : nullptr;
      if (classes && BindUnbound(self, term->scope, name, classes, per->typevar_binding_dict, ctx) < 0) return -1;
    }
  }
  return 0;
}

}  // namespace applyreason
