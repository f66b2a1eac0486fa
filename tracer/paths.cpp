/*
 * Decides when two file names mean the same file and gives a file one canonical name. A name loses
 * its compiled suffix, is made absolute if it is relative, and is then looked up by that name, by
 * device and inode number, and last by checksum. Registration fills the same three tables, so a
 * later lookup under another name can find the first one. Resolved paths and file numbers stay
 * cached for the life of the PathState, while failed lookups are held for a few seconds. The
 * current directory, file identity, clock and logging come in through PathServices.
 */
#include "tracer/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tsteptrap {
namespace {

constexpr int kPathCategory = 0x02;
constexpr int kFailureCategory = 0x40;
constexpr int64_t kRetrySeconds = 3;

// Values are made with malloc because they are released with free. The view need not end in a null
// byte, so one is added. Returns null when memory runs out.
char* dup_string(std::string_view s) {
  auto* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

bool iequal_ascii(char a, char b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return fold(a) == fold(b);
}

// The device fills bytes 0 to 7 and the inode bytes 8 to 15; both are needed because inode numbers
// are unique just within one device.
FileNumber to_number(const FileIdentity& id) {
  FileNumber n{};
  std::memcpy(n.data(), &id.dev, 8);
  std::memcpy(n.data() + 8, &id.ino, 8);
  return n;
}

void free_values(hash_table* t) {
  hash_search s;
  for (hash_entry* e = hash_first(t, &s); e; e = hash_next(&s)) std::free(e->value);
}

}  // namespace

std::string strip_compiled_suffix(std::string_view name) {
  std::string out(name);
  if (out.size() >= 4) {
    std::string_view tail(out.data() + out.size() - 4, 4);
    if (tail[0] == '.' && iequal_ascii(tail[1], 'p') && iequal_ascii(tail[2], 'y') &&
        (iequal_ascii(tail[3], 'c') || iequal_ascii(tail[3], 'o')))
      out.pop_back();
  }
  return out;
}

// Works on the text alone, so links are not followed. For /a/./b//../c the parts "." and the empty
// one are dropped, ".." removes b, and the result is /a/c.
std::string normalise_posix(std::string_view joined, const std::function<void(const std::string&)>& report) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = joined.find('/', start);
    parts.push_back(joined.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::vector<std::string_view> kept;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (report) report("parts[" + std::to_string(i) + "] = " + std::string(parts[i]) + "\n");
    std::string_view p = parts[i];
    if (p == ".") continue;
    // An empty first part stands for the leading slash and must stay; later ones come from doubled
    // or trailing slashes.
    if (p.empty() && i != 0) continue;
    if (p == "..") {
      // the part before goes too, but never the leading root
      if (!kept.empty() && !(kept.size() == 1 && kept[0].empty())) kept.pop_back();
      continue;
    }
    kept.push_back(p);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // For "/" the parts are two empty strings, of which one is kept, and joining gives nothing; the
  // root is put back here.
  if (out.empty() && !joined.empty() && joined[0] == '/') out = "/";
  return out;
}

PathState::PathState(PathServices services) : svc_(std::move(services)) {}

PathState::~PathState() {
  // failed_lookups_ is left out, since its values are times stored in the pointer, not memory to
  // free.
  for (hash_table* t : {absname_cache_.get(), posix_ids_.get(), canonical_by_number_.get(), canonical_by_absname_.get(),
                        canonical_by_checksum_.get()})
    free_values(t);
}

void PathState::say(int category, const std::string& text) const {
  if (svc_.report) svc_.report(category, text);
}

bool PathState::recently_failed(const std::string& name) {
  hash_entry* e = hash_find(failed_lookups_.get(), name.c_str());
  if (!e) return false;
  int64_t when = static_cast<int64_t>(reinterpret_cast<intptr_t>(e->value));
  int64_t now = svc_.now_seconds ? svc_.now_seconds() : 0;
  // The age is tested in both directions. A failure at 100 still holds at 102 and is dropped at
  // 103; if the clock is set back to 50 it is dropped too, instead of blocking the name until the
  // clock catches up.
  if (now - when < kRetrySeconds && when - now < kRetrySeconds) return true;
  hash_delete_entry(e);
  return false;
}

void PathState::record_failure(const std::string& name) {
  int is_new = 0;
  if (hash_entry* e = hash_create(failed_lookups_.get(), name.c_str(), &is_new)) {
    int64_t now = svc_.now_seconds ? svc_.now_seconds() : 0;
    e->value = reinterpret_cast<void*>(static_cast<intptr_t>(now));
  }
}

std::optional<std::string> PathState::absname(std::string_view name_in) {
  std::string name(name_in);
  // The cache is keyed by the name as given, so a relative name keeps the directory in which it
  // was first resolved, even if the current directory changes later.
  if (hash_entry* e = hash_find(absname_cache_.get(), name.c_str())) return std::string(static_cast<char*>(e->value));
  std::string joined;
  if (is_absolute_name(name)) {
    joined = name;
  } else {
    std::optional<std::string> cwd = svc_.getcwd ? svc_.getcwd() : std::nullopt;
    if (!cwd) {
      say(kFailureCategory, "getcwd() returned NULL; errno = " + std::to_string(errno) + "\n");
      return std::nullopt;
    }
    joined = *cwd;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    say(kPathCategory, "In __posix_absname: resolving " + name + " in " + *cwd + "\n");
  }
  std::string resolved = normalise_posix(joined, [this](const std::string& t) { say(kPathCategory, t); });
  int is_new = 0;
  hash_entry* e = hash_create(absname_cache_.get(), name.c_str(), &is_new);
  if (e) {
    char* copy = dup_string(resolved);
    if (copy) {
      std::free(e->value);
      e->value = copy;
    }
  }
  say(kPathCategory, "resolved " + name + " to " + resolved + "\n");
  return resolved;
}

// Returns -1 when the cache entry cannot be made; an unknown file gives 0 with *found false.
// Numbers found are cached and not read again, so a file replaced on disk keeps its old number
// here.
int PathState::file_number(std::string_view name_in, FileNumber* number, bool* found) {
  std::string name(name_in);
  *found = false;
  *number = FileNumber{};
  if (hash_entry* e = hash_find(posix_ids_.get(), name.c_str())) {
    std::memcpy(number->data(), e->value, 16);
    *found = true;
    return 0;
  }
  if (recently_failed(name)) return 0;
  FileIdentity id = svc_.identify ? svc_.identify(name) : FileIdentity{};
  if (id.status != FileIdentity::kFound) {
    if (id.status == FileIdentity::kError) say(kFailureCategory, "Call to os.stat failed\n");
    record_failure(name);
    return 0;
  }
  *number = to_number(id);
  int is_new = 0;
  hash_entry* e = hash_create(posix_ids_.get(), name.c_str(), &is_new);
  if (!e) return -1;
  if (is_new) {
    e->value = std::malloc(16);
    if (!e->value) {
      hash_delete_entry(e);
      return -1;
    }
    std::memcpy(e->value, number->data(), 16);
  }
  *found = true;
  return 0;
}

int PathState::samefile(std::string_view a, std::string_view b) {
  say(kPathCategory, "**** SAMEFILE " + std::string(a) + " " + std::string(b) + "\n");
  if (a.empty() || b.empty()) return 0;
  if (a == b) return 1;
  // A source name and its compiled twin are one file; any longer name is not.
  auto twin = [](std::string_view src, std::string_view other) {
    // a.py and a.pyc match, with lengths 4 and 5; a.pyc and a.pyo are equally long and go on to
    // the file numbers.
    return other.size() == src.size() + 1 && other.starts_with(src) && (other.back() == 'c' || other.back() == 'o');
  };
  if (twin(a, b) || twin(b, a)) return 1;
  FileNumber na{}, nb{};
  bool fa = false, fb = false;
  if (file_number(std::string(a) + "c", &na, &fa) != 0 || file_number(std::string(b) + "c", &nb, &fb) != 0) return 0;
  if (!fa || !fb) {
    if (file_number(a, &na, &fa) != 0 || file_number(b, &nb, &fb) != 0) return 0;
  }
  return fa && fb && na == nb ? 1 : 0;
}

std::optional<std::string> PathState::canonical_key(std::string_view name) {
  std::string cut = strip_compiled_suffix(name);
  if (is_absolute_name(cut)) return cut;
  auto abs = absname(cut);
  if (!abs) say(kFailureCategory, "Failure: get_absname_for_canonical()\n");
  return abs;
}

// Returns the first hit and registers nothing. The name table comes first, which avoids a stat for
// names already known.
std::optional<std::string> PathState::lookup_canonical(std::string_view name, std::string_view checksum) {
  auto key = canonical_key(name);
  if (!key) return std::nullopt;
  if (hash_entry* e = hash_find(canonical_by_absname_.get(), key->c_str()))
    return std::string(static_cast<char*>(e->value));
  FileNumber number{};
  bool found = false;
  if (file_number(*key, &number, &found) != 0) return std::nullopt;
  if (found) {
    if (hash_entry* e = hash_find(canonical_by_number_.get(), number.data()))
      return std::string(static_cast<char*>(e->value));
  }
  if (!checksum.empty()) {
    if (hash_entry* e = hash_find(canonical_by_checksum_.get(), std::string(checksum).c_str()))
      return std::string(static_cast<char*>(e->value));
  }
  return std::nullopt;
}

std::optional<std::string> PathState::register_canonical(std::string_view name, std::string_view checksum,
                                                         bool* is_new_out) {
  *is_new_out = false;
  auto key = canonical_key(name);
  if (!key) {
    say(kFailureCategory, "Failure: register_canonical_pathname()\n");
    return std::nullopt;
  }
  int is_new = 0;
  hash_entry* entry = hash_create(canonical_by_absname_.get(), key->c_str(), &is_new);
  if (!entry) {
    say(kFailureCategory, "Failure: register_canonical_pathname()\n");
    return std::nullopt;
  }
  const bool made = is_new != 0;
  if (made) {
    std::string canonical = *key;
    FileNumber number{};
    bool found = false;
    if (file_number(*key, &number, &found) != 0) {
      say(kFailureCategory, "Failure: register_canonical_in_by_unique_fileno()\n");
    } else if (found) {
      int num_new = 0;
      hash_entry* by_num = hash_create(canonical_by_number_.get(), number.data(), &num_new);
      if (!by_num) {
        say(kFailureCategory, "Failure: register_canonical_in_by_unique_fileno()\n");
      } else {
        if (num_new) by_num->value = dup_string(*key);
        if (by_num->value) canonical = static_cast<char*>(by_num->value);
      }
    }
    entry->value = dup_string(canonical);
    if (!entry->value) {
      hash_delete_entry(entry);
      say(kFailureCategory, "Failure: register_canonical_pathname()\n");
      return std::nullopt;
    }
    *is_new_out = true;
  }
  if (!checksum.empty()) {
    int sum_new = 0;
    hash_entry* by_sum = hash_create(canonical_by_checksum_.get(), std::string(checksum).c_str(), &sum_new);
    if (!by_sum) {
      say(kFailureCategory, "Failure: register_canonical_in_by_checksum()\n");
    } else if (!sum_new) {
      // The first name seen with a checksum keeps it; later registrations are just logged, among
      // them those of the same file.
      say(kPathCategory, "Duplicate files for checksum: canonical = '" +
                             std::string(static_cast<char*>(by_sum->value)) + "'; other = '" + *key + "'\n");
    } else {
      by_sum->value = dup_string(*key);
      // lookup_canonical reads the value unchecked, so an entry without one must not stay.
      if (!by_sum->value) hash_delete_entry(by_sum);
    }
  }
  // The result is copied out before another entry is added to the same table, so it does not rely
  // on entry afterwards.
  const std::string canonical(static_cast<char*>(entry->value));
  if (made && is_absolute_name(name) && name != *key) {
    int alias_new = 0;
    hash_entry* alias = hash_create(canonical_by_absname_.get(), std::string(name).c_str(), &alias_new);
    if (alias && alias_new) alias->value = dup_string(canonical);
    if (alias && !alias->value) hash_delete_entry(alias);
  }
  return canonical;
}

}  // namespace tsteptrap
