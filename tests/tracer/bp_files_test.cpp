/*
 * Checks how breakpoints, set under the user's file name, get tied to the module files that a
 * program loads. The fixture builds a BpFiles over a shared BpTable and replaces its outside
 * services with callbacks over maps. set_break adds a record and looks for a module registered
 * already; resolve_bp_filenames registers a module and looks for records still waiting, so either
 * order has to fill module_filename. The tests then read the record, the table's index and count,
 * and the collected reports. The last test covers the separate decoding of line tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tracer/ascii.h"
#include "tracer/bp_files.h"

namespace tsteptrap {
namespace {

// File matching over fakes: names that differ only in case are the same
// file; checksums come from a map; canonical names are the lower-case names
// registered so far.
class BpFilesTest : public ::testing::Test {
 protected:
  // The callbacks capture this and write to the fixture's maps, so a test can change the answers
  // after construction. BpFiles works on table_ itself, which is declared first and so outlives
  // files_.
  BpFilesTest() {
    BpFileServices s;
    s.samefile = [](std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b) ? 1 : 0; };
    s.file_checksum = [this](const std::string& file) {
      ++checksum_calls_;
      ChecksumAnswer a;
      auto it = checksums_.find(file);
      if (it == checksums_.end()) {
        // A file without an entry answers with a kind other than string, which differs from an
        // entry with an empty checksum; the checksum test relies on the latter.
        a.kind = ChecksumAnswer::kNotString;
      } else {
        a.kind = ChecksumAnswer::kString;
        a.text = it->second;
      }
      return a;
    };
    // Errors and ordinary reports land in the same list, so reported() cannot tell one from the
    // other.
    s.report_error = [this](int category, const std::string& text) { reports_.emplace_back(category, text); };
    s.lookup_canonical = [this](std::string_view name, std::string_view checksum) -> std::optional<std::string> {
      auto it = canonical_.find(ascii_lower(name));
      if (it != canonical_.end()) return it->second;
      // An empty checksum is no evidence of identity; without this test, files with empty
      // checksums would pass for one another.
      if (!checksum.empty())
        for (auto& [file, sum] : checksums_)
          if (sum == checksum && canonical_.count(ascii_lower(file))) return canonical_[ascii_lower(file)];
      return std::nullopt;
    };
    s.register_canonical = [this](std::string_view name, std::string_view) -> std::optional<std::string> {
      // The checksum is ignored, and the lower-case name serves as both key and canonical name, so
      // /Q/Mod.py and /q/MOD.py share one entry.
      canonical_[ascii_lower(name)] = ascii_lower(name);
      return ascii_lower(name);
    };
    s.report = [this](int category, const std::string& text) { reports_.emplace_back(category, text); };
    files_ = std::make_unique<BpFiles>(table_, std::move(s));
  }

  bp_record* set_break(std::string_view file, int line, std::string_view checksum = "") {
    bp_record* r = table_.add(file, checksum, line, 1, 0, std::nullopt, 0);
    // True does not mean that a match was found: a break set before its module is loaded passes
    // here and still has no module_filename.
    EXPECT_TRUE(files_->find_bp_filename_synonyms(r));
    return r;
  }
  bool reported(const std::string& text) const {
    // Compares the whole text, including indentation and the final line break, and ignores the
    // category.
    return std::any_of(reports_.begin(), reports_.end(), [&](auto& r) { return r.second == text; });
  }

  BpTable table_;
  std::unique_ptr<BpFiles> files_;
  std::map<std::string, std::string> checksums_;
  std::map<std::string, std::string> canonical_;
  std::vector<std::pair<int, std::string>> reports_;
  int checksum_calls_ = 0;
};

TEST_F(BpFilesTest, BreakSetBeforeLoadMatchesOnRegistrationBySameFile) {
  bp_record* r = set_break("/Src/Mod.py", 3);
  EXPECT_FALSE(r->module_filename);
  files_->resolve_bp_filenames("/src/mod.py");
  ASSERT_TRUE(r->module_filename);
  EXPECT_EQ(*r->module_filename, "/src/mod.py");
  // The user's name is now a synonym in the index.
  hash_entry* e = hash_find(table_.module_files.get(), "/Src/Mod.py");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*static_cast<std::string*>(e->value), "/src/mod.py");
  EXPECT_TRUE(files_->files_match(*r, "/src/mod.py", false));
  EXPECT_TRUE(reported("Found synonym /src/mod.py\n"));
}

TEST_F(BpFilesTest, BreakSetAfterLoadMatchesAtOnce) {
  files_->resolve_bp_filenames("/src/mod.py");
  bp_record* r = set_break("/SRC/mod.py", 3);
  ASSERT_TRUE(r->module_filename);
  EXPECT_EQ(*r->module_filename, "/src/mod.py");
}

// The name /remote/copy.py fits neither registered file, so a match can come from the checksum
// alone. The third case pairs an empty checksum with the empty one of /other.py, which must not
// count as equal.
TEST_F(BpFilesTest, ChecksumsMatchOnlyWhenEnabledAndNonEmpty) {
  struct Case {
    const char* checksum;
    int enabled;
    bool matched;
  };
  const Case cases[] = {{"abc", 1, true}, {"abc", 0, false}, {"", 1, false}, {"zzz", 1, false}};
  for (const Case& c : cases) {
    // Clears what the case before registered, so that an earlier match cannot leak into this one.
    table_.reset();
    checksums_ = {{"/real/mod.py", "abc"}, {"/other.py", ""}};
    table_.checksums_enabled = c.enabled;
    files_->resolve_bp_filenames("/real/mod.py");
    files_->resolve_bp_filenames("/other.py");
    bp_record* r = set_break("/remote/copy.py", 1, c.checksum);
    EXPECT_EQ(r->module_filename.has_value(), c.matched) << c.checksum << " " << c.enabled;
    if (c.matched) {
      EXPECT_EQ(*r->module_filename, "/real/mod.py");
    }
  }
}

// The compiled suffix is recognised in either case and loses its last letter, so /a/C.PYC is
// indexed as /a/C.PY. A missing name is reported and not counted, and a name of exactly
// kMaxModuleFileName characters is already too long.
TEST_F(BpFilesTest, RegistrationCountsOnceAndCutsCompiledSuffix) {
  files_->resolve_bp_filenames("/a/b.py");
  files_->resolve_bp_filenames("/a/b.py");
  EXPECT_EQ(table_.registered_module_count, 1u);
  files_->resolve_bp_filenames("/a/C.PYC");
  EXPECT_EQ(table_.registered_module_count, 2u);
  EXPECT_NE(hash_find(table_.module_files.get(), "/a/C.PY"), nullptr);
  files_->resolve_bp_filenames(std::nullopt);
  EXPECT_TRUE(reported("  returning because module_filename is NULL\n"));
  files_->resolve_bp_filenames(std::string(kMaxModuleFileName, 'x'));
  EXPECT_EQ(table_.registered_module_count, 2u);
}

// The first match stays: registering /a/one.PY, the same file to the fake, must not rename the
// record, and a repeated lookup succeeds without adding it again.
TEST_F(BpFilesTest, MatchedRecordsStayMatched) {
  files_->resolve_bp_filenames("/a/one.py");
  bp_record* r = set_break("/a/ONE.py", 1);
  ASSERT_TRUE(r->module_filename);
  files_->resolve_bp_filenames("/a/one.PY");  // another name of the same file
  EXPECT_EQ(*r->module_filename, "/a/one.py");
  EXPECT_TRUE(files_->find_bp_filename_synonyms(r));
  EXPECT_TRUE(reported("Not adding:  Already added before\n"));
}

// The records go straight into the table, without a lookup, so they have no module file. With the
// last argument true the user's name must match exactly, case included, or else the checksums must
// agree; page.html has no checksum, so by_sum does not match it.
TEST_F(BpFilesTest, SubLanguageMatchesByUserNameOrChecksum) {
  checksums_ = {{"tmpl.html", "sum1"}};
  bp_record* by_name = table_.add("page.html", "", 1, 1, 0, std::nullopt, 0);
  bp_record* by_sum = table_.add("copy.html", "sum1", 1, 1, 0, std::nullopt, 0);
  EXPECT_TRUE(files_->files_match(*by_name, "page.html", true));
  EXPECT_FALSE(files_->files_match(*by_name, "PAGE.html", true));
  EXPECT_TRUE(files_->files_match(*by_sum, "tmpl.html", true));
  EXPECT_FALSE(files_->files_match(*by_sum, "page.html", true));
  // Plain mode: never without a module file.
  EXPECT_FALSE(files_->files_match(*by_name, "page.html", false));
}

TEST_F(BpFilesTest, AnyBpOnLinesLooksOnlyAtTheFrameFile) {
  files_->resolve_bp_filenames("/p/a.py");
  files_->resolve_bp_filenames("/p/b.py");
  set_break("/p/a.py", 12);
  EXPECT_TRUE(files_->any_bp_for_file("/p/a.py"));
  EXPECT_FALSE(files_->any_bp_for_file("/p/b.py"));
  EXPECT_TRUE(files_->any_bp_on_lines({10, 11, 12}, "/p/a.py"));
  EXPECT_FALSE(files_->any_bp_on_lines({10, 11, 13}, "/p/a.py"));
  EXPECT_FALSE(files_->any_bp_on_lines({12}, "/p/b.py"));
  EXPECT_TRUE(reported("  bp found on line 12\n"));
}

// The early break finds an empty registry and waits. Registering /q/mod.pyc cuts the suffix to
// /q/mod.py and fills the waiting record, and the late break then matches at once.
TEST_F(BpFilesTest, CanonicalModeMatchesThroughTheRegistry) {
  files_->set_canonical_mode(true);
  bp_record* early = set_break("/Q/Mod.py", 2);
  EXPECT_FALSE(early->module_filename);
  files_->resolve_bp_filenames("/q/mod.pyc");
  EXPECT_EQ(table_.registered_module_count, 1u);
  ASSERT_TRUE(early->module_filename);
  EXPECT_EQ(*early->module_filename, "/q/mod.py");
  bp_record* late = set_break("/q/MOD.py", 4);
  ASSERT_TRUE(late->module_filename);
  EXPECT_EQ(*late->module_filename, "/q/mod.py");
  files_->resolve_bp_filenames("/Q/MOD.py");  // known under its canonical name
  EXPECT_EQ(table_.registered_module_count, 1u);
  EXPECT_TRUE(reported("Done with __tracer_resolve_bp_filenames_using_canonical()\n"));
}

// Every new match of a breakpoint to a module file is counted, in each way a
// match is made; registrations and lookups that match nothing are not.
TEST_F(BpFilesTest, MatchCountCountsEachNewMatch) {
  EXPECT_EQ(files_->match_count(), 0u);
  set_break("/a/one.py", 1);
  files_->resolve_bp_filenames("/b/unrelated.py");
  EXPECT_EQ(files_->match_count(), 0u);
  files_->resolve_bp_filenames("/A/ONE.py");  // at registration
  EXPECT_EQ(files_->match_count(), 1u);
  set_break("/a/One.py", 2);  // at once, when the file is known
  EXPECT_EQ(files_->match_count(), 2u);
  files_->resolve_bp_filenames("/A/ONE.py");  // known already: nothing new
  EXPECT_FALSE(files_->files_match(*set_break("/c/none.py", 3), "/c/none.py", false));
  EXPECT_EQ(files_->match_count(), 2u);
  files_->set_canonical_mode(true);
  set_break("/Q/Mod.py", 4);
  files_->resolve_bp_filenames("/q/mod.py");  // through the canonical registry
  EXPECT_EQ(files_->match_count(), 3u);
}

TEST_F(BpFilesTest, LnotabLinesFollowSignedOrUnsignedSteps) {
  struct Case {
    std::string table;
    bool signed_steps;
    std::vector<int32_t> lines;
  };
  const Case cases[] = {
      {"", true, {10}},
      {std::string("\x02\x01\x04\x02", 4), false, {10, 11, 13}},
      {std::string("\x02\x01\x04\xfe", 4), true, {10, 11, 9}},     // goes back on 3.8+
      {std::string("\x02\x01\x04\xfe", 4), false, {10, 11, 265}},  // unsigned before
      {std::string("\x02\x01\x04", 3), true, {10, 11}},            // odd byte ignored
  };
  for (const Case& c : cases) EXPECT_EQ(lnotab_lines(c.table, 10, c.signed_steps), c.lines);
}

}  // namespace
}  // namespace tsteptrap
