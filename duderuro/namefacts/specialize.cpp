// Specialised scope names and info bytes: the specialised class inside a
// scope name, the name without its subscripts, and the subscripts of a
// specialised class inserted into a scope name or into the scope name of
// class and def info; with them the conditional info term and the
// substitution of tokens in type-hint text.
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

// The two steps of the replace length are looked up in the module's
// namespace at each call, so that a replacement put there takes over; while
// they are the module's own, they run here directly.
PyObject* gOwnReplaceLen = nullptr;
PyObject* gOwnPartsEqual = nullptr;

// The module's function `name` as it is now (borrowed); null with NameError
// when it is gone.
PyObject* ModuleFunction(PyObject* name) {
  PyObject* f = PyDict_GetItemWithError(PyModule_GetDict(gModule), name);
  if (!f && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  return f;
}

// A bytes object for a view: the given one, or one made on first use.
struct LazyBytes {
  PyObject* given;  // borrowed, or null
  std::string_view view;
  Ref made{};
  PyObject* get() {
    if (given) return given;
    if (!made) made = Ref::steal(PyBytes_FromStringAndSize(view.data(), static_cast<Py_ssize_t>(view.size())));
    return made.get();
  }
};

// The replace length of spec[:spec_len] over unspec, its runs compared by
// the module's _Utf8PartsEqual; -1 none, -2 with the exception set.
Py_ssize_t ReplaceLenWithParts(LazyBytes& unspec, LazyBytes& spec, Py_ssize_t spec_len) {
  PyObject* equal = ModuleFunction(kit::Interned<"_Utf8PartsEqual">());
  if (!equal) return -2;
  StateSearch search;
  const std::string_view runs = spec.view.substr(0, static_cast<std::size_t>(spec_len));
  if (equal == gOwnPartsEqual) {
    return core::ReplaceLen(search, runs, [&](core::Pos i, core::Pos run, core::Pos replace) {
      return core::PartsEqual(spec.view, i, run, unspec.view, replace, run) ? 1 : 0;
    });
  }
  const Ref keep = Ref::borrow(equal);
  return core::ReplaceLen(search, runs, [&](core::Pos i, core::Pos run, core::Pos replace) -> int {
    PyObject* s = spec.get();
    PyObject* u = unspec.get();
    if (!s || !u) return -1;
    Ref r = Ref::steal(PyObject_CallFunction(keep.get(), "OnnOnn", s, i, run, u, replace, run));
    return r ? PyObject_IsTrue(r.get()) : -1;
  });
}

// The replace length through the module's _GeUtf8SpecializationReplaceLen
// as it is now.
Py_ssize_t SpecializationReplaceLen(std::string_view unspec, std::string_view spec) {
  PyObject* replace_len = ModuleFunction(kit::Interned<"_GeUtf8SpecializationReplaceLen">());
  if (!replace_len) return -2;
  LazyBytes u{nullptr, unspec};
  LazyBytes s{nullptr, spec};
  if (replace_len == gOwnReplaceLen) return ReplaceLenWithParts(u, s, static_cast<Py_ssize_t>(spec.size()));
  const Ref keep = Ref::borrow(replace_len);
  if (!u.get() || !s.get()) return -2;
  Ref r = Ref::steal(PyObject_CallFunction(keep.get(), "OnOn", u.get(), static_cast<Py_ssize_t>(unspec.size()), s.get(),
                                           static_cast<Py_ssize_t>(spec.size())));
  const Py_ssize_t n = r ? PyNumber_AsSsize_t(r.get(), PyExc_OverflowError) : -1;
  return n == -1 && PyErr_Occurred() ? -2 : n;
}

// Where a text of `size` bytes is cut after a replace length: like a slice
// bound, and a cut inside a character moves to its end.
std::size_t CutAfter(std::string_view text, Py_ssize_t n) {
  auto cut = static_cast<std::size_t>(textkit::AdjustPosArg(n, static_cast<Py_ssize_t>(text.size())));
  while (cut < text.size() && !textkit::IsLeadByte(static_cast<unsigned char>(text[cut]))) ++cut;
  return cut;
}

// The precondition of both insertions: a specialised name holding "[".
bool CheckSpecialized(PyObject* specialized_scope, std::string_view& spec, Ref& hold) {
  if (!kit::Check(specialized_scope != Py_None)) return false;
  if (!NameText(specialized_scope, spec, hold)) return false;
  return kit::Check(spec.find('[') != std::string_view::npos);
}

}  // namespace

// --- Native entries ----------------------------------------------------------------------

PyObject* GetSpecializedClassName(PyObject* scope_name) {
  std::string_view name;
  Ref hold;
  if (!NameText(scope_name, name, hold)) return nullptr;
  StateSearch search;
  std::optional<std::string_view> cls;
  if (!core::SpecializedClassName(search, name, cls)) return nullptr;
  return cls ? NewStr(*cls) : Py_NewRef(Py_None);
}

PyObject* RemoveAllScopeNameSubscripts(PyObject* scope_name) {
  if (!PyUnicode_CheckExact(scope_name)) {
    // Other values as `not name` and `"[" in name` take them.
    const Py_ssize_t n = PyObject_Length(scope_name);
    if (n < 0) return nullptr;
    const int has = n == 0 ? 0 : PySequence_Contains(scope_name, kit::Interned<"[">());
    if (has <= 0) return has < 0 ? nullptr : Py_NewRef(scope_name);
    kit::ExpectType(scope_name, &PyUnicode_Type, false);
    return nullptr;
  }
  std::string_view name;
  if (!Utf8Of(scope_name, name)) return nullptr;
  if (name.find('[') == std::string_view::npos) return Py_NewRef(scope_name);
  StateSearch search;
  std::string out;
  if (!core::RemoveSubscripts(search, name, out)) return nullptr;
  return NewStr(out);
}

PyObject* SpecializeScopeName(PyObject* scope_name, PyObject* specialized_scope) {
  std::string_view name, spec;
  Ref hold_name, hold_spec;
  if (Checks()) {
    if (!CheckSpecialized(specialized_scope, spec, hold_spec) || !NameText(scope_name, name, hold_name)) return nullptr;
    StateSearch search;
    core::Suffixes last;
    if (!core::SplitSuffixes(search, name, last)) return nullptr;
    if (!kit::Check(!last.subscripts) || !kit::Check(core::IsInstanceScope(name) == core::IsInstanceScope(spec)))
      return nullptr;
  }
  if (!NameText(scope_name, name, hold_name)) return nullptr;
  if (name.empty()) return Py_NewRef(scope_name);
  if (!NameText(specialized_scope, spec, hold_spec)) return nullptr;
  const std::string_view cls = core::IsInstanceScope(spec) ? core::ClassForInstance(spec) : spec;
  const Py_ssize_t n = SpecializationReplaceLen(name, cls);
  if (n == -2) return nullptr;
  if (n == -1) return Py_NewRef(scope_name);
  std::string out(cls);
  out.append(name.substr(CutAfter(name, n)));
  return NewStr(out);
}

// --- Python-only functions -----------------------------------------------------------------

namespace {

kit::Truth IsSpecializedScope(PyObject* scope_name) {
  if (PyUnicode_CheckExact(scope_name)) {
    const Py_ssize_t at = PyUnicode_FindChar(scope_name, '[', 0, PyUnicode_GET_LENGTH(scope_name), 1);
    return {at == -2 ? -1 : (at >= 0 ? 1 : 0)};
  }
  return {PySequence_Contains(scope_name, kit::Interned<"[">())};
}

PyObject* SpecializeInfoBytes(PyObject* ibytes, PyObject* specialized_scope) {
  std::string_view spec;
  Ref hold;
  if (Checks() && !CheckSpecialized(specialized_scope, spec, hold)) return nullptr;
  const Api& vars = Variables();
  Py_UCS4 kind = static_cast<unsigned char>(*vars.kPlainEquivKind);
  if (PyBytes_Check(ibytes)) {
    const char* b = PyBytes_AS_STRING(ibytes);
    if (b[0] == ':' && PyBytes_GET_SIZE(ibytes) >= 2 && b[1] != '\0') kind = static_cast<unsigned char>(b[1]);
  } else if (PyUnicode_Check(ibytes)) {
    if (PyUnicode_GET_LENGTH(ibytes) >= 2 && PyUnicode_READ_CHAR(ibytes, 0) == ':') {
      kind = PyUnicode_READ_CHAR(ibytes, 1);
    }
  } else {
    kit::ExpectType(ibytes, &PyBytes_Type, false);
    return nullptr;
  }
  bool def_or_class = false;
  for (const signed char* k : {vars.kClassKind, vars.kFunctionKind, vars.kMethodKind, vars.kUnboundMethodKind}) {
    def_or_class = def_or_class || kind == static_cast<unsigned char>(*k);
  }
  if (!def_or_class) return Py_NewRef(ibytes);
  std::string_view info;
  if (!BytesView(ibytes, info) || !NameText(specialized_scope, spec, hold)) return nullptr;
  const Py_ssize_t prefix = *vars.kPrefixLen;
  StateSearch search;
  core::Pos end = core::Find(search, info, "(", prefix, core::Size(info));
  if (end == -2) return nullptr;
  if (end < 0) end = core::Size(info);
  const std::string_view payload = info.substr(static_cast<std::size_t>(prefix), end - prefix);
  const Py_ssize_t n = SpecializationReplaceLen(payload, spec);
  if (n == -2) return nullptr;
  if (n == -1) return Py_NewRef(ibytes);
  std::string out(info.substr(0, static_cast<std::size_t>(prefix)));
  out.append(spec).append(info.substr(prefix + CutAfter(info.substr(prefix), n)));
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// The face checks the lengths against the bytes given.
Py_ssize_t PyReplaceLen(PyObject* utf8_unspecialized_ptr, Py_ssize_t utf8_unspecialized_len,
                        PyObject* utf8_specialized_ptr, Py_ssize_t utf8_specialized_len) {
  std::string_view unspec, spec;
  if (!BytesView(utf8_unspecialized_ptr, unspec) || !BytesView(utf8_specialized_ptr, spec) ||
      !CheckWithinBytes(utf8_unspecialized_ptr, {utf8_unspecialized_len}) ||
      !CheckWithinBytes(utf8_specialized_ptr, {utf8_specialized_len}))
    return -1;
  LazyBytes u{utf8_unspecialized_ptr, unspec};
  LazyBytes s{utf8_specialized_ptr, spec};
  return NativeSize(ReplaceLenWithParts(u, s, utf8_specialized_len));
}

kit::Truth Utf8PartsEqual(PyObject* s1, Py_ssize_t offset1, Py_ssize_t sub_len1, PyObject* s2, Py_ssize_t offset2,
                          Py_ssize_t sub_len2) {
  if (sub_len1 != sub_len2) return {0};
  const Py_ssize_t n1 = PyObject_Length(s1);
  if (n1 < 0) return {-1};
  const Py_ssize_t n2 = PyObject_Length(s2);
  if (n2 < 0) return {-1};
  Py_ssize_t end1 = 0, end2 = 0;
  if (__builtin_add_overflow(offset1, sub_len1, &end1) || __builtin_add_overflow(offset2, sub_len2, &end2) ||
      end1 > n1 || end2 > n2)
    return {0};
  if (sub_len1 == 0) return {1};
  if (PyBytes_CheckExact(s1) && PyBytes_CheckExact(s2) && offset1 >= 0 && offset2 >= 0 && sub_len1 > 0) {
    const std::string_view a(PyBytes_AS_STRING(s1), static_cast<std::size_t>(n1));
    const std::string_view b(PyBytes_AS_STRING(s2), static_cast<std::size_t>(n2));
    return {core::PartsEqual(a, offset1, sub_len1, b, offset2, sub_len2) ? 1 : 0};
  }
  Ref a = Ref::steal(PySequence_GetSlice(s1, offset1, end1));
  Ref b = a ? Ref::steal(PySequence_GetSlice(s2, offset2, end2)) : Ref();
  return {b ? PyObject_RichCompareBool(a.get(), b.get(), Py_EQ) : -1};
}

// kConditionalPrefix + "(" + cond + ") " + info, concatenated as bytes are.
PyObject* BuildConditionalInfo(PyObject* cond, PyObject* info) {
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(cond, nullptr));
  Ref open = Ref::steal(PyBytes_FromStringAndSize("(", 1));
  Ref close = Ref::steal(PyBytes_FromStringAndSize(") ", 2));
  if (!utf8 || !open || !close) return nullptr;
  Ref out = Ref::borrow(*Variables().kConditionalPrefix);
  for (PyObject* part : {open.get(), utf8.get(), close.get(), info}) {
    out = Ref::steal(PyNumber_Add(out.get(), part));
    if (!out) return nullptr;
  }
  return out.release();
}

// The hint with every token that `mapping` maps to a str replaced by it.
// `mapping` is keyed by the token text as CStringTokenizer gives it: a str
// (an error token's text carries its "<errortoken> " prefix). The rest of
// the text, spacing included, is kept byte for byte.
PyObject* SubstituteTypeHints(PyObject* hint, kit::Typed<&PyDict_Type> mapping, kit::Opt<PyObject*>) {
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(hint, nullptr));
  if (!utf8) return nullptr;
  Ref tokenizer = Ref::steal(NewStringTokenizer(utf8.get()));
  if (!tokenizer) return nullptr;
  auto* t = reinterpret_cast<quickpath::StringTokenizerObject*>(tokenizer.get());
  const std::string_view text = utf8.get() == Py_None ? std::string_view() : kit::BytesView(utf8.get());
  std::string out;
  bool replaced = false;
  Py_ssize_t last = 0;
  while (!t->fDone) {
    Ref key = Ref::steal(quickpath::Imports::Call<&quickpath::StringTokenizerVTable::GetText>(t));
    if (!key) return nullptr;
    if (mapping.get() == Py_None) {
      kit::NoneHasNo("get");
      return nullptr;
    }
    PyObject* value = PyDict_GetItemWithError(mapping, key.get());
    if (!value && PyErr_Occurred()) return nullptr;
    if (value && value != Py_None) {
      std::string_view piece;
      if (!kit::ExpectType(value, &PyUnicode_Type) || !Utf8Of(value, piece)) return nullptr;
      out.append(text.substr(static_cast<std::size_t>(last), static_cast<std::size_t>(t->fStartPos - last)));
      out.append(piece);
      last = t->fEndPos;
      replaced = true;
    }
    if (quickpath::Imports::Call<&quickpath::StringTokenizerVTable::Next>(t) < 0) return nullptr;
  }
  if (!replaced) return textkit::gApi.AsStr(utf8.get(), nullptr);
  out.append(text.substr(static_cast<std::size_t>(last)));
  return textkit::gApi.AsStrFromPtr(out.data(), 0, static_cast<Py_ssize_t>(out.size()));
}

PyMethodDef kSpecializeFunctions[] = {
    kit::Def<"IsSpecializedScope", IsSpecializedScope, "scope_name">::Function(),
    kit::Def<"GetSpecializedClassName", GetSpecializedClassName, "scope_name">::Function(),
    kit::Def<"RemoveAllScopeNameSubscripts", RemoveAllScopeNameSubscripts, "scope_name">::Function(),
    kit::Def<"SpecializeScopeName", SpecializeScopeName, "scope_name", "specialized_scope">::Function(),
    kit::Def<"SpecializeInfoBytes", SpecializeInfoBytes, "ibytes", "specialized_scope">::Function(),
    kit::Def<"_GeUtf8SpecializationReplaceLen", PyReplaceLen, "utf8_unspecialized_ptr", "utf8_unspecialized_len",
             "utf8_specialized_ptr", "utf8_specialized_len">::Function(),
    kit::Def<"_Utf8PartsEqual", Utf8PartsEqual, "s1", "offset1", "sub_len1", "s2", "offset2", "sub_len2">::Function(),
    kit::Def<"BuildConditionalInfo", BuildConditionalInfo, "cond", "info">::Function(),
    kit::Def<"SubstituteTypeHints", SubstituteTypeHints, "hint", "mapping", "multi_tok_mapping">::Function(
        "The hint with its tokens replaced by their values in mapping, whose keys are the token texts as str."),
    kit::kEnd,
};

}  // namespace

bool AddSpecializeFunctions(PyObject* m) {
  if (PyModule_AddFunctions(m, kSpecializeFunctions) < 0) return false;
  kit::Assign(gOwnReplaceLen, PyObject_GetAttrString(m, "_GeUtf8SpecializationReplaceLen"));
  kit::Assign(gOwnPartsEqual, PyObject_GetAttrString(m, "_Utf8PartsEqual"));
  return gOwnReplaceLen && gOwnPartsEqual;
}

}  // namespace namefacts
