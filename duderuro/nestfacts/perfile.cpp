// _CPerFileEntry: what the info cache keeps for one file: its time, the
// scope names the database holds, its scans-done text and the storing of
// its records into the record store and the cross-file data.
//
// Set-up seam: the class is made with its fields and its (empty) table; its
// operations are to come.
#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/perfile.h"

namespace nestfacts {
namespace {

using Self = PerFileEntryObject;
const PerFileEntryVTable kVTable{};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using EntryFields = kit::Fields<
    Self,  //
    kit::Field<"fInfoCache", &Self::fInfoCache, kRead>, kit::Field<"loc", &Self::loc, kRead>,
    kit::Field<"disk_mtime", &Self::disk_mtime, kit::kReadOnly>,
    kit::Field<"all_db_scope_names", &Self::all_db_scope_names, kRead>,
    kit::Field<"serialized_data_dict", &Self::serialized_data_dict, kRead>,
    kit::Field<"clear_db", &Self::clear_db, kit::kReadOnly>,
    kit::Field<"fDatabaseChanged", &Self::fDatabaseChanged, kit::kReadOnly>,
    kit::Field<"fScansDone", &Self::fScansDone, kit::kReadOnly>,
    kit::Field<"fScansDoneNeedsToBeWritten", &Self::fScansDoneNeedsToBeWritten, kit::kReadOnly>,
    kit::Field<"_fCrossFileData", &Self::_fCrossFileData, kRead>,
    kit::Field<"_fSerializedStore", &Self::_fSerializedStore, kRead>>;
using Entry = kit::Class<Self, EntryFields>;

}  // namespace

bool MakePerFileEntryClass(PyObject* m) {
  if (!Entry::Make(m, {.name = "duderuro.nestfacts._CPerFileEntry",
                       .flags = Py_TPFLAGS_BASETYPE,
                       .vtable = &kVTable}))
    return false;
  gPerFileEntryType = Entry::type;
  return true;
}

}  // namespace nestfacts
