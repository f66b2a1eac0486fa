// The module's tables, built once while the module loads: the operator
// method terms, the basic and typing type names, the kind filters and the
// constant tuples the engine's operations share.
#include "duderuro/deducer/filters.h"
#include "duderuro/deducer/internal.h"
#include "duderuro/deducer/optables_core.h"

namespace deducer {
namespace {

using kit::Ref;

PyObject* Str(std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// A dict of the pairs, keys to values.
template <std::size_t N>
PyObject* NewDict(const TextPair (&pairs)[N]) {
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (const TextPair& p : pairs) {
    Ref k = Ref::steal(Str(p.key));
    Ref v = Ref::steal(Str(p.value));
    if (!k || !v || PyDict_SetItem(d.get(), k.get(), v.get()) < 0) return nullptr;
  }
  return d.release();
}

// The inverse of a dict of str: every key and value swapped.
PyObject* Inverse(PyObject* dict) {
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value))
    if (PyDict_SetItem(d.get(), value, key) < 0) return nullptr;
  return d.release();
}

PyObject* NewBasicTypeNames() {
  Ref s = Ref::steal(PySet_New(nullptr));
  if (!s) return nullptr;
  for (std::string_view name : kBasicTypeNameList) {
    Ref n = Ref::steal(Str(name));
    if (!n || PySet_Add(s.get(), n.get()) < 0) return nullptr;
  }
  return s.release();
}

// Stores a new reference in `slot`, false when it is null.
bool Keep(PyObject*& slot, PyObject* made) {
  if (!made) return false;
  kit::Assign(slot, made);
  return true;
}

}  // namespace

bool MakeTypeNameTables() {
  return Keep(gTables.basicTypeNames, NewBasicTypeNames()) &&
         Keep(gTables.builtinToTypingDict, NewDict(kBuiltinToTyping)) &&
         Keep(gTables.typingToBuiltinDict, Inverse(gTables.builtinToTypingDict));
}

bool MakeEngineTables() {
  return Keep(gTables.slotForBinaryOpStr, NewDict(kBinaryOpSlots)) &&
         Keep(gTables.slotForUnaryOpStr, NewDict(kUnaryOpSlots)) &&
         Keep(gTables.defInfoOnly, NewKindFilter(gNamefacts, kDefInfoOnlyPrefixes)) &&
         Keep(gTables.classOrDefInfoOnly, NewKindFilter(gNamefacts, kClassOrDefInfoOnlyPrefixes)) &&
         Keep(gTables.filterForResolveInfoBytes, NewKindFilter(gNamefacts, kFilterForResolveInfoBytesPrefixes)) &&
         Keep(gTables.typeHintOnly, NewKindFilter(gNamefacts, kTypeHintOnlyPrefixes)) &&
         Keep(gTables.growingOnly, NewKindFilter(gNamefacts, kGrowingOnlyPrefixes)) &&
         Keep(gTables.notFoundEntry, Py_BuildValue("(OOy)", Py_None, Py_None, "")) &&
         Keep(gTables.noScopeTriple, Py_BuildValue("(OOO)", Py_None, Py_None, Py_None)) &&
         Keep(gTables.genericOrProtocol, Py_BuildValue("(ss)", "Generic", "Protocol")) &&
         Keep(gTables.unionOrOptional, Py_BuildValue("(ss)", "Union", "Optional")) &&
         Keep(gTables.constructorTerms, Py_BuildValue("(ss)", ".__init__", ".__new__")) &&
         Keep(gTables.unparsedLeaders, Py_BuildValue("(ss)", ".", ":")) &&
         Keep(gTables.resolvedCacheArgs, Py_BuildValue("(si)", "_fResolvedCache", 40000)) &&
         Keep(gTables.instanceScopeListCacheArgs, Py_BuildValue("(si)", "_fInstanceScopeListCache", 40000)) &&
         Keep(gTables.evaluationCacheArgs, Py_BuildValue("(si)", "CSimpleConditionEvaluator._fEvaluationCache", 2000));
}

}  // namespace deducer
