// A fresh folder for one test, made with mkdtemp under TMPDIR (or /tmp) and removed with
// everything in it when the object goes: at the end of the test however it ends, also when an
// assertion returns early. With QVN_TEST_KEEP set (to anything but "0") the folder stays, for a
// look at its screenshots and logs; its path is then written to standard error.
#pragma once

#include <string>
#include <string_view>

namespace qvn::test {

class TempFolder {
 public:
  // `tag` goes into the folder's name ("qvn-TAG-XXXXXX"). Aborts with a message when no folder
  // can be made: no test can run without one.
  explicit TempFolder(std::string_view tag = "test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // A path inside the folder.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string operator/(std::string_view name) const { return file(name); }

 private:
  std::string path_;
};

// Removes `path` and everything below it without following links; false when something stayed.
bool remove_tree(const std::string& path);

}  // namespace qvn::test
