// The records of one scope decoded in steps until an end time, before
// GetNestFacts asks for them, for records too large to decode within one
// idle slice. Each large serialized record of the scope is read by a reader
// of its own, a table's pairs a part at a time; once done, the parts wait
// for ReadNestFacts of those very bytes, which takes them instead of
// decoding the bytes again. The job holds the bytes, so their identity
// names the decode for as long as it lives.
#include <memory>
#include <vector>

#include "duderuro/nestfacts/crosscalls.h"
#include "duderuro/nestfacts/infocacheimpl/infocacheimpl.h"

namespace nestfacts {
namespace {

using kit::Ref;

constexpr Py_ssize_t kSteppedReadBytes = 256 * 1024;  // smaller records decode in one step
constexpr unsigned long long kPairsPerClockRead = 2048;
constexpr const char* kCapsuleName = "duderuro.nestfacts.SteppedRead";

struct Decode {
  Ref data;
  Ref reader;
  DecodedRecordParts parts;
  int table = -1;  // the table being read; -1 before the scope bytes, 4 when done
  unsigned long long left = 0;
  bool counted = false;
  bool usable = true;  // false once taken or when the bytes do not decode

  // 1 when the record is decoded, 0 when the time is up, -1 with an error.
  int Step(double end_time) {
    if (table < 0) {
      if (octetpool::Imports::InitWithBytes(reader.get(), data.get()) < 0) return -1;
      parts.scope_ibytes = Ref::steal(octetpool::Imports::ReadTokenizedBytes(reader.get()));
      if (!parts.scope_ibytes) return -1;
      table = 0;
    }
    for (; table < 4; ++table, counted = false) {
      if (!counted) {
        const long long count = octetpool::Imports::ReadDictCount(reader.get());
        if (count < 0) return -1;
        left = static_cast<unsigned long long>(count);
        // The first table is the record's own dict; an empty one of the others is None.
        parts.tables[table] = table == 0 || count > 0 ? Ref::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(count)))
                                                      : Ref::borrow(Py_None);
        if (!parts.tables[table]) return -1;
        counted = true;
      }
      while (left > 0) {
        const unsigned long long part = std::min(left, kPairsPerClockRead);
        if (octetpool::Imports::ReadDictPairs(reader.get(), parts.tables[table].get(), part, 1) < 0) return -1;
        left -= part;
        const int past = left > 0 ? gQuickpath.PastTime(end_time) : 0;
        if (past) return past < 0 ? -1 : 0;
      }
    }
    const unsigned long long flag = octetpool::Imports::ReadInt(reader.get());
    if (flag == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return -1;
    parts.does_not_exist = flag != 0;
    reader = Ref();
    return 1;
  }

  bool Done() const { return usable && table == 4 && !reader; }
};

struct SteppedRead {
  std::vector<std::unique_ptr<Decode>> decodes;
  std::size_t next = 0;
};

// The jobs alive, which ReadNestFacts looks in.
std::vector<SteppedRead*>& Jobs() {
  static std::vector<SteppedRead*>& jobs = *new std::vector<SteppedRead*>();
  return jobs;
}

void FreeCapsule(PyObject* capsule) {
  auto* read = static_cast<SteppedRead*>(PyCapsule_GetPointer(capsule, kCapsuleName));
  if (!read) return;
  std::erase(Jobs(), read);
  delete read;
}

// The serialized records of the scope that memory holds and whose bytes
// are worth reading in steps: large, and not decoded yet.
bool CollectDecodes(ic::Self* self, PyObject* loc, PyObject* scope, SteppedRead& read) {
  using namespace ic;
  Ref entry = GetPerFile(self, loc, true);
  if (!entry || !AsEntry(entry.get())) return false;
  // The database's records of the scope are read first, as GetNestFacts would read them.
  const int needed = StoreVT(self)->GetDatabaseReadNeeded(Store(self), loc, scope);
  if (needed < 0) return false;
  if (needed) {
    Ref names = Ref::steal(PyList_New(1));
    if (!names) return false;
    PyList_SET_ITEM(names.get(), 0, Py_NewRef(scope));
    if (!Done(StoreVT(self)->ReadRecordsFromDb(Store(self), entry.get(), names.get()))) return false;
  }
  Ref current = cross::GetInfoDictForScope(self->_fCrossFileData, loc, scope);
  Ref records = current ? Ref::steal(StoreVT(self)->GetRecordsForScope(Store(self), loc, scope, true)) : Ref();
  if (!records) return false;
  return kit::ForEach(records.get(), [&](PyObject* r) {
    if (!kit::ExpectType(r, gSerializedRecordType, "_CSerializedRecord")) return false;
    auto* rec = reinterpret_cast<SerializedRecordObject*>(r);
    if (!PyBytes_CheckExact(rec->serialized_data) || PyBytes_GET_SIZE(rec->serialized_data) < kSteppedReadBytes)
      return true;
    if (current.get() != Py_None) {
      const int in = PyDict_Contains(current.get(), rec->key);
      if (in != 0) return in > 0;
    }
    auto decode = std::make_unique<Decode>();
    decode->data = Ref::borrow(rec->serialized_data);
    decode->reader = Ref::steal(gOctetpool.NewReader());
    if (!decode->reader) return false;
    read.decodes.push_back(std::move(decode));
    return true;
  });
}

}  // namespace

PyObject* NewSteppedRead(PyObject* info_cache, PyObject* loc, PyObject* scope) {
  // Another class of cache or of serializer may read its own way.
  if (!PyObject_TypeCheck(info_cache, gInfoCacheImplType)) return kit::NewNone();
  auto* self = reinterpret_cast<ic::Self*>(info_cache);
  if (!ic::Ready(self)) return nullptr;
  PyObject* ser = self->fInfoSerializer;
  if (!Py_IS_TYPE(ser, gSerializerType) || !PyUnicode_Check(scope)) return kit::NewNone();
  Ref keep_cache = Ref::borrow(info_cache);
  auto read = std::make_unique<SteppedRead>();
  if (!CollectDecodes(self, loc, scope, *read)) return nullptr;
  if (read->decodes.empty()) return kit::NewNone();
  PyObject* capsule = PyCapsule_New(read.get(), kCapsuleName, FreeCapsule);
  if (!capsule) return nullptr;
  Jobs().push_back(read.release());
  return capsule;
}

int SteppedReadStep(PyObject* job, double end_time) {
  auto* read = static_cast<SteppedRead*>(PyCapsule_GetPointer(job, kCapsuleName));
  if (!read) return -1;
  for (; read->next < read->decodes.size(); ++read->next) {
    Decode& d = *read->decodes[read->next];
    const int done = d.Step(end_time);
    if (done == 0) return 0;
    if (done < 0) {
      // Bytes that do not decode are left to the one-step read, which answers for them.
      if (!PyErr_ExceptionMatches(PyExc_ValueError)) return -1;
      PyErr_Clear();
      d.usable = false;
      d.reader = Ref();
      d.parts = DecodedRecordParts{};
    }
  }
  return 1;
}

bool TakeDecodedRecord(PyObject* data, DecodedRecordParts& parts) {
  for (SteppedRead* read : Jobs()) {
    for (auto& d : read->decodes) {
      if (d->data.get() != data || !d->Done()) continue;
      parts = std::move(d->parts);
      d->usable = false;
      return true;
    }
  }
  return false;
}

}  // namespace nestfacts
