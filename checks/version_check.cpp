#include "checks/version_check.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/read_file.h"

namespace qvn {
namespace {

// How often a byte value occurs in x86-64 code, most common first (opcode and ModRM bytes of
// moves, REX prefixes, small immediates and displacements). Bytes not listed are rare.
constexpr uint8_t kCommonInCode[] = {
    0x00, 0xFF, 0x48, 0x89, 0x8B, 0x0F, 0x24, 0x01, 0x44, 0x4C, 0xE8, 0x83, 0x85, 0xC0,
    0x8D, 0x74, 0x45, 0x41, 0x10, 0x08, 0x49, 0x75, 0x20, 0x31, 0x04, 0x02, 0xC7, 0x84,
    0x03, 0x18, 0xE9, 0x4D, 0x40, 0x5D, 0xEB, 0x28, 0xC3, 0x5B, 0x30, 0x38, 0x80, 0xF8};

constexpr std::array<uint8_t, 256> commonness() {
  std::array<uint8_t, 256> c{};
  for (size_t i = 0; i < sizeof kCommonInCode; ++i)
    c[kCommonInCode[i]] = uint8_t(sizeof kCommonInCode - i);
  return c;
}
constexpr std::array<uint8_t, 256> kCommonness = commonness();

constexpr size_t kFilePiece = size_t{1} << 20;  // read from the executable at a time

// A pattern with the two positions whose bytes are least likely in code: a window is only
// compared whole when both of those bytes match, which on code and on random bytes alike is
// rare, and the two bytes are tested for 16 windows at a time.
struct Needle {
  std::span<const uint8_t> bytes;
  size_t a = 0, b = 0;  // a < b when the pattern has two bytes or more

  explicit Needle(std::span<const uint8_t> pattern) : bytes(pattern) {
    const size_t m = pattern.size();
    if (m < 2) return;
    auto rarer = [&](size_t i, size_t j) {
      return kCommonness[pattern[i]] < kCommonness[pattern[j]];
    };
    size_t first = 0;
    for (size_t i = 1; i < m; ++i)
      if (rarer(i, first)) first = i;
    size_t second = first == 0 ? 1 : 0;
    for (size_t i = 0; i < m; ++i) {
      if (i == first) continue;
      // Prefer a different byte value: two equal bytes tell less than two different ones.
      const bool differs = pattern[i] != pattern[first];
      const bool second_differs = pattern[second] != pattern[first];
      if ((differs && !second_differs) || (differs == second_differs && rarer(i, second)))
        second = i;
    }
    a = std::min(first, second);
    b = std::max(first, second);
  }
};

bool same_at(const uint8_t* h, const Needle& n) {
  return std::memcmp(h, n.bytes.data(), n.bytes.size()) == 0;
}

// True when the needle occurs in `hay`.
bool contains(std::span<const uint8_t> hay, const Needle& n) {
  const size_t m = n.bytes.size();
  if (m == 0) return true;
  if (m > hay.size()) return false;
  const uint8_t* h = hay.data();
  if (m == 1) return std::memchr(h, n.bytes[0], hay.size()) != nullptr;
  const size_t last = hay.size() - m;  // the last window's start
  size_t pos = 0;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(char(n.bytes[n.a]));
  const __m128i vb = _mm_set1_epi8(char(n.bytes[n.b]));
  for (; pos + 15 <= last; pos += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + pos + n.a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + pos + n.b));
    unsigned mask = unsigned(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(y, vb))));
    while (mask != 0) {
      if (same_at(h + pos + unsigned(std::countr_zero(mask)), n)) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; pos <= last; ++pos)
    if (h[pos + n.a] == n.bytes[n.a] && h[pos + n.b] == n.bytes[n.b] && same_at(h + pos, n))
      return true;
  return false;
}

// Searches a long image a piece at a time, every site in each piece while it is in the cache,
// pieces overlapping by the longest site less one byte so that no occurrence is split.
class SiteScan {
 public:
  explicit SiteScan(const std::vector<VersionSite>& sites) {
    for (const VersionSite& site : sites) {
      needles_.emplace_back(site.bytes);
      overlap_ = std::max(overlap_, site.bytes.empty() ? 0 : site.bytes.size() - 1);
    }
    found_.assign(needles_.size(), false);
    left_ = needles_.size();
    for (size_t i = 0; i < needles_.size(); ++i)
      if (needles_[i].bytes.empty()) mark(i);
  }

  size_t overlap() const { return overlap_; }
  bool all_found() const { return left_ == 0; }
  // True when a site without a byte other than zero is still sought: such a site may lie
  // inside a hole of a sparse file, which may then not be skipped.
  bool seeks_zeros() const {
    for (size_t i = 0; i < needles_.size(); ++i)
      if (!found_[i] && std::all_of(needles_[i].bytes.begin(), needles_[i].bytes.end(),
                                    [](uint8_t b) { return b == 0; }))
        return true;
    return false;
  }

  // Looks for the sites not found yet in `window`.
  void search(std::span<const uint8_t> window) {
    for (size_t i = 0; i < needles_.size(); ++i)
      if (!found_[i] && contains(window, needles_[i])) mark(i);
  }

  // The whole of an image in memory.
  bool image(std::span<const uint8_t> img) {
    for (size_t start = 0; start < img.size() && !all_found(); start += kPiece)
      search(img.subspan(start, std::min(img.size() - start, kPiece + overlap_)));
    return all_found();
  }

  static constexpr size_t kPiece = size_t{256} << 10;

 private:
  void mark(size_t i) {
    found_[i] = true;
    --left_;
  }

  std::vector<Needle> needles_;
  std::vector<bool> found_;
  size_t left_ = 0;
  size_t overlap_ = 0;
};

// The next stretch of data at or after `from` as [start, end), skipping holes of a sparse file;
// the whole rest of the file where holes cannot be found.
std::pair<uint64_t, uint64_t> next_data(int fd, uint64_t from, uint64_t size) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  const off_t data = ::lseek(fd, off_t(from), SEEK_DATA);
  if (data < 0) return errno == ENXIO ? std::pair{size, size} : std::pair{from, size};
  const off_t hole = ::lseek(fd, data, SEEK_HOLE);
  if (hole < 0) return {uint64_t(data), size};
  return {uint64_t(data), std::min<uint64_t>(uint64_t(hole), size)};
#else
  (void)fd;
  return {from, size};
#endif
}

// Searches the file for the sites a piece at a time, in a buffer of fixed size: holes of a
// sparse file read as zeros, which no site consists of, so only their edges are searched.
// -1 when a read fails.
int file_matches(const ReadFile& file, const std::vector<VersionSite>& sites) {
  SiteScan scan(sites);
  const size_t overlap = scan.overlap();
  const uint64_t size = file.size();
  const bool skip_holes = !scan.seeks_zeros();
  std::vector<uint8_t> buf(kFilePiece + overlap);
  uint64_t pos = 0;
  while (pos < size && !scan.all_found()) {
    uint64_t end = size;
    if (skip_holes) {
      const auto [data, hole] = next_data(file.fd(), pos, size);
      // A site may start up to `overlap` bytes into a hole's end or begin before data.
      pos = std::max(pos, data > overlap ? data - overlap : 0);
      end = std::max(std::min(size, hole + overlap), std::min(size, pos + 1));
      if (pos >= size) break;
    }
    while (pos < end && !scan.all_found()) {
      const size_t want = size_t(std::min<uint64_t>(buf.size(), end - pos));
      if (!file.read_at(pos, buf.data(), want)) return -1;
      scan.search({buf.data(), want});
      if (pos + want >= end) {
        pos = end;
        break;
      }
      pos += want - overlap;
    }
  }
  return scan.all_found() ? 1 : 0;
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
  return SiteScan(sites).image(image);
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
    const int matches = file_matches(file, version_sites());
    if (matches >= 0) result = matches ? 0 : 1;
  }
  cache.insert_or_assign(path, Entry{size, mtime, result});
  return result;
}

}  // namespace qvn
