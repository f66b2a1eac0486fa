// The bytes of one record written in steps until an end time, for a record
// too large to write within one idle slice: the same bytes WriteNestFacts
// gives, kept as the record's serialized data, which the store then uses.
// The record's tables are copied at the start, so the texts the writer
// views stay alive and unchanged between steps; their pairs are collected
// in steps. A table's pairs are sorted in runs, a step each, and written
// merged in key order; the finished bytes are filled in steps too. The class and
// import parts of the type equivalents' values are gathered first, in the
// dict's order, for the record's store to take.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "duderuro/nestfacts/bytes_core.h"
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::size_t kRunPairs = 16384;  // pairs sorted in one step
constexpr std::size_t kPairsPerClockRead = 2048;
constexpr std::size_t kTokensPerClockRead = 16384;
constexpr std::size_t kBytesPerClockRead = std::size_t{1} << 20;
constexpr std::size_t kSlotsPerClockRead = std::size_t{1} << 20;
constexpr const char* kCapsuleName = "duderuro.nestfacts.SteppedWrite";

// The class and import parts the last stepped write found: its record (by
// address: the bytes, held, tell it), the bytes it wrote and the pair.
// Kept until taken or the next stepped write ends.
const void* gFoundRecord = nullptr;
PyObject* gFoundData = nullptr;
PyObject* gFoundPair = nullptr;

void ForgetFound() {
  gFoundRecord = nullptr;
  Py_CLEAR(gFoundData);
  Py_CLEAR(gFoundPair);
}

// The UTF-8 bytes of a str or bytes object; false for any other object
// (the one-step write then reports it).
bool View(PyObject* s, std::string_view& out) {
  if (PyBytes_Check(s)) {
    out = kit::BytesView(s);
    return true;
  }
  if (!PyUnicode_Check(s)) return false;
  const std::optional<std::string_view> utf8 = kit::Utf8View(s);
  if (!utf8) return false;
  out = *utf8;
  return true;
}

struct Table {
  Ref copy;  // holds the texts
  std::vector<Pair> pairs;
  Py_ssize_t pos = 0;                                   // the copy's items collected so far
  int key_kind = 0;                                     // 1 for str keys, 2 for bytes keys
  std::size_t sorted = 0;                               // pairs sorted in runs so far
  std::vector<std::pair<std::size_t, std::size_t>> at;  // each run's next and end
  std::vector<std::size_t> heap;                        // the runs not yet written out
  bool started = false;
};

struct SteppedWrite {
  Ref record;
  std::string_view scope;
  Ref scope_bytes;
  Table tables[4];
  int flag = 0;
  // The table whose pairs are collected, the bytes of their texts and the
  // number of texts; false once one would be refused (the record is then
  // written in one step when stored, which reports it).
  std::size_t collecting = 0;
  std::size_t text_bytes = 0;
  std::size_t texts = 0;
  std::size_t tokens = 0;  // a bound of the tokens the texts number
  bool usable = true;
  std::size_t table = 0;
  bool begun = false;
  core::Writer writer;
  // The type equivalents' values gathered so far, and whether all of them
  // are bytes that ClassesAndImports reads.
  std::size_t gathered = 0;
  bool gather = true;
  ClassesAndImports parts;
  // The finished bytes, filled in parts: the tokens encoded so far, then
  // the body's bytes copied; then the copies let go one a step.
  Ref data;
  char* out = nullptr;
  std::size_t encoded = 0;
  std::size_t copied = 0;
  std::size_t released = 0;

  // The copy of a table, as the one-step write takes it; false when it
  // would refuse the table.
  static bool Copy(PyObject* mapping, Table& t) {
    if (mapping == Py_None) return true;
    if (!PyDict_Check(mapping)) return false;
    t.copy = Ref::steal(PyDict_Copy(mapping));
    return static_cast<bool>(t.copy);
  }

  // Collects up to `count` pairs of the table's copy, of str keys or of
  // bytes keys; false when the one-step write would refuse the table.
  bool Collect(Table& t, std::size_t count, bool* all_bytes) {
    if (!t.copy) return true;
    if (t.pos == 0) t.pairs.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(t.copy.get())));
    PyObject *key, *value;
    for (std::size_t i = 0; i < count && PyDict_Next(t.copy.get(), &t.pos, &key, &value); ++i) {
      std::string_view k, v;
      if (!View(key, k) || !View(value, v)) return false;
      if (all_bytes && !PyBytes_Check(value)) *all_bytes = false;
      const int kind = PyUnicode_Check(key) ? 1 : 2;
      if (t.key_kind && kind != t.key_kind) return false;
      t.key_kind = kind;
      t.pairs.emplace_back(k, v);
      text_bytes += k.size() + v.size();
      texts += 2;
      tokens += Tokens(k) + Tokens(v);
    }
    return true;
  }

  // A bound of the tokens Writer::Str numbers for s: one more than its
  // delimiters.
  static std::size_t Tokens(std::string_view s) {
    std::size_t n = 1;
    for (std::size_t base = 0; base < s.size(); base += 8)
      n += static_cast<std::size_t>(std::popcount(
          core::DelimiterBits(core::LoadWord(s.data() + base, std::min<std::size_t>(8, s.size() - base)))));
    return n;
  }

  // Whether every pair of the table's copy is collected.
  static bool Collected(const Table& t) {
    return !t.copy || t.pairs.size() == static_cast<std::size_t>(PyDict_GET_SIZE(t.copy.get()));
  }

  static bool ByKey(const Pair& a, const Pair& b) { return a.first < b.first; }

  // The runs by their next pair, the least first (a heap).
  struct Later {
    const Table* t;
    bool operator()(std::size_t a, std::size_t b) const {
      return ByKey(t->pairs[t->at[b].first], t->pairs[t->at[a].first]);
    }
  };

  // Steps of the table until the clock: runs sorted, then the pairs
  // written merged. 1 when the table is done, 0 when the time is up, -1
  // with an error.
  int StepTable(Table& t, double end_time) {
    while (t.sorted < t.pairs.size()) {
      const std::size_t end = std::min(t.pairs.size(), t.sorted + kRunPairs);
      std::sort(t.pairs.begin() + static_cast<std::ptrdiff_t>(t.sorted),
                t.pairs.begin() + static_cast<std::ptrdiff_t>(end), ByKey);
      t.at.emplace_back(t.sorted, end);
      t.heap.push_back(t.at.size() - 1);
      t.sorted = end;
      const int past = gQuickpath.PastTime(end_time);
      if (past) return past < 0 ? -1 : 0;
    }
    if (!t.started) {
      writer.Int(t.pairs.size());
      std::make_heap(t.heap.begin(), t.heap.end(), Later{&t});
      t.started = true;
    }
    for (std::size_t done = 0; !t.heap.empty(); ++done) {
      if (done == kPairsPerClockRead) {
        const int past = gQuickpath.PastTime(end_time);
        if (past) return past < 0 ? -1 : 0;
        done = 0;
      }
      std::pop_heap(t.heap.begin(), t.heap.end(), Later{&t});
      auto& [next, run_end] = t.at[t.heap.back()];
      const Pair& p = t.pairs[next++];
      writer.Str(p.first);
      writer.Str(p.second);
      if (next == run_end) {
        t.heap.pop_back();
      } else {
        std::push_heap(t.heap.begin(), t.heap.end(), Later{&t});
      }
    }
    return 1;
  }

  // The finished bytes filled until the clock: the token table's count and
  // tokens, then the body. 1 when full, 0 when the time is up, -1 with an
  // error.
  int StepFill(double end_time) {
    const core::TokenTable& tokens = writer.table();
    if (!data) {
      data = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(writer.FinishedSize())));
      if (!data) return -1;
      out = tokens.EncodeCount(PyBytes_AS_STRING(data.get()));
    }
    while (encoded < tokens.size()) {
      const std::size_t end = std::min(tokens.size(), encoded + kTokensPerClockRead);
      out = tokens.EncodeTokens(out, encoded, end);
      encoded = end;
      const int past = gQuickpath.PastTime(end_time);
      if (past) return past < 0 ? -1 : 0;
    }
    const std::string_view body = writer.body();
    while (copied < body.size()) {
      const std::size_t n = std::min(body.size() - copied, kBytesPerClockRead);
      std::memcpy(out + copied, body.data() + copied, n);
      copied += n;
      const int past = gQuickpath.PastTime(end_time);
      if (past) return past < 0 ? -1 : 0;
    }
    return 1;
  }

  // 1 when the bytes are written and kept on the record (or left to the
  // one-step write), 0 when the time is up, -1 with an error.
  int Step(double end_time) {
    // The pairs are collected in steps (the copies were made at the start).
    for (; usable && collecting < 4; ++collecting) {
      Table& t = tables[collecting];
      while (!Collected(t)) {
        if (!Collect(t, kPairsPerClockRead, collecting == 0 ? &gather : nullptr)) {
          usable = false;
          break;
        }
        const int past = gQuickpath.PastTime(end_time);
        if (past) return past < 0 ? -1 : 0;
      }
    }
    if (!usable) {
      // What the one-step write refuses, it refuses when the record is stored.
      if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
        PyErr_Clear();
      }
      return 1;
    }
    if (!begun) {
      // A long record's body and token table are sized before they are
      // written: each doubling of either moved or rehashed all that was
      // written so far in one step, and the table's slots are made in
      // parts. The body takes a reference at most per byte of a text and
      // one more per text, none longer than the largest token number's,
      // and grows a megabyte at a time within its room.
      const std::size_t refs = text_bytes + texts + scope.size() + 1 + std::size(core::kDelimiters);
      const std::size_t bytes =
          refs * octetpool::IntSize(2 * refs) + (std::size_t{1} << 20) + 16 * octetpool::kMaxIntBytes;
      const std::size_t count = tokens + Tokens(scope) + std::size(core::kDelimiters);
      while (!writer.ReserveInParts(bytes, count, kSlotsPerClockRead)) {
        const int past = gQuickpath.PastTime(end_time);
        if (past) return past < 0 ? -1 : 0;
      }
      writer.Str(scope);
      begun = true;
      return 0;
    }
    // Before table 0's runs are sorted: its pairs are in the dict's order.
    for (Table& t = tables[0]; gather && gathered < t.pairs.size();) {
      const std::size_t end = std::min(t.pairs.size(), gathered + kPairsPerClockRead);
      for (; gather && gathered < end; ++gathered) gather = parts.Add(t.pairs[gathered].second);
      if (PyErr_Occurred()) return -1;
      const int past = gQuickpath.PastTime(end_time);
      if (past) return past < 0 ? -1 : 0;
    }
    if (table < 4) {
      for (; table < 4; ++table) {
        Table& t = tables[table];
        if (t.pairs.empty() && !t.started) {
          writer.Int(0);
          t.started = true;
          continue;
        }
        const int done = StepTable(t, end_time);
        if (done <= 0) return done;
      }
      writer.Int(flag ? 1 : 0);
      return 0;
    }
    if (const int filled = StepFill(end_time); filled <= 0) return filled;
    // The copies that held the texts go one a step (a copy of a million
    // names takes some milliseconds to let go).
    while (released < 4) {
      Table& t = tables[released++];
      std::vector<Pair>().swap(t.pairs);
      if (!t.copy) continue;
      t.copy = Ref();
      const int past = gQuickpath.PastTime(end_time);
      if (past) return past < 0 ? -1 : 0;
    }
    NestFactsObject* r = AsNestFacts(record.get());
    if (r->_serialized_data != Py_None) return 1;
    ForgetFound();
    if (gather) {
      gFoundPair = parts.Pair();
      if (!gFoundPair) return -1;
      gFoundRecord = record.get();
      gFoundData = Py_NewRef(data.get());
    }
    kit::Assign(r->_serialized_data, data.release());
    return 1;
  }
};

void FreeCapsule(PyObject* capsule) { delete static_cast<SteppedWrite*>(PyCapsule_GetPointer(capsule, kCapsuleName)); }

}  // namespace

PyObject* NewSteppedWrite(PyObject* info_cache, PyObject* info) {
  if (!Py_IS_TYPE(info, gNestFactsType) || AsNestFacts(info)->_serialized_data != Py_None ||
      !PyObject_TypeCheck(info_cache, gInfoCacheType))
    return kit::NewNone();
  // A serializer of another class may write other bytes; one that cannot be
  // had fails when the record is stored.
  Ref hold;
  if (!InfoCacheSerializer(info_cache, hold) || !Py_IS_TYPE(hold.get(), gSerializerType)) {
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyErr_Clear();
    return kit::NewNone();
  }
  NestFactsObject* r = AsNestFacts(info);
  auto job = std::make_unique<SteppedWrite>();
  job->record = Ref::borrow(info);
  job->scope_bytes = Ref::borrow(r->scope_ibytes);
  job->flag = r->does_not_exist;
  PyObject* const tables[4] = {r->type_equivs, r->_domains, r->inst_type_equivs, r->_inst_domains};
  bool usable = View(job->scope_bytes.get(), job->scope);
  for (int i = 0; usable && i < 4; ++i) usable = SteppedWrite::Copy(tables[i], job->tables[i]);
  if (!usable) {
    // What the one-step write refuses, it refuses when the record is stored.
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyErr_Clear();
    return kit::NewNone();
  }
  PyObject* capsule = PyCapsule_New(job.get(), kCapsuleName, FreeCapsule);
  if (capsule) job.release();
  return capsule;
}

PyObject* TakeSteppedClassesAndImports(PyObject* info, PyObject* data) {
  if (!gFoundPair || gFoundRecord != info || gFoundData != data) return nullptr;
  PyObject* pair = Py_NewRef(gFoundPair);
  ForgetFound();
  return pair;
}

int SteppedWriteStep(PyObject* job, double end_time) {
  auto* write = static_cast<SteppedWrite*>(PyCapsule_GetPointer(job, kCapsuleName));
  return write ? write->Step(end_time) : -1;
}

}  // namespace nestfacts
