// The helpers the engine's resolution steps share: collaborators reached
// through the module's imports, logging through the context, standard
// output lines, and set and text handling.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

// The loc is asked of LocCache at each call and not kept here. When LocCache gives null, that null
// is the result and no lookup is made.
PyObject* BuiltinLoc(Self* self) {
  auto* memo = LocCache(self, "GetBuiltinLoc");
  return memo ? sitememo::VTableOf(memo)->GetBuiltinLoc(memo) : nullptr;
}

PyObject* TypingLoc(Self* self) {
  auto* memo = LocCache(self, "GetTypingLoc");
  return memo ? sitememo::VTableOf(memo)->GetTypingLoc(memo) : nullptr;
}

// An empty Ref from any of the three steps (import, call, attribute) is returned as it is, so
// callers must test the result before using it.
Ref AnalysisManager() {
  Ref get = kit::ImportedAttr<"singleton", "GetSingletons">(gModule);
  if (!get) return get;
  Ref registry = Ref::steal(PyObject_CallNoArgs(get.get()));
  if (!registry) return registry;
  return kit::Attr<"fAnalysisMgr">(registry.get());
}

// With logging off this succeeds before any object is built, so callers need no check of their
// own. False means a failure to build the arguments or to log.
bool Log(Ctx* ctx, const char* text, std::initializer_list<PyObject*> args) {
  if (!ctx->fLoggingEnabled) return true;
  Ref t = Ref::steal(PyUnicode_FromString(text));
  Ref a = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  if (!t || !a) return false;
  Py_ssize_t i = 0;
  // PyTuple_SET_ITEM takes over a reference, and the arguments are borrowed, so each one gets a
  // new reference first.
  for (PyObject* arg : args) PyTuple_SET_ITEM(a.get(), i++, Py_NewRef(arg));
  return reasonframe::Imports::Log(ctx, t.get(), a.get()) >= 0;
}

bool PrintLine(PyObject* text) {
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  // A process may run without a standard output; the line is then dropped and counts as printed.
  if (!out || out == Py_None) return true;
  return PyFile_WriteObject(text, out, Py_PRINT_RAW) == 0 && PyFile_WriteString("\n", out) == 0;
}

bool PrintLine(const char* prefix, PyObject* value, bool use_repr) {
  Ref text =
      Ref::steal(use_repr ? PyUnicode_FromFormat("%s%R", prefix, value) : PyUnicode_FromFormat("%s%S", prefix, value));
  return text && PrintLine(text.get());
}

// The view points into the str's own buffer, so the str must outlive it. A failed encoding gives
// an empty view, the same as an empty str; PyErr_Occurred tells them apart.
std::string_view Utf8(PyObject* str) { return kit::Utf8View(str).value_or(std::string_view()); }

std::string InferredTypingHint(std::string_view form) {
  std::string bytes(BytesView(*gNamefacts.api.kInferredTypeHintPrefix));
  bytes += BytesView(*gNamefacts.api.kTypingModuleSymbolDot);
  bytes += form;
  return bytes;
}

// The hint may come as bytes or as str, and both end up as UTF-8 at the end of `bytes`. On false
// nothing usable was appended.
bool AppendHintText(Self* self, PyObject* values, PyObject* loc, PyObject* scope_name, PyObject* ctx,
                    std::string& bytes) {
  kit::Ref hint = kit::Ref::steal(Table(self)->TypeHintForResolved(self, values, loc, scope_name, ctx));
  if (!hint) return false;
  if (PyBytes_Check(hint.get())) {
    bytes += BytesView(hint.get());
    return true;
  }
  if (!kit::ExpectType(hint.get(), &PyUnicode_Type, "str")) return false;
  bytes += Utf8(hint.get());
  return !PyErr_Occurred();
}

bool StartsWith(PyObject* text, std::string_view prefix) {
  std::string_view t;
  if (PyBytes_Check(text)) {
    t = kit::BytesView(text);
  } else if (PyUnicode_Check(text)) {
    t = Utf8(text);
  } else {
    return false;
  }
  // substr stops at the end of the text, so a text shorter than the prefix compares unequal.
  return t.substr(0, prefix.size()) == prefix;
}

bool AddAll(PyObject* set, PyObject* items) {
  return kit::ForEach(items, [&](PyObject* item) { return PySet_Add(set, item) == 0; });
}

// Takes over the caller's reference to `item`, also on failure, and lets null through, so a call's
// result can be passed in directly.
PyObject* SetOf(PyObject* item) {
  if (!item) return nullptr;
  Ref hold = Ref::steal(item);
  Ref set = Ref::steal(PySet_New(nullptr));
  if (!set || PySet_Add(set.get(), item) < 0) return nullptr;
  return set.release();
}

// Takes over `result`: it is handed on when its type fits and released when it does not. With
// `none_ok`, None passes too.
PyObject* CheckedSet(PyObject* result, bool none_ok) {
  if (!result) return nullptr;
  if (kit::ExpectType(result, &PySet_Type, none_ok)) return result;
  Py_DECREF(result);
  return nullptr;
}

PyObject* ModuleSingle(PyObject* loc) {
  return reinterpret_cast<PyObject*>(gNamefacts.api.SingleResolvedInfo(
      *gNamefacts.api.kModulePrefix, loc, *gNamefacts.api.kModuleScopeName, Py_None, nullptr));
}

}  // namespace deducer::engine
