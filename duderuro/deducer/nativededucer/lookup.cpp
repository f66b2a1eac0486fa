// Name lookup: LookupName sorts a name by its shape (a single name, or an
// expression and an attribute after its last dot), and the lookup of an
// attribute in each scope that the expression can be.
#include "duderuro/deducer/nativededucer/engineimpl.h"
#include "duderuro/deducer/singlename_core.h"

namespace deducer::engine {

using kit::Ref;

namespace {

const namefacts::Api& NF() { return gNamefacts.api; }

// A list holding only the not-found entry.
PyObject* NotFound() {
  PyObject* list = PyList_New(1);
  // PyList_SET_ITEM takes over the reference it is given, so the shared entry needs a new one
  // here; without it, freeing the list would release a reference that gTables still counts on.
  if (list) PyList_SET_ITEM(list, 0, Py_NewRef(gTables.notFoundEntry));
  return list;
}

// The same flags with `ctx` in the first place.
LookupArgs WithContext(const LookupArgs* opt, PyObject* ctx) {
  // Flags the caller left out are filled in as false, true and false, and the count is set to 4,
  // so the lookups that receive the result read the same values whether or not the caller passed
  // options.
  return LookupArgs{
      4, {ctx, kit::OptionalOr<1>(opt, false), kit::OptionalOr<2>(opt, true), kit::OptionalOr<3>(opt, false)}};
}

// The scope the attribute of `s` is looked up in (a new str), None when
// it has none.
PyObject* AttributeScope(Single* s) {
  // The kind decides the scope: classes and the function-like kinds use the scope they define, an
  // instance uses the instance scope of its class, and a module uses the module scope name. A kind
  // not tested here falls through to None, which the caller skips without an error.
  const signed char kind = s->kind;
  const auto& nf = NF();
  if (kind == *nf.kClassKind || kind == *nf.kDefLineScopeKind || kind == *nf.kFunctionKind || kind == *nf.kMethodKind ||
      kind == *nf.kUnboundMethodKind) {
    return namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(s);
  }
  if (kind == *nf.kInstanceKind) {
    Ref cls = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(s));
    if (!cls) return nullptr;
    // Without a class name there is no instance scope to build, so the item is passed over.
    if (!PyUnicode_Check(cls.get()) || PyUnicode_GET_LENGTH(cls.get()) == 0) Py_RETURN_NONE;
    return nf.GetInstanceNameForClass(cls.get());
  }
  if (kind == *nf.kModuleKind) return Py_NewRef(*nf.kModuleScopeName);
  if (kind == *nf.kTypedLiteralKind) {
    auto* packed = gNamefacts.PackedOps();
    // The first unpacked part, as a str, is the scope for a literal. It is returned as it is, not
    // turned into an instance name as in the branch for instances.
    Ref parts = Ref::steal(
        namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypedLiteral>(packed, s->ibytes, nullptr));
    if (!parts) return nullptr;
    Ref first = Ref::steal(PySequence_GetItem(parts.get(), 0));
    if (!first) return nullptr;
    Ref cls = Ref::steal(textkit::gApi.AsStr(first.get(), nullptr));
    if (!cls) return nullptr;
    if (!PyUnicode_Check(cls.get()) || PyUnicode_GET_LENGTH(cls.get()) == 0) Py_RETURN_NONE;
    return cls.release();
  }
  Py_RETURN_NONE;
}

}  // namespace

// Callers that want only real finds get an empty list; the others get a list with the not-found
// entry, so they can tell a failed lookup by its content. Both lists are new and owned by the
// caller.
PyObject* NotFoundOrEmpty(bool non_none_only) { return non_none_only ? PyList_New(0) : NotFound(); }

PyObject* LookupName(DeducerObject* base, PyObject* fully_scoped, const LookupArgs* opt) {
  Self* self = Engine(base);
  Ref builtins = Ref::steal(BuiltinLoc(self));
  if (!builtins) return nullptr;
  if (builtins.get() == Py_None) {
    Ref line = Ref::steal(PyUnicode_FromString("LookupName() called when builtins loc is None"));
    if (!line || !PrintLine(line.get())) return nullptr;
    return NotFound();
  }
  if (fully_scoped == Py_None) {
    kit::NoneHasNo("name");
    return nullptr;
  }
  if (!kit::ExpectType(fully_scoped, gNamefacts.fullyScopedName.type, "CFullyScopedName")) return nullptr;
  // Declared at function level so that whatever ContextOrNew stores in it outlives the lookups
  // below, which use ctx as a bare pointer.
  Ref hold;
  PyObject* ctx = ContextOrNew(self, kit::OptionalOr<0>(opt, Py_None), hold);
  if (!ctx) return nullptr;
  PyObject* name = reinterpret_cast<Term*>(fully_scoped)->name;
  if (name == Py_None) {
    if (!kit::Check(false)) return nullptr;
    if (!PrintLine("LookupName() called with invalid arg: fully_scoped=", fully_scoped)) return nullptr;
    return NotFound();
  }
  if (!kit::ExpectType(name, &PyUnicode_Type, "str")) return nullptr;
  // A leading dot belongs to the name and is no separator, so the search starts after it: ".x" has
  // no dot left to find and goes to the single-part lookup, while ".x.y" is split at position 2.
  const Py_ssize_t start = StartsWith(name, ".") ? 1 : 0;
  Ref dot = Ref::steal(PyUnicode_FromString("."));
  if (!dot) return nullptr;
  const namefacts::FindOptions find{3, {start, PyUnicode_GET_LENGTH(name), 1}};
  const Py_ssize_t pos = NF().NonNestedFind(name, dot.get(), &find);
  // -1 means no dot when no exception is set; lower values are errors.
  if (pos < -1 || (pos == -1 && PyErr_Occurred())) return nullptr;
  const LookupArgs args = WithContext(opt, ctx);
  if (pos >= 0) return Table(self)->LookupMultiPartName(self, fully_scoped, pos, &args);
  return Table(self)->LookupSinglePartName(self, fully_scoped, &args);
}

// Resolves the expression before the last dot, then looks the attribute up in the scope of each
// reduced result and joins the finds in one list. Items without an attribute scope add nothing, so
// if none has one the list is empty, without the not-found entry.
PyObject* LookupMultiPartName(Self* self, PyObject* term, Py_ssize_t last_dot_pos, const LookupArgs* opt) {
  // A dot at position 0 would leave an empty expression to resolve. LookupName avoids it by
  // starting its search after a leading dot.
  if (!kit::Check(last_dot_pos > 0)) return nullptr;
  if (term == Py_None) {
    kit::NoneHasNo("name");
    return nullptr;
  }
  auto* t = reinterpret_cast<Term*>(term);
  if (!kit::ExpectType(t->name, &PyUnicode_Type, "str")) return nullptr;
  const Py_ssize_t len = PyUnicode_GET_LENGTH(t->name);
  if (last_dot_pos < 0 || last_dot_pos > len) {
    PyErr_Format(PyExc_IndexError, "last_dot_pos %zd outside the name", last_dot_pos);
    return nullptr;
  }
  PyObject* ctx = kit::OptionalOr<0>(opt, Py_None);
  const bool non_none_only = kit::OptionalOr<1>(opt, false);
  // The dot stays with the attribute: "a.b.c" with last_dot_pos 3 gives the expression "a.b" and
  // the attribute ".c".
  Ref expr_text = Ref::steal(PyUnicode_Substring(t->name, 0, last_dot_pos));
  Ref attr = Ref::steal(PyUnicode_Substring(t->name, last_dot_pos, len));
  if (!expr_text || !attr) return nullptr;
  Ref expr =
      Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(t->loc, t->scope_name, expr_text.get(), nullptr)));
  if (!expr) return nullptr;
  Ref resolved = Ref::steal(CheckedSet(ResolveTerm(self, expr.get(), ctx)));
  if (!resolved) return nullptr;
  if (PySet_GET_SIZE(resolved.get()) == 0) return NotFoundOrEmpty(non_none_only);
  const ReduceResolvedArgs reduce{3, {false, false, ctx}};
  Ref reduced = Ref::steal(Table(self)->ReduceResolved(self, resolved.get(), &reduce));
  if (!reduced) return nullptr;
  Ref results = Ref::steal(PyList_New(0));
  if (!results) return nullptr;
  const bool ok = kit::ForEach(reduced.get(), [&](PyObject* item) {
    if (!kit::ExpectType(item, gNamefacts.singleResolvedInfo.type, "CSingleResolvedInfo")) return false;
    auto* s = reinterpret_cast<Single*>(item);
    Ref scope = Ref::steal(AttributeScope(s));
    if (!scope) return false;
    if (scope.get() == Py_None) return true;
    // The attribute is asked for in the file of the resolved item, which can differ from the file
    // where the expression was written.
    Ref attr_term =
        Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(s->loc, scope.get(), attr.get(), nullptr)));
    if (!attr_term) return false;
    Ref found = Ref::steal(Table(self)->LookupSinglePartName(self, attr_term.get(), opt));
    if (!found) return false;
    // Extends results in place and returns a new reference to the same list, which `extended`
    // drops again. Finds are not compared, so two items that lead to the same entry leave it in
    // the list twice.
    Ref extended = Ref::steal(PySequence_InPlaceConcat(results.get(), found.get()));
    return static_cast<bool>(extended);
  });
  if (!ok) return nullptr;
  return results.release();
}

int IsSingleNameToLookup(Self*, PyObject* name) {
  if (!kit::ExpectType(name, &PyUnicode_Type, "str")) return -1;
  // The copy gives the test fixed-width characters to index, whatever the str's internal storage.
  // `text` points into it, so it must not be used after the PyMem_Free below.
  Py_UCS4* chars = PyUnicode_AsUCS4Copy(name);
  if (!chars) return -1;
  const std::u32string_view text(reinterpret_cast<const char32_t*>(chars),
                                 static_cast<std::size_t>(PyUnicode_GET_LENGTH(name)));
  // ASCII characters take the short table test; the rest follow Python's own Unicode identifier
  // rules, which are stricter for the first character than for those after it.
  const bool single = lookup::IsSingleName(text, [](char32_t c, bool initial) {
    if (c < 128) return lookup::AsciiIdentChar(c, initial);
    return (initial ? _PyUnicode_IsXidStart(c) : _PyUnicode_IsXidContinue(c)) != 0;
  });
  PyMem_Free(chars);
  return single ? 1 : 0;
}

}  // namespace deducer::engine
