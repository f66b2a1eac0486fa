// CCallableSupport, Callable hints: a class, function or bound method given
// for a parameter hinted Callable[..., R] (Callable[[X, Y], R]) is what the
// engine's call of it with no arguments gives (a class its instance, as its
// constructor specialises it; a function its return hint or its recorded
// returns), and fits when that fits R; R's type variables bind from it as
// they would from an argument. The parameter list is not matched: its type
// variables are left to the other arguments, whose binding would otherwise
// be decided by the callable's parameter hints first.
#include <string_view>

#include "duderuro/applyreason/matchops.h"

namespace applyreason {

namespace {

using kit::Ref;

// How many Callable tests may be open inside one another (a callable whose
// call is matched against another Callable hint).
inline constexpr int kCallableDepth = 3;
int gOpenCallableTests = 0;
using DepthGuard = NestingGuard<gOpenCallableTests, kCallableDepth>;

std::string_view Text(PyObject* s) {
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_Check(s) ? PyUnicode_AsUTF8AndSize(s, &n) : nullptr;
  if (!utf8) PyErr_Clear();
  return utf8 ? std::string_view(utf8, static_cast<size_t>(n)) : std::string_view();
}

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

// The return text R of a hint text Callable[P, R], or of a union of one
// such with None (Optional[Callable[P, R]]); None when the hint is not of
// that form.
Ref ReturnText(PyObject* hint_text) {
  Ref bar = Ref::steal(PyUnicode_FromString("|"));
  Ref members = bar ? Ref::steal(gNamefacts.api.NonNestedSplit(hint_text, bar.get(), nullptr)) : Ref();
  if (!members || !kit::ExpectType(members.get(), &PyList_Type, false)) return {};
  std::string_view subscripts;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
    const std::string_view member = WithoutOptional(Stripped(Text(PyList_GET_ITEM(members.get(), i))));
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
  PyObject* returned = PyList_GET_ITEM(items.get(), 1);
  if (!PyUnicode_Check(returned) || Stripped(Text(returned)).empty()) return Ref::borrow(Py_None);
  return Ref::borrow(returned);
}

// What the engine's call of the values with no arguments gives (a set).
Ref CalledWithNoArguments(Self* self, PyObject* values, PyObject* ctx) {
  PyObject* engine = EngineFor(self, "_ResolveCall");
  if (!engine) return {};
  const Ref hold = Ref::borrow(engine);
  Ref no_arguments = Ref::steal(PyUnicode_FromString("()"));
  Ref called = no_arguments ? kit::CallMethod<"_ResolveCall">(engine, values, no_arguments.get(), ctx) : Ref();
  if (called && !kit::ExpectType(called.get(), &PySet_Type, false, kit::Match::Subclass)) return {};
  return called;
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
  Ref returned_text = ReturnText(hint_term->name);
  if (!returned_text) return -1;
  if (returned_text.get() == Py_None) return kCallableRuleIdle;
  const DepthGuard open;
  if (!open) return kCallableRuleIdle;
  Ref returned = CalledWithNoArguments(self, val_resolved, ctx);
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

}  // namespace applyreason
