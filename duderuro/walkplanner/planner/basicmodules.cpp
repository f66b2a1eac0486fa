// Whole files queued without a request for a scope: the basic modules once
// (builtins, typing, sys, types, collections) before everything else, and
// the files of a collection whose probable content type the analysis takes.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

using Self = Planner;

// Appends the locations of `found` to locs when it is a true value.
bool ExtendIfAny(PyObject* locs, PyObject* found) {
  // The truth test gives -1 on an error, 0 for None or an empty list and 1 otherwise. Hence 0
  // returns true with locs unchanged, while -1 returns false with the error set.
  const int any = PyObject_IsTrue(found);
  if (any <= 0) return any == 0;
  Ref done = kit::CallMethod<"extend">(locs, found);
  return static_cast<bool>(done);
}

Ref LocsForName(PyObject* factory, PyObject* name) {
  return kit::CallMethod<"GetAllLocsForName">(factory, name, Py_None, Py_False);
}

}  // namespace

PyObject* QueueBasicModules(Self* self) {
  if (self->fAllBasicModuleQueued) return kit::NewNone();
  Ref factory = kit::Attr<"fAnalysisFactory">(self->fAnaMgr);
  Ref builtins = factory ? kit::CallMethod<"FindBuiltinMod">(factory.get()) : Ref();
  if (!builtins) return nullptr;
  // No builtins module was found: the flag stays unset, so a later call tries again.
  if (builtins.get() == Py_None) return kit::NewNone();
  Ref name = kit::Attr<"fLocalName">(builtins.get());
  Ref locs = name ? Ref::steal(PyList_New(0)) : Ref();
  Ref builtin_locs = locs ? LocsForName(factory.get(), name.get()) : Ref();
  // This result is extended without a truth test, so it has to be iterable even when there is
  // nothing in it.
  if (!builtin_locs || !kit::CallMethod<"extend">(locs.get(), builtin_locs.get())) return nullptr;
  Ref typing = kit::CallMethod<"GetTypingLocations">(factory.get());
  if (!typing || !ExtendIfAny(locs.get(), typing.get())) return nullptr;
  for (const char* basic : {"sys", "types", "collections"}) {
    Ref basic_name = Ref::steal(PyUnicode_FromString(basic));
    Ref found = basic_name ? LocsForName(factory.get(), basic_name.get()) : Ref();
    if (!found || !ExtendIfAny(locs.get(), found.get())) return nullptr;
  }
  Ref pairs = WholeFilePairs(locs.get());
  if (!pairs || !QueueWholeFiles(self, pairs.get(), gGlobals.priorities[kTypingModulePriority])) return nullptr;
  // Set only once queueing has succeeded, so a failure at any earlier step leaves the work to be
  // repeated by the next call.
  self->fAllBasicModuleQueued = true;
  return kit::NewNone();
}

// Collects the locations as dict keys, has their types looked up in one call and queues those with
// an analyzable type. Keys drop duplicates and keep first-seen order: a, b, a becomes a, b.
// Locations must therefore be hashable.
PyObject* AddParseablesToQueue(Self* self, PyObject* loc_seq, const OneOpt* priority) {
  Ref mime_by_loc = Ref::steal(PyDict_New());
  if (!mime_by_loc ||
      !kit::ForEach(loc_seq, [&](PyObject* loc) { return PyDict_SetItem(mime_by_loc.get(), loc, Py_None) == 0; }))
    return nullptr;
  PyObject* singleton = ModuleGlobal("singleton");
  Ref registry = singleton ? kit::CallMethod<"GetSingletons">(singleton) : Ref();
  Ref attribs = registry ? kit::Attr<"fFileAttribMgr">(registry.get()) : Ref();
  // The call's own result is not used; the types are read back from the dict passed in.
  if (!attribs || !kit::CallMethod<"GetMultipleProbableMimeTypes">(attribs.get(), mime_by_loc.get())) return nullptr;
  Ref locs = Ref::steal(PyList_New(0));
  if (!locs) return nullptr;
  PyObject *loc, *mime_type;
  Py_ssize_t pos = 0;
  // PyDict_Next lends its references and needs the dict to keep its size, so the loop only reads
  // it and appends to a separate list.
  while (PyDict_Next(mime_by_loc.get(), &pos, &loc, &mime_type)) {
    PyObject* mime = ModuleGlobal("mime");
    Ref analyzable = mime ? kit::Attr<"kAnalyzableMimeTypes">(mime) : Ref();
    const int takes = analyzable ? PySequence_Contains(analyzable.get(), mime_type) : -1;
    // A failed lookup of mime or its type set also arrives here as -1, so one test covers every
    // error of the round.
    if (takes < 0 || (takes && PyList_Append(locs.get(), loc) < 0)) return nullptr;
  }
  if (PyList_GET_SIZE(locs.get()) == 0) return kit::NewNone();
  Ref pairs = WholeFilePairs(locs.get());
  // Background priority applies when the caller gives none.
  PyObject* chosen = kit::OptionalOr<0>(priority, gGlobals.priorities[kBackgroundPriority]);
  return pairs && QueueWholeFiles(self, pairs.get(), chosen) ? kit::NewNone() : nullptr;
}

}  // namespace walkplanner
