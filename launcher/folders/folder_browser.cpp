/*
 * Model of the launcher's folder browser. open() records the target, rebuilds the quick jumps and
 * shows the start folder. go() lists the folder's sub-folders in natural order and marks each one
 * holding a complete dump. Every go() runs the dump check on the folder and on each sub-folder, so
 * a listing costs one dump validation per entry. `focus_frames` and `visits` tell the view and the
 * log that the folder changed.
 */
#include "launcher/folders/folder_browser.h"

#include "checks/dump_check.h"
#include "common/i18n.h"
#include "common/settings.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qvn {
namespace {

struct DirCloser {
  // The handle closes the folder on every return path, the early ones included.
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
unsigned char lower(char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// The names of the visible sub-folders of an open folder, unsorted.
std::vector<std::string> read_subdirs(DIR* d, const std::string& path) {
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    // Skips ".", ".." and every hidden name.
    if (e->d_name[0] == '.') continue;
    // stat follows symbolic links, so a link to a folder is listed.
    if (is_dir(join(path, e->d_name))) names.emplace_back(e->d_name);
  }
  // A stable sort keeps readdir's order among names natural_less finds equal, such as "save1" and
  // "save01".
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return natural_less(a, b); });
  return names;
}

}  // namespace

bool natural_less(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Two digit runs are compared as numbers. For "disk2" and "disk10", the runs "2" and "10" have
    // no leading zeros, and the shorter one is smaller, so "disk2" comes first.
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      size_t is = i, js = j;
      while (is < ie && a[is] == '0') ++is;
      while (js < je && b[js] == '0') ++js;
      std::string_view ra = a.substr(is, ie - is), rb = b.substr(js, je - js);
      if (ra.size() != rb.size()) return ra.size() < rb.size();
      if (int c = ra.compare(rb); c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    // Only ASCII A to Z are folded to lower case; other bytes compare as unsigned values.
    unsigned char ca = lower(a[i]), cb = lower(b[j]);
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // When one string is used up, the shorter remainder is smaller: "save" < "save1". Equal
  // remainders give false in both orders.
  return a.size() - i < b.size() - j;
}

std::string join(const std::string& folder, const std::string& name) {
  // Avoids "//name" in the root folder.
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::vector<std::string> subdirs(const std::string& path) {
  DirHandle d(::opendir(path.c_str()));
  if (!d) return {};
  return read_subdirs(d.get(), path);
}

bool holds_complete_dump(const std::string& path) { return dump_complete(validate_dump(path)); }

std::string media_root() {
  const char* v = std::getenv("QVN_LAUNCHER_MEDIA_ROOT");
  // An empty variable counts as unset.
  return v && *v ? v : "/run/media";
}

std::vector<FolderBrowser::Root> browser_roots(const std::string& home, const std::string& media) {
  std::vector<FolderBrowser::Root> roots{{tr_noop("Home"), home}};
  struct stat root_st;
  // Without the media root's device, no sub-folder can be told apart, so each is treated as a
  // per-user folder.
  const bool root_known = ::stat(media.c_str(), &root_st) == 0;
  for (const std::string& name : subdirs(media)) {
    const std::string path = join(media, name);
    struct stat st;
    // A different device from the media root means a mount point, that is, a medium.
    if (root_known && ::stat(path.c_str(), &st) == 0 && st.st_dev != root_st.st_dev) {
      roots.push_back({"SD/USB: " + name, path});
      continue;
    }
    // A per-user folder such as /run/media/USER: the media are inside it.
    for (const std::string& sub : subdirs(path)) roots.push_back({"SD/USB: " + sub, join(path, sub)});
  }
  for (const char* p : {"/media", "/mnt"})
    if (is_dir(p)) roots.push_back({p, p});
  roots.push_back({"/", "/"});
  return roots;
}

void FolderBrowser::open(FolderTarget t, const std::string& start, bool to_prompt) {
  target = t;
  return_to_prompt = to_prompt;
  // The view calls OpenPopup on its next frame.
  pending_open = true;
  roots = browser_roots(home_dir(), media_root());
  go(start.empty() ? home_dir() : start);
}

void FolderBrowser::go(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || !is_dir(path)) path = home_dir();
  ++visits;
  cwd = path;
  entries.clear();
  error = Text();
  // The view scrolls to the top while this is 3 and focuses the first row while it is above 0.
  focus_frames = 3;
  // Set before the listing, so it holds even when the folder cannot be opened.
  cwd_is_dump = holds_complete_dump(cwd);
  DirHandle d(::opendir(cwd.c_str()));
  // `cwd` stays on the unreadable folder with no entries; the view shows `error` instead.
  if (!d) {
    error = tr_text("Cannot open this folder: %s", std::strerror(errno));
    return;
  }
  for (std::string& name : read_subdirs(d.get(), cwd)) {
    bool dump = holds_complete_dump(join(cwd, name));
    entries.push_back({std::move(name), dump});
  }
}

}  // namespace qvn
