// _CSerializedRecord and _SerializedRecord: a record as bytes, for the store
// and the analysis database.
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Self = SerializedRecordObject;
using VT = SerializedRecordVTable;

VT gVTable{};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using RecordFields = kit::Fields<Self,  //
                                 kit::Field<"key", &Self::key, kRead>,
                                 kit::Field<"serialized_data", &Self::serialized_data, kRead>,
                                 kit::Field<"class_ibytes", &Self::class_ibytes, kRead>,
                                 kit::Field<"import_ibytes", &Self::import_ibytes, kRead>,
                                 kit::Field<"scopes_seen", &Self::scopes_seen, kRead>,
                                 kit::Field<"incomplete", &Self::incomplete, kit::kReadOnly>,
                                 kit::Field<"to_write", &Self::to_write, kit::kReadOnly>,
                                 kit::Field<"disk_mtime", &Self::disk_mtime, kit::kReadOnly>>;
using Record = kit::Class<Self, RecordFields>;

}  // namespace

bool MakeSerializedRecordClass(PyObject* m) {
  if (!Record::Make(m, {.name = "duderuro.nestfacts._CSerializedRecord", .vtable = &gVTable})) return false;
  gSerializedRecordType = Record::type;
  return true;
}

bool AddRecordFunctions(PyObject*) { return true; }

}  // namespace nestfacts
