// The import namespace seen from one file: the file a module name denotes
// (asked of the analysis factory once per name and importing file), and
// what a dotted import name resolves to.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

const namefacts::Api& NF() { return gNamefacts.api; }

// The factory's first location for the name, or None.
PyObject* AskFactory(Self* self, PyObject* mod_name, PyObject* from_loc) {
  // A null return means a Python error is set, while None is a valid answer meaning the factory
  // knows no such module. The caller relies on that difference, because it caches None but passes
  // null on.
  Ref mgr = AnalysisManager();
  Ref factory = mgr ? kit::Attr<"fAnalysisFactory">(mgr.get()) : Ref();
  if (!factory) return nullptr;
  // These two values stand when there is no importing file: no parent directory, and not a stub.
  // With a file, both are replaced below before the factory is asked.
  Ref parent_dir = Ref::borrow(Py_None);
  Ref is_pyi = Ref::borrow(Py_False);
  if (from_loc != Py_None) {
    parent_dir = kit::CallMethod<"GetParentDir">(from_loc, Py_True);
    auto* memo = parent_dir ? LocCache(self, "IsPyiLocation") : nullptr;
    if (!memo) return nullptr;
    // The answer has three states: negative is an error, zero is no, and anything else is yes. It
    // has to be tested for an error before it becomes a Python bool, or a failure would read as
    // True.
    const int pyi = sitememo::VTableOf(memo)->IsPyiLocation(memo, from_loc);
    if (pyi < 0) return nullptr;
    is_pyi = Ref::borrow(pyi ? Py_True : Py_False);
  }
  Ref locs = kit::CallMethod<"GetAllLocsForName">(factory.get(), mod_name, parent_dir.get(), Py_False, is_pyi.get());
  if (!locs) return nullptr;
  const Py_ssize_t n = PyObject_Length(locs.get());
  if (n < 0) return nullptr;
  // An empty list is a normal miss, and it has to be caught here because taking item 0 of it would
  // raise IndexError.
  if (n == 0) Py_RETURN_NONE;
  return PySequence_GetItem(locs.get(), 0);
}

// The module and attribute names of a dotted name (the attribute keeps its
// leading dot; none without one).
bool CutName(PyObject* name, bool last_is_attrib, Ref& mod_name, Ref& attr_name) {
  mod_name = Ref::borrow(name);
  attr_name = Ref();
  if (!last_is_attrib) return true;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
  // The search runs backwards from the end, so it finds the last dot. A result of -2 is an error
  // and -1 means no dot, in which case the whole name stays the module name and attr_name stays
  // empty.
  const Py_ssize_t dot = PyUnicode_FindChar(name, '.', 0, n, -1);
  if (dot == -2) return false;
  if (dot < 0) return true;
  // Leading dots belong to the module name, so the final dot is kept in it only when nothing but
  // dots comes before. "a.b.c" has its last dot at 3 and gives "a.b" and ".c"; "..x" has it at 1
  // and gives ".." and ".x", so the dot at 1 appears in both parts.
  const int all_dots = NF().AllDotsInSlice(name, 0, dot + 1);
  if (all_dots < 0 || all_dots == -2) return false;
  mod_name = Ref::steal(PyUnicode_Substring(name, 0, all_dots ? dot + 1 : dot));
  attr_name = Ref::steal(PyUnicode_Substring(name, dot, n));
  return mod_name && attr_name;
}

// Inside a package's __init__ file, "." is that very file.
bool PackageItself(Self* self, PyObject* loc, PyObject* mod_name, Ref& mod_loc) {
  // Nothing needs doing for a name other than "." or when the location is already the importing
  // file. True means no error occurred, not that mod_loc was changed.
  if (PyUnicode_CompareWithASCIIString(mod_name, ".") != 0 || mod_loc.get() == loc) return true;
  auto* memo = LocCache(self, "IsInitFile");
  if (!memo) return false;
  const int loc_init = sitememo::VTableOf(memo)->IsInitFile(memo, loc);
  // Zero means the importing file is no __init__ file, so mod_loc stands; a negative value is an
  // error and gives false.
  if (loc_init <= 0) return loc_init == 0;
  const int mod_init = sitememo::VTableOf(memo)->IsInitFile(memo, mod_loc.get());
  if (mod_init < 0) return false;
  // The importing __init__ file takes over only when the factory's answer is not an __init__ file
  // itself.
  if (!mod_init) mod_loc = Ref::borrow(loc);
  return true;
}

// The attribute of a module; a package __init__ resolving its own submodule
// looks the name up as a module instead of recursing. `own_init`: the
// import is `from . import name` in that very __init__ file, where the
// runtime imports the submodule (the package has no such attribute yet at
// the import line), so a submodule is the answer whether or not the lookup
// would recurse.
PyObject* ResolveAttribute(Self* self, PyObject* mod_loc, PyObject* attr_name, bool own_init, Ctx* ctx) {
  PyObject* ctx_obj = reinterpret_cast<PyObject*>(ctx);
  // The term pairs the module's own scope with the attribute name, leading dot included. It serves
  // both as the key of the recursion test and as what is finally resolved.
  Ref term = Ref::steal(
      reinterpret_cast<PyObject*>(NF().FullyScopedName(mod_loc, *NF().kModuleScopeName, attr_name, nullptr)));
  if (!term) return nullptr;
  if (own_init) {
    const CtxArg opt{1, {ctx_obj}};
    // The attribute name keeps its dot, so ".x" is itself a relative module name and can be looked
    // up with the package's __init__ file as the importing file.
    Ref sub = Ref::steal(Table(self)->GetLocForNameInImportNamespace(self, attr_name, mod_loc, &opt));
    if (!sub) return nullptr;
    // A miss, or an answer that is the package file itself, is no submodule, so control falls
    // through to the ordinary attribute lookup.
    if (sub.get() != Py_None && sub.get() != mod_loc) return SetOf(NF().CreateSingleResolvedForModule(sub.get()));
  }
  const int recursing = PySequence_Contains(ctx->fTermsLookedFor, term.get());
  if (recursing < 0) return nullptr;
  // The term is already among those being looked for, so resolving it again would go round in a
  // circle. The module lookup replaces it only if the file has implicit import pairs; otherwise
  // ResolveTerm still runs.
  if (recursing) {
    auto* memo = LocCache(self, "GetImplicitImportPairs");
    Ref pairs = memo ? Ref::steal(sitememo::VTableOf(memo)->GetImplicitImportPairs(memo, mod_loc)) : Ref();
    const int has_pairs = pairs ? PyObject_IsTrue(pairs.get()) : -1;
    if (has_pairs < 0) return nullptr;
    if (has_pairs) {
      if (!Log(ctx, "Using get loc on attrib_name in __init__ when recursing")) return nullptr;
      const CtxArg opt{1, {ctx_obj}};
      Ref sub = Ref::steal(Table(self)->GetLocForNameInImportNamespace(self, attr_name, mod_loc, &opt));
      if (!sub) return nullptr;
      // Unlike the own_init case, a miss here ends with an empty set, since falling through would
      // resume the recursion.
      if (sub.get() == Py_None) return PySet_New(nullptr);
      return SetOf(NF().CreateSingleResolvedForModule(sub.get()));
    }
  }
  return ResolveTerm(self, term.get(), ctx_obj);
}

}  // namespace

PyObject* GetLocForNameInImportNamespace(DeducerObject* base, PyObject* mod_name, PyObject* from_loc,
                                         const CtxArg* opt) {
  Self* self = Engine(base);
  // The context is optional and is used here only for logging, so it has no part in the cache key.
  PyObject* ctx_obj = kit::OptionalOr<0>(opt, Py_None);
  Ctx* ctx = ctx_obj != Py_None ? RequireContext(ctx_obj, "Log") : nullptr;
  if (ctx_obj != Py_None && !ctx) return nullptr;
  if (ctx && !Log(ctx, "Getting loc for mod name: %s from_loc=%r", {mod_name, from_loc})) return nullptr;
  if (!kit::ExpectType(self->_fPrimaryLocForImportName, &PyDict_Type, false)) return nullptr;
  // The importing file is part of the key because a relative name such as "." denotes different
  // modules from different files.
  Ref key = Ref::steal(PyTuple_Pack(2, mod_name, from_loc));
  if (!key) return nullptr;
  // This returns a borrowed reference, hence the new one taken on return. Null can mean either a
  // missing key or an error, such as an unhashable key, so the error state is checked before the
  // factory is asked.
  PyObject* known = PyDict_GetItemWithError(self->_fPrimaryLocForImportName, key.get());
  if (known) {
    if (ctx && !Log(ctx, "Returning cached loc: %r", {known})) return nullptr;
    return Py_NewRef(known);
  }
  if (PyErr_Occurred()) return nullptr;
  Ref found = Ref::steal(AskFactory(self, mod_name, from_loc));
  // None is stored too, so a name that was not found is not asked for again from the same file.
  if (!found || PyDict_SetItem(self->_fPrimaryLocForImportName, key.get(), found.get()) < 0) return nullptr;
  if (ctx && !Log(ctx, "Returning loc: %r", {found.get()})) return nullptr;
  return found.release();
}

PyObject* ResolveInImportNamespace(Self* self, PyObject* loc, PyObject* dotted_name, bool last_is_attrib,
                                   const CtxArg* opt) {
  PyObject* ctx_obj = kit::OptionalOr<0>(opt, Py_None);
  // Declared at function scope so that whatever ContextOrNew puts in it stays alive as long as ctx
  // is used below.
  Ref ctx_hold;
  ctx_obj = ContextOrNew(self, ctx_obj, ctx_hold);
  Ctx* ctx = ctx_obj ? RequireContext(ctx_obj, "Log") : nullptr;
  if (!ctx) return nullptr;
  // CutName reads the length with an unchecked macro, so the name must be a real str before it
  // gets there.
  Ref name = Ref::steal(textkit::gApi.AsStr(dotted_name, nullptr));
  if (!name || !kit::ExpectType(name.get(), &PyUnicode_Type, false)) return nullptr;
  if (!Log(ctx, "Resolving import name: %s in %r", {name.get(), loc})) return nullptr;
  Ref mod_name, attr_name;
  if (!CutName(name.get(), last_is_attrib, mod_name, attr_name)) return nullptr;
  const CtxArg with_ctx{1, {ctx_obj}};
  Ref mod_loc = Ref::steal(Table(self)->GetLocForNameInImportNamespace(self, mod_name.get(), loc, &with_ctx));
  if (!mod_loc) return nullptr;
  // An unknown module is an ordinary outcome: the result is an empty set, with no error raised.
  if (mod_loc.get() == Py_None) {
    if (!Log(ctx, "No primary loc for: %s", {mod_name.get()}) || !Log(ctx, "Returning import resolved: set()"))
      return nullptr;
    return PySet_New(nullptr);
  }
  // This must come before the steps below, because it may replace mod_loc. The scope recorded as
  // seen and the identity test for own_init both depend on the final location.
  if (!PackageItself(self, loc, mod_name.get(), mod_loc)) return nullptr;
  if (reasonframe::Imports::AddScopeSeen(ctx, mod_loc.get(), *NF().kModuleScopeName) < 0) return nullptr;
  bool own_init = false;
  // For ".x" in a package's __init__ file, the cut gives "." and ".x" and mod_loc is loc, so
  // own_init can be set. An import that spells out the package name does not qualify even if it
  // leads to the same file.
  if (attr_name && mod_loc.get() == loc && PyUnicode_CompareWithASCIIString(mod_name.get(), ".") == 0) {
    auto* memo = LocCache(self, "IsInitFile");
    const int init = memo ? sitememo::VTableOf(memo)->IsInitFile(memo, loc) : -1;
    if (init < 0) return nullptr;
    own_init = init == 1;
  }
  // Without an attribute the answer is a set holding just the module itself.
  Ref answer = Ref::steal(attr_name ? ResolveAttribute(self, mod_loc.get(), attr_name.get(), own_init, ctx)
                                    : SetOf(ModuleSingle(mod_loc.get())));
  if (!answer || !Log(ctx, "Returning import resolved: %s", {answer.get()})) return nullptr;
  return answer.release();
}

}  // namespace deducer::engine
