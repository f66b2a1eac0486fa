/*
 * Checks the computed field offsets of the interpreter's records for each Python version and data
 * model. make_table lays out one record and answers by field name, while compute_offsets collects
 * the offsets the tracer uses and leaves -1 where a version lacks the field. Known 32-bit Windows
 * values are tested first, then which fields exist in which version. The last test compares the
 * native layout with a text dump keyed by version, record tag and field name.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "tracer/layout.h"

namespace tsteptrap {
namespace {

// Tests vary only the major and minor numbers, the other two parts stay fixed.
Version V(int major, int minor) { return Version{major, minor, 0, 1013}; }

// The classic 32-bit Windows values.
TEST(OffsetTables, Win32FrameOf37To39) {
  for (int minor : {7, 8, 9}) {
    FieldTable t = make_table(Struct::kFrame, V(3, minor), kWin32Model, 4);
    // The variable-size object head comes first: reference count at 0, type at 4, item count at 8,
    // which puts f_back at 12.
    EXPECT_EQ(t.offset_of("f_back"), 12) << minor;
    EXPECT_EQ(t.offset_of("f_code"), 16) << minor;
    EXPECT_EQ(t.offset_of("f_trace"), 40) << minor;
    EXPECT_EQ(t.offset_of("f_gen"), 48) << minor;
    EXPECT_EQ(t.offset_of("f_lineno"), 56) << minor;
  }
}

TEST(OffsetTables, Win32CallFrameRecord) {
  struct Case {
    int minor, expected;
  };
  // The field moves from 4 to 0 in 3.12 and is -1 on either side of 3.10 to 3.12. In 3.13 the
  // thread state is checked for current_frame directly, in the last test.
  for (auto c : {Case{10, 4}, Case{11, 4}, Case{12, 0}, Case{13, -1}, Case{9, -1}}) {
    Offsets o = compute_offsets(V(3, c.minor), kWin32Model, false, nullptr);
    EXPECT_EQ(o.cframe_current_frame, c.expected) << c.minor;
  }
}

TEST(OffsetTables, ObjectHeadAndTraceRefs) {
  Offsets plain = compute_offsets(V(3, 9), kWin32Model, false, nullptr);
  EXPECT_EQ(plain.ob_refcnt, 0);
  EXPECT_EQ(plain.ob_type, 4);
  Offsets refs = compute_offsets(V(3, 9), kWin32Model, true, nullptr);
  // Trace references put two pointers before the count, 2 * 4 = 8 bytes, and everything after them
  // moves by the same amount.
  EXPECT_EQ(refs.ob_refcnt, 8);
  EXPECT_EQ(refs.ob_type, 12);
  // The frame head grows with it.
  EXPECT_EQ(refs.f_back, plain.f_back + 8);
  Offsets native = compute_offsets(V(3, 9), native_model(), false, nullptr);
  // The count takes up one pointer's width on this machine too, so the type follows right after
  // it.
  EXPECT_EQ(native.ob_type, static_cast<int>(sizeof(void*)));
}

TEST(OffsetTables, FieldsByVersion) {
  struct Case {
    int major, minor;
    // Each flag says whether the offset must be present (0 or more) or absent (negative) in that
    // version.
    bool frame_fields, use_tracing, what_event, ts_frame, ts_cframe, f_stacktop, f_state, eval_frame;
  };
  const Case cases[] = {
      {2, 6, true, true, false, true, false, true, false, false},
      {2, 7, true, true, false, true, false, true, false, false},
      {3, 0, true, true, false, true, false, true, false, false},
      {3, 3, true, true, false, true, false, true, false, false},
      {3, 5, true, true, false, true, false, true, false, false},
      {3, 6, true, true, false, true, false, true, false, true},
      {3, 7, true, true, false, true, false, true, false, true},
      {3, 8, true, true, false, true, false, true, false, true},
      {3, 9, true, true, false, true, false, true, false, false},
      {3, 10, true, false, false, true, false, false, true, false},
      {3, 11, false, false, false, false, true, false, false, false},
      {3, 12, false, false, true, false, true, false, false, false},
      {3, 13, false, false, true, false, true, false, false, false},
      {3, 14, false, false, true, false, true, false, false, false},
  };
  // Which fields exist must not depend on the pointer size, so both models run through the same
  // cases.
  for (const DataModel& m : {kWin32Model, native_model()}) {
    for (const auto& c : cases) {
      std::vector<std::string> report;
      Offsets o = compute_offsets(V(c.major, c.minor), m, false, &report);
      std::string tag = std::to_string(c.major) + "." + std::to_string(c.minor) + " ptr " + std::to_string(m.ptr);
      EXPECT_TRUE(report.empty()) << tag << ": " << (report.empty() ? "" : report[0]);
      for (int off : {o.f_lineno, o.f_code, o.f_builtins, o.f_iblock, o.f_locals, o.f_globals, o.f_back})
        EXPECT_EQ(off >= 0, c.frame_fields) << tag;
      EXPECT_GE(o.f_trace, 0) << tag;  // every version: the local trace is read on each line event
      // The frame object has either the classic fields, up to 3.10, or from 3.11 on a pointer to a
      // separate frame record, never both.
      EXPECT_EQ(o.f_frame >= 0, !c.frame_fields) << tag;
      for (int off : {o.iframe_f_code, o.iframe_prev_instr, o.co_code_adaptive})
        EXPECT_EQ(off >= 0, c.major == 3 && c.minor == 12) << tag;
      EXPECT_EQ(o.ts_use_tracing >= 0, c.use_tracing) << tag;
      EXPECT_EQ(o.ts_what_event >= 0, c.what_event) << tag;
      EXPECT_EQ(o.ts_frame >= 0, c.ts_frame) << tag;
      EXPECT_EQ(o.ts_cframe >= 0, c.ts_cframe) << tag;
      EXPECT_EQ(o.f_stacktop >= 0, c.f_stacktop) << tag;
      EXPECT_EQ(o.f_state >= 0, c.f_state) << tag;
      EXPECT_EQ(o.interp_eval_frame >= 0, c.eval_frame) << tag;
      for (int off : {o.ts_next, o.ts_interp, o.ts_c_tracefunc, o.ts_c_traceobj, o.ts_tracing, o.ts_thread_id})
        EXPECT_GE(off, 0) << tag;
    }
  }
}

TEST(OffsetTables, UnknownVersionReportsAndSetsNoThreadState) {
  std::vector<std::string> report;
  Offsets o = compute_offsets(V(3, 15), kWin32Model, false, &report);
  // A version outside the tables gives one message and leaves the thread state offsets at -1, so
  // callers must test an offset before using it.
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0], "Cannot find tstate fields for this python version");
  EXPECT_EQ(o.ts_thread_id, -1);
  EXPECT_EQ(o.ts_next, -1);
}

TEST(OffsetTables, RunTimeSizesAndTotals) {
  FieldTable t = make_table(Struct::kInterp, V(3, 7), kWin32Model, 4);
  EXPECT_EQ(t.offset_of("eval_frame"), -1);  // sizes of the embedded records still unknown
  // Fields in front of the embedded records have their offsets already, since an unknown size
  // affects only what comes after it.
  EXPECT_EQ(t.offset_of("codecs_initialized"), 72);
  // The result is 0 when the size was set and -1 for a name the table does not have.
  EXPECT_EQ(t.set_field_size("no_such_field", 4), -1);
  EXPECT_EQ(t.set_field_size("core_config", 8), 0);
  EXPECT_EQ(t.set_field_size("config", 8), 0);
  // core_config at 80 and config at 88, no dlopenflags on Windows
  EXPECT_EQ(t.offset_of("eval_frame"), 104);
  EXPECT_EQ(t.offset_of("no_such_field"), -1);
  // The module definition record: head, three base fields, then the rest.
  FieldTable def = make_table(Struct::kModuleDef, V(3, 12), kWin32Model, 4);
  // Two head words and three base fields of 4 bytes each: 5 * 4 = 20.
  EXPECT_EQ(def.offset_of("m_name"), 20);
  EXPECT_EQ(def.offset_of("m_free"), 48);
  // The empty name gives the total size: m_free at 48 plus its 4 bytes.
  EXPECT_EQ(def.offset_of(""), 52);
  // A type offset of -1 means the object head is unknown, so the fields after it cannot be placed.
  FieldTable headless = make_table(Struct::kModuleDef, V(3, 12), kWin32Model, -1);
  EXPECT_EQ(headless.offset_of("m_name"), -1);
}

// Compares every field the tables describe with the offsets gdb printed
// from the installed interpreters' debug information.
TEST(OffsetTables, MatchInstalledInterpreters) {
  std::ifstream in(TRACER_OFFSETS_FILE);
  // Without the dump there is nothing to compare, so a missing file must fail instead of passing
  // silently.
  ASSERT_TRUE(in) << TRACER_OFFSETS_FILE;
  std::map<std::tuple<std::string, std::string, std::string>, int> dump;
  std::set<std::string> versions;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string ver, st, name;
    int off = 0, size = 0;
    // A line holds version, record tag, field name, offset and size. The size is read but not
    // kept.
    ls >> ver >> st >> name >> off >> size;
    dump[{ver, st, name}] = off;
    versions.insert(ver);
  }
  ASSERT_FALSE(versions.empty());
  // The dump describes interpreters built for this machine, so pointer size and alignment have to
  // be the native ones.
  const DataModel m = native_model();
  const std::pair<const char*, Struct> structs[] = {
      {"frame", Struct::kFrame},         {"tstate", Struct::kTstate},           {"cframe", Struct::kCframe},
      {"moduledef", Struct::kModuleDef}, {"coreconfig", Struct::kCoreConfig37}, {"mainconfig", Struct::kMainConfig37},
      {"config", Struct::kConfig38},     {"iframe", Struct::kIFrame},           {"code", Struct::kCode}};
  int compared = 0;
  for (const auto& ver : versions) {
    // Split at the dot and read as two integers, since 3.1 and 3.10 would be the same number as a
    // decimal.
    int dot = static_cast<int>(ver.find('.'));
    Version v = V(std::stoi(ver.substr(0, dot)), std::stoi(ver.substr(dot + 1)));
    Offsets o = compute_offsets(v, m, false, nullptr);
    for (const auto& [tag, which] : structs) {
      // These config records are laid out for one version only, 3.7 here and 3.8 below, so other
      // versions skip them.
      if (which == Struct::kCoreConfig37 || which == Struct::kMainConfig37) {
        if (!v.is(3, 7)) continue;
      }
      if (which == Struct::kConfig38 && !v.is(3, 8)) continue;
      FieldTable t = make_table(which, v, m, o.ob_type);
      for (const auto& f : t.fields()) {
        auto it = dump.find({ver, tag, f.name});
        // A field the dump does not name is passed over. The count of comparisons at the end keeps
        // this from hiding everything.
        if (it == dump.end()) continue;
        EXPECT_EQ(t.offset_of(f.name), it->second) << ver << " " << tag << "." << f.name;
        ++compared;
      }
      if (which == Struct::kCoreConfig37 || which == Struct::kMainConfig37 || which == Struct::kConfig38) {
        // The interpreter record must list the embedded config under its own name: core_config for
        // the first 3.7 record, config for the other two. Only its presence is checked, not its
        // offset.
        auto next = dump.find({ver, "interp", which == Struct::kCoreConfig37 ? "core_config" : "config"});
        ASSERT_NE(next, dump.end());
      }
    }
    // The offsets the tracer uses, one by one.
    auto expect = [&](const char* st, const char* name, int got) {
      auto it = dump.find({ver, st, name});
      if (it != dump.end()) {
        EXPECT_EQ(got, it->second) << ver << " " << st << "." << name;
        ++compared;
      }
    };
    // A guard skips offsets this version lacks. FieldsByVersion covers whether they ought to be
    // there.
    if (o.f_back >= 0) expect("frame", "f_back", o.f_back);
    if (o.f_lineno >= 0) expect("frame", "f_lineno", o.f_lineno);
    if (o.f_trace >= 0) expect("frame", "f_trace", o.f_trace);
    if (o.f_frame >= 0) expect("frame", "f_frame", o.f_frame);
    if (v.is(3, 12)) {
      expect("iframe", "f_code", o.iframe_f_code);
      expect("iframe", "prev_instr", o.iframe_prev_instr);
      expect("code", "co_code_adaptive", o.co_code_adaptive);
    }
    if (o.f_stacktop >= 0) expect("frame", "f_stacktop", o.f_stacktop);
    if (o.f_state >= 0) expect("frame", "f_state", o.f_state);
    expect("tstate", "thread_id", o.ts_thread_id);
    expect("tstate", "c_tracefunc", o.ts_c_tracefunc);
    expect("tstate", "c_traceobj", o.ts_c_traceobj);
    expect("tstate", "tracing", o.ts_tracing);
    if (o.ts_use_tracing >= 0) expect("tstate", "use_tracing", o.ts_use_tracing);
    if (o.ts_what_event >= 0) expect("tstate", "what_event", o.ts_what_event);
    if (o.ts_frame >= 0) expect("tstate", "frame", o.ts_frame);
    // ts_cframe has two meanings: from 3.13 on it is the offset of current_frame itself, in 3.11
    // and 3.12 that of the pointer to the cframe record, which in turn holds current_frame.
    if (v.at_least(3, 13)) expect("tstate", "current_frame", o.ts_cframe);
    if (v.is(3, 11) || v.is(3, 12)) expect("tstate", "cframe", o.ts_cframe);
    if (v.is(3, 11) || v.is(3, 12)) expect("cframe", "current_frame", o.cframe_current_frame);
    if (o.interp_eval_frame >= 0) expect("interp", "eval_frame", o.interp_eval_frame);
    if (v.is(3, 6) || v.is(3, 7) || v.is(3, 8)) {
      // The guard above would skip a missing eval_frame without a word, so the three versions that
      // must have it are checked here.
      EXPECT_GE(o.interp_eval_frame, 0) << ver;
    }
  }
  // Since unmatched names are skipped, a mistyped tag or a shortened dump could otherwise pass
  // with hardly anything compared.
  EXPECT_GT(compared, 300);
}

}  // namespace
}  // namespace tsteptrap
