/*
 * Resolves a relative path under a folder regardless of ASCII case: the exact path is tried first
 * with one stat, and only on a miss is each component matched by scanning its folder in turn.
 */
#include "common/find_ci.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <memory>

namespace qvn {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The first entry of `dir` equal to `name` without regard to ASCII case, or "".
std::string match_entry(const std::string& dir, const std::string& name) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return {};
  while (const dirent* e = ::readdir(d.get()))
    if (::strcasecmp(e->d_name, name.c_str()) == 0) return e->d_name;
  return {};
}

}  // namespace

std::string find_ci(const std::string& dir, const std::string& rel) {
  std::string path = dir + "/" + rel;
  if (exists(path)) return path;
  path = dir;
  size_t start = 0;
  // The `<=` lets the last component be matched: "a/b" gives "a" then "b", while a trailing slash
  // gives an empty component that no entry matches.
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    const std::string entry = match_entry(path, rel.substr(start, slash - start));
    if (entry.empty()) return {};
    path += "/" + entry;
    start = slash + 1;
  }
  return path;
}

}  // namespace qvn
