// nfprobe: a module built against duderuro.nestfacts's public header, as the
// modules above it are. It binds nestfacts through nestfacts::Imports and
// gives the tests what only C callers reach: the inline GetInfoBytes, the
// native table, the serializer's C-level operations (ReadNestFacts among
// them) and the layout sizes of the header.
#include <Python.h>

#include "duderuro/nestfacts/nestfacts.h"
#include "kit/kit.hpp"

namespace nfprobe {
namespace {

using kit::Ref;
using namespace nestfacts;

// Lets Python tests call parts of nestfacts that have only a C interface: inline header code,
// factories in the native table and slots of the serializer's table. Binding fills gNestfacts and
// the two type pointers, and the functions depend on all three. Records are checked by their
// argument type, whereas serializers arrive as plain objects and are checked in SerializerOps
// before their table is read. LayoutSizes reports the struct sizes as this module was compiled,
// for comparison with the real classes.
Imports gNestfacts;
PyTypeObject* gSerializerType = nullptr;
PyTypeObject* gRecordType = nullptr;  // CNestFacts, as bound

// The serializer's table; null with TypeError for another object.
const NestFactsSerializerVTable* SerializerOps(PyObject* ser) {
  // The check has to come before the cast, because reading vtab from an unrelated object would
  // take arbitrary memory for a table pointer.
  if (!kit::ExpectType(ser, gSerializerType, false, kit::Match::Subclass)) return nullptr;
  return reinterpret_cast<NestFactsSerializerObject*>(ser)->vtab;
}
// Unchecked; the callers below use it only after SerializerOps has returned a table for the same
// object.
NestFactsSerializerObject* AsSer(PyObject* o) { return reinterpret_cast<NestFactsSerializerObject*>(o); }

PyObject* ReadNestFacts(PyObject* ser, PyObject* key, double disk_mtime, bool incomplete, PyObject* data) {
  const auto* ops = SerializerOps(ser);
  // A null table means the TypeError is already pending, so returning null is enough to raise it.
  // The other serializer wrappers follow the same pattern.
  return ops ? ops->ReadNestFacts(AsSer(ser), key, disk_mtime, incomplete, data) : nullptr;
}
PyObject* WriteStr(PyObject* ser, PyObject* s) {
  const auto* ops = SerializerOps(ser);
  return ops ? ops->WriteStr(AsSer(ser), s) : nullptr;
}
Py_ssize_t GetTokenIndex(PyObject* ser, PyObject* token) {
  const auto* ops = SerializerOps(ser);
  // The result is a plain integer, so a failed type check is reported as -1 with the TypeError
  // pending, not as null.
  return ops ? ops->GetTokenIndex(AsSer(ser), token) : -1;
}
PyObject* WriteStrDict(PyObject* ser, PyObject* mapping) {
  const auto* ops = SerializerOps(ser);
  return ops ? ops->WriteStrDict(AsSer(ser), mapping) : nullptr;
}
PyObject* Clear(PyObject* ser) {
  const auto* ops = SerializerOps(ser);
  return ops ? ops->Clear(AsSer(ser)) : nullptr;
}

using Record = kit::Typed<&gRecordType, false, kit::Match::Subclass>;

PyObject* GetInfoBytesInline(Record record, PyObject* name, kit::Opt<PyObject*> dflt, kit::Opt<bool> inst) {
  // The header's inline function is compiled into this module here. An omitted default arrives as
  // None and an omitted inst as false, so the callee cannot tell omission from those values.
  return GetInfoBytes(reinterpret_cast<NestFactsObject*>(record.get()), name, dflt.or_(Py_None), inst.or_(false));
}

// The accessor lends its reference, while a function result must own one; without Py_NewRef each
// call would take a reference away from the shared object.
PyObject* EmptyFrozenset() { return Py_NewRef(gNestfacts.EmptyFrozenset()); }

PyObject* NewKey(PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                 PyObject* scanned_scope) {
  // The new reference passes to the caller as it is, and a null from a failed creation stays null
  // through the cast.
  return reinterpret_cast<PyObject*>(gNestfacts.NewKey(for_loc, for_scope, scan_name, scanned_loc, scanned_scope));
}

PyObject* MergeNestFactsSeqEntry(Record primary, PyObject* others, PyObject* insts) {
  // Only the primary record is type-checked here; the two sequences go to the operation as given.
  return gNestfacts.MergeNestFactsSeq(reinterpret_cast<NestFactsObject*>(primary.get()), others, insts);
}

// Makes a record a star-import view, as a copy for a star import is.
void SetStarView(Record record, PyObject* import_all_set) {
  // The record is changed in place, so every holder of it sees the star view from now on.
  auto* r = reinterpret_cast<NestFactsObject*>(record.get());
  r->from_import_star = true;
  // The field owns its reference, hence the Py_NewRef on an argument that is only borrowed.
  kit::Assign(r->import_all_set, Py_NewRef(import_all_set));
}

// The header's sizes of the classes' objects.
PyObject* LayoutSizes() {
  // Each "s:n" pair consumes one name and one size. Nothing checks a variadic list against its
  // format, so a class added below needs its own pair here: one pair too few drops an entry
  // silently, one too many reads past the arguments.
  return Py_BuildValue("{s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n}",  //
                       "CNestFactsKey", sizeof(NestFactsKeyObject), "CNestFacts", sizeof(NestFactsObject),
                       "CScopeDependantCache", sizeof(ScopeDependantCacheObject), "CInfoCache", sizeof(InfoCacheObject),
                       "CNestFactsSerializer", sizeof(NestFactsSerializerObject), "_CSerializedRecord",
                       sizeof(SerializedRecordObject), "_CKeyedUsageDictByLocScope", sizeof(KeyedUsageDictObject),
                       "_CSerializedRecordStore", sizeof(SerializedRecordStoreObject), "_CCrossFileData",
                       sizeof(CrossFileDataObject), "_CPerFileEntry", sizeof(PerFileEntryObject), "CInfoCacheImpl",
                       sizeof(InfoCacheImplObject));
}

// Some Python names differ from the C++ ones, for instance GetInfoBytes for GetInfoBytesInline,
// and the keyword "default" stands for dflt, as default is reserved in C++.
PyMethodDef kFunctions[] = {
    kit::Def<"ReadNestFacts", ReadNestFacts, "ser", "key", "disk_mtime", "incomplete", "data">::Function(),
    kit::Def<"WriteStr", WriteStr, "ser", "s">::Function(),
    kit::Def<"GetTokenIndex", GetTokenIndex, "ser", "token">::Function(),
    kit::Def<"WriteStrDict", WriteStrDict, "ser", "mapping">::Function(),
    kit::Def<"Clear", Clear, "ser">::Function(),
    kit::Def<"GetInfoBytes", GetInfoBytesInline, "record", "name", "default", "inst">::Function(),
    kit::Def<"EmptyFrozenset", EmptyFrozenset>::Function(),
    kit::Def<"NestFactsKey", NewKey, "for_loc", "for_scope", "scan_name", "scanned_loc", "scanned_scope">::Function(),
    kit::Def<"MergeNestFactsSeq", MergeNestFactsSeqEntry, "primary_info", "other_info_seq",
             "inst_info_seq">::Function(),
    kit::Def<"LayoutSizes", LayoutSizes>::Function(),
    kit::Def<"SetStarView", SetStarView, "record", "import_all_set">::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool Bind(kit::Binder& b) {
    if (!gNestfacts.Import(b)) return false;
    // The record type comes from the imports, but the serializer class is looked up by name, with
    // the size of the header's struct passed along. Both must be set before a wrapper checks an
    // argument.
    gRecordType = gNestfacts.nestFacts.type;
    gSerializerType = b.Class(kModuleName, "CNestFactsSerializer", sizeof(NestFactsSerializerObject));
    return gSerializerType != nullptr;
  }
  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"nfprobe", SetUp>;

}  // namespace nfprobe

// The suffix must equal the module name "nfprobe", or the import finds no entry point.
PyMODINIT_FUNC PyInit_nfprobe() { return nfprobe::ThisModule::Init(); }
