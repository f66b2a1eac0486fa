/*
 * Picks one file name for a code object out of two candidates, the module's file and the code's
 * own name. choose_relative_path() runs an ordered list of tests, from pseudo names to comparing
 * files on disk through the FileQueries callbacks, and finish_relative_path() then limits and
 * trims the result.
 */
#include "tracer/code_filename.h"
#include "tracer/ascii.h"

#include <algorithm>

namespace tsteptrap {
namespace {

bool iequal_prefix(std::string_view a, std::string_view b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ends_with_compiled(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  return ascii_lower(tail[0]) == '.' && ascii_lower(tail[1]) == 'p' && ascii_lower(tail[2]) == 'y' &&
         (ascii_lower(tail[3]) == 'c' || ascii_lower(tail[3]) == 'o');
}

std::string_view base_name(std::string_view name) {
  size_t cut = name.find_last_of("\\/");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace

bool is_pseudo_name(std::string_view name) { return name.empty() || (name.front() == '<' && name.back() == '>'); }

bool is_special_co_filename(std::string_view name) {
  if (name.starts_with(kShellScheme)) return true;
  return is_pseudo_name(name) && !name.starts_with("<frozen ");
}

// Case is ignored and one trailing letter may differ: "a.py" and "A.pyc" have sizes 4 and 5, equal
// first four letters and an extra 'c', so they match.
bool same_module_file_name(std::string_view a, std::string_view b) {
  std::string_view shorter = a.size() <= b.size() ? a : b;
  std::string_view longer = a.size() <= b.size() ? b : a;
  if (shorter.size() < 3 || longer.size() > shorter.size() + 1) return false;
  if (!iequal_prefix(shorter, longer, shorter.size())) return false;
  if (longer.size() == shorter.size()) return true;
  char extra = ascii_lower(longer.back());
  return extra == 'c' || extra == 'o';
}

std::string choose_relative_path(const std::optional<std::string>& modfile, const std::optional<std::string>& cofile,
                                 const FileQueries& files) {
  if (cofile && *cofile == "<string>") return *cofile;
  if (!modfile) return cofile ? *cofile : std::string("<string>");
  if (!cofile) return *modfile;
  const std::string& mod = *modfile;
  const std::string& co = *cofile;
  if (co.starts_with("<frozen ")) return mod;
  if (co.starts_with(kShellScheme)) return co;
  if (is_pseudo_name(co) || same_module_file_name(mod, co)) return co;
  if (!files.readable(co)) return mod;
  if (mod.empty() || mod.size() >= kMaxPathName) return co;
  char last = ascii_lower(mod.back());
  if (last != 'c' && last != 'o') return co;
  if (!same_module_file_name(base_name(mod), base_name(co))) return co;
  std::string source = mod;
  if (ends_with_compiled(source)) source.pop_back();
  auto a = files.status(source);
  auto b = files.status(co);
  // Equal time and size mark a copied source. For "/b/m.pyc" and "/a/m.py", "/b/m.py" is compared
  // with "/a/m.py"; on a match the module's name wins and is later cut to "/b/m.py".
  if (a && b && *a == *b) return mod;
  return co;
}

std::string finish_relative_path(std::string name, bool* too_long) {
  *too_long = name.size() > kMaxPathName;
  // The replacement is itself a pseudo name, so callers testing is_pseudo_name() reject it.
  if (*too_long) name = "<filename too long>";
  if (ends_with_compiled(name)) name.pop_back();
  return name;
}

}  // namespace tsteptrap
