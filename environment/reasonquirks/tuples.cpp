// A tuple of known items indexed by an integer: that item's type.
#include "environment/reasonquirks/internal.h"

namespace reasonquirks {
namespace {

// The text without the blanks around it.
std::string_view Stripped(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The integer of a trailer "[N]" (N an integer literal, maybe negative,
// maybe with blanks around it and after its sign: "[ - 1 ]" of a text made
// of tokens), or false.
bool IndexOfTrailer(PyObject* trailer, long long& index) {
  const std::string_view t = TrailerText(trailer);
  if (t.size() < 3 || t.front() != '[' || t.back() != ']') return false;
  std::string_view digits = Stripped(t.substr(1, t.size() - 2));
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits = Stripped(digits.substr(1));
  if (digits.empty() || digits.size() > 9) return false;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  index = negative ? -value : value;
  return true;
}

// The item texts of a builtin tuple instance or typed literal of known
// length (tuple|0|[int,str]), or None.
PyObject* TupleItems(PyObject* o) {
  if (!PyObject_TypeCheck(o, gNamefacts.singleResolvedInfo.type)) Py_RETURN_NONE;
  auto* s = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(o);
  if (s->kind != 'i' && s->kind != 't') Py_RETURN_NONE;
  Ref cls = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(s));
  if (!cls) return nullptr;
  if (!PyUnicode_Check(cls.get())) Py_RETURN_NONE;
  Ref plain = Ref::steal(gNamefacts.api.RemoveAllScopeNameSubscripts(cls.get()));
  if (!plain) return nullptr;
  if (!PyUnicode_Check(plain.get()) || PyUnicode_CompareWithASCIIString(plain.get(), "tuple|0|") != 0) Py_RETURN_NONE;
  Ref leaf = Ref::steal(gNamefacts.api.LeafScopeName(cls.get()));
  Ref parts = leaf ? Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(leaf.get())) : Ref();
  if (!parts) return nullptr;
  if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 3 ||
      !PyUnicode_Check(PyTuple_GET_ITEM(parts.get(), 2)))
    Py_RETURN_NONE;
  Ref items = Ref::steal(gNamefacts.api.SplitSubscripts(PyTuple_GET_ITEM(parts.get(), 2), nullptr));
  if (!items) return nullptr;
  if (!PyList_Check(items.get())) Py_RETURN_NONE;
  // tuple[int, ...] has no known length.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    Ref stripped = Ref::steal(PyObject_CallMethod(PyList_GET_ITEM(items.get(), i), "strip", nullptr));
    if (!stripped) return nullptr;
    if (!PyUnicode_Check(stripped.get()) || PyUnicode_CompareWithASCIIString(stripped.get(), "...") == 0 ||
        PyUnicode_GET_LENGTH(stripped.get()) == 0)
      Py_RETURN_NONE;
  }
  return items.release();
}

// The value a literal hint "().Literal[X]" of one item stands for, what X
// itself is, read at (loc, scope); None for any other hint text.
PyObject* LiteralValue(Self* self, std::string_view hint, PyObject* loc, PyObject* scope, PyObject* ctx) {
  constexpr std::string_view kForm = "().Literal";
  if (!hint.starts_with(kForm) || !hint.ends_with("]")) Py_RETURN_NONE;
  const std::string_view subscripts = hint.substr(kForm.size());
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(subscripts.data(), static_cast<Py_ssize_t>(subscripts.size())));
  Ref items = text ? Ref::steal(gNamefacts.api.SplitSubscripts(text.get(), nullptr)) : Ref();
  if (!items) return nullptr;
  if (!PyList_Check(items.get()) || PyList_GET_SIZE(items.get()) != 1) Py_RETURN_NONE;
  Ref value = Ref::steal(reinterpret_cast<PyObject*>(
      gNamefacts.api.FullyScopedName(loc, scope, PyList_GET_ITEM(items.get(), 0), nullptr)));
  return value ? kit::CallMethod<"Resolve">(self->fEngine, value.get(), ctx).release() : nullptr;
}

// An item hint of a tuple display: a literal of the display stands as
// Literal[X], which as a hint is the special form's record; the item's
// value is what X itself is (its builtin class), also as a member of the
// typing Union of an item with several values ("().Union[().Literal[None],
// int|0|]"). Other hints as they are.
PyObject* ItemValues(Self* self, PyObject* term, PyObject* ctx) {
  Ref bare = kit::CallMethod<"_UnwrapTermAndPopPrefixes">(self->fEngine, term);
  if (!bare) return nullptr;
  Ref name = kit::Attr<"name">(bare.get());
  Ref loc = name ? kit::Attr<"loc">(bare.get()) : Ref();
  Ref scope = loc ? kit::Attr<"scope_name">(bare.get()) : Ref();
  if (!scope) return nullptr;
  const std::string_view hint = TrailerText(name.get());
  Ref literal = Ref::steal(LiteralValue(self, hint, loc.get(), scope.get(), ctx));
  if (!literal || literal.get() != Py_None) return literal.release();
  constexpr std::string_view kUnion = "().Union";
  if (!hint.starts_with(kUnion) || !hint.ends_with("]"))
    return kit::CallMethod<"Resolve">(self->fEngine, term, ctx).release();
  const std::string_view subscripts = hint.substr(kUnion.size());
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(subscripts.data(), static_cast<Py_ssize_t>(subscripts.size())));
  Ref members = text ? Ref::steal(gNamefacts.api.SplitSubscripts(text.get(), nullptr)) : Ref();
  if (!members) return nullptr;
  if (!PyList_Check(members.get())) return kit::CallMethod<"Resolve">(self->fEngine, term, ctx).release();
  Ref out = Ref::steal(PySet_New(nullptr));
  if (!out) return nullptr;
  const namefacts::FlagOption as_hint{1, {1}};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
    Ref member = Ref::steal(PyObject_CallMethod(PyList_GET_ITEM(members.get(), i), "strip", nullptr));
    if (!member) return nullptr;
    Ref values = Ref::steal(LiteralValue(self, TrailerText(member.get()), loc.get(), scope.get(), ctx));
    if (!values) return nullptr;
    if (values.get() == Py_None) {
      Ref one = Ref::steal(
          reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedName(loc.get(), scope.get(), member.get(), &as_hint)));
      values = one ? kit::CallMethod<"Resolve">(self->fEngine, one.get(), ctx) : Ref();
      if (!values) return nullptr;
    }
    if (!kit::ForEach(values.get(), [&](PyObject* v) { return PySet_Add(out.get(), v) == 0; })) return nullptr;
  }
  return out.release();
}

}  // namespace

// t[N] of the tuples of known length in the set: what item N of each is as
// a hint read in the module scope of the tuple's file (the items carry the
// location and scope terms of their own names). None without such a tuple.
PyObject* TupleGetItem(Self* self, PyObject* running_set, PyObject* trailer, PyObject* ctx) {
  long long index = 0;
  if (!IndexOfTrailer(trailer, index) || self->fEngine == Py_None || !PyAnySet_Check(running_set)) Py_RETURN_NONE;
  Ref result = Ref::borrow(Py_None);
  const bool ok = kit::ForEach(running_set, [&](PyObject* o) {
    Ref items = Ref::steal(TupleItems(o));
    if (!items) return false;
    if (items.get() == Py_None) return true;
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    const long long at = index < 0 ? index + n : index;
    if (at < 0 || at >= n) return true;
    const namefacts::FlagOption hint{1, {1}};
    auto* s = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(o);
    Ref term = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedName(
        s->loc, kit::Interned<"">(), PyList_GET_ITEM(items.get(), static_cast<Py_ssize_t>(at)), &hint)));
    Ref values = term ? Ref::steal(ItemValues(self, term.get(), ctx)) : Ref();
    if (!values) return false;
    if (result.get() == Py_None && !(result = Ref::steal(PySet_New(nullptr)))) return false;
    return kit::ForEach(values.get(), [&](PyObject* v) { return PySet_Add(result.get(), v) == 0; });
  });
  return ok ? result.release() : nullptr;
}

}  // namespace reasonquirks
