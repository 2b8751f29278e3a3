#include "checks/version_check.h"

#include <array>
#include <filesystem>
#include <memory>
#include <new>
#include <unordered_map>

#include "files/read_file.h"

namespace qvn {
namespace {

// Boyer-Moore-Horspool: true when `pattern` occurs in `hay`.
bool contains(std::span<const uint8_t> hay, std::span<const uint8_t> pattern) {
  const size_t m = pattern.size();
  if (m == 0) return true;
  if (m > hay.size()) return false;
  std::array<size_t, 256> skip;
  skip.fill(m);
  for (size_t i = 0; i + 1 < m; ++i) skip[pattern[i]] = m - 1 - i;

  // The same table with 0 for the pattern's last byte: a window whose last byte skips the full
  // length is no candidate, and that common case advances by a constant, so the next window's
  // load does not wait for this one's table look-up.
  std::array<size_t, 256> fast = skip;
  const uint8_t* h = hay.data();
  const uint8_t* p = pattern.data();
  const uint8_t last = p[m - 1];
  fast[last] = 0;
  const size_t stop = hay.size() - m;
  for (size_t pos = 0; pos <= stop;) {
    const uint8_t tail = h[pos + m - 1];
    const size_t s = fast[tail];
    if (s == m) {
      pos += m;
      continue;
    }
    if (s == 0) {  // the window ends in the pattern's last byte: compare backwards
      size_t i = m - 1;
      while (i > 0 && h[pos + i - 1] == p[i - 1]) --i;
      if (i == 0) return true;
    }
    pos += skip[tail];
  }
  return false;
}

struct Entry {
  uint64_t size;
  std::filesystem::file_time_type mtime;
  int result;
};

}  // namespace

const std::vector<VersionSite>& version_sites() {
  static const std::vector<VersionSite> kSites{
      {"damage value getter (3-state)",
       {0x8A, 0x07, 0x31, 0xC9, 0x84, 0xC0, 0x0F, 0x99, 0xC1, 0x01, 0xC9, 0xA8, 0x02, 0xB8, 0x01,
        0x00}},
      {"damage value setter (3-way)",
       {0x83, 0xFE, 0x02, 0x74, 0x12, 0x83, 0xFE, 0x01, 0x74, 0x11, 0x85, 0xF6, 0x75, 0x0C, 0x8A,
        0x07}},
      {"options row label 0x1a7",
       {0x49, 0x8D, 0xBC, 0x24, 0x80, 0x03, 0x00, 0x00, 0xBE, 0xA7, 0x01, 0x00, 0x00}},
      {"options value labels 0x1e3", {0x8D, 0xB0, 0xE3, 0x01, 0x00, 0x00}},
  };
  return kSites;
}

bool version_matches(std::span<const uint8_t> image, const std::vector<VersionSite>& sites) {
  for (const VersionSite& site : sites)
    if (!contains(image, site.bytes)) return false;
  return true;
}

bool version_matches(std::span<const uint8_t> image) {
  return version_matches(image, version_sites());
}

int check_game_version(const std::string& path) {
  static std::unordered_map<std::string, Entry> cache;  // lives for the whole run

  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return 2;
  const auto mtime = std::filesystem::last_write_time(path, ec);
  if (ec) return 2;
  if (auto it = cache.find(path); it != cache.end() && it->second.size == size &&
                                  it->second.mtime == mtime)
    return it->second.result;

  int result = 2;
  const ReadFile file(path);
  if (file.is_open()) {
    try {
      // Left uninitialised: every byte is overwritten by the read or the buffer is dropped.
      const auto image = std::make_unique_for_overwrite<uint8_t[]>(size);
      if (file.read_at(0, image.get(), size))
        result = version_matches({image.get(), size}) ? 0 : 1;
    } catch (const std::bad_alloc&) {
      // A file too large to hold counts as unreadable.
    }
  }
  cache.insert_or_assign(path, Entry{size, mtime, result});
  return result;
}

}  // namespace qvn
