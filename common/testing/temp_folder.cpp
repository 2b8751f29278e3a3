/*
 * Makes one folder per test with mkdtemp and, unless QVN_TEST_KEEP says otherwise, deletes it in
 * the destructor with remove_tree, which walks the tree depth-first using lstat.
 */
#include "common/testing/temp_folder.h"

#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvn::test {

namespace {

bool keep_folders() {
  const char* v = std::getenv("QVN_TEST_KEEP");
  // Unset, empty and "0" mean the folder is removed; any other value keeps it.
  return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

TempFolder::TempFolder(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp rewrites the six X's in place, so pattern becomes the path, e.g. /tmp/qvn-net-Ab12Cd
  // for tag "net" without TMPDIR.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvn-" + std::string(tag) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "test: cannot make a folder like %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  if (keep_folders()) {
    std::fprintf(stderr, "test: kept %s\n", path_.c_str());
    return;
  }
  remove_tree(path_);
}

bool remove_tree(const std::string& path) {
  struct stat st;
  // A path that is already gone counts as removed; any other lstat failure gives false.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);  // a test may have taken the rights away to see a failure
    if (DIR* d = ::opendir(path.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          remove_tree(path + "/" + e->d_name);  // links are removed as links, never followed
      }
      ::closedir(d);
    }
    return ::rmdir(path.c_str()) == 0;
  }
  return ::unlink(path.c_str()) == 0;
}

}  // namespace qvn::test
