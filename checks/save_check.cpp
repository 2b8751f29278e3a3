#include "checks/save_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/i18n.h"
#include "common/read_file.h"

namespace qvn::save_check {
namespace {

constexpr size_t kReadLimit = kSaveSize + 1;  // one more than a save holds
constexpr size_t kSlotByte = 2'157'333;       // must be below kSlotLimit
constexpr uint8_t kSlotLimit = 4;

// Slicing-by-8 tables for the reflected polynomial.
struct CrcTables {
  uint32_t t[8][256];
  constexpr CrcTables() : t{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr CrcTables kCrc;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Renames without replacing an existing target where the system can promise that.
bool rename_no_replace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;  // EINVAL: not supported by this fs
#endif
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

uint32_t crc32(std::span<const uint8_t> bytes) {
  uint32_t c = 0xFFFFFFFFu;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t a = c ^ le32(p);
    const uint32_t b = le32(p + 4);
    c = kCrc.t[7][a & 0xFF] ^ kCrc.t[6][(a >> 8) & 0xFF] ^ kCrc.t[5][(a >> 16) & 0xFF] ^
        kCrc.t[4][a >> 24] ^ kCrc.t[3][b & 0xFF] ^ kCrc.t[2][(b >> 8) & 0xFF] ^
        kCrc.t[1][(b >> 16) & 0xFF] ^ kCrc.t[0][b >> 24];
  }
  for (; n > 0; ++p, --n) c = (c >> 8) ^ kCrc.t[0][(c ^ *p) & 0xFF];
  return c ^ 0xFFFFFFFFu;
}

namespace {

// What stands at a save's path when it is not a regular file.
Text kind_of(mode_t mode) {
  // TRANSLATORS: what stands where a save should be, as in "cannot be read (a folder)".
  if (S_ISDIR(mode)) return tr_text("a folder");
  if (S_ISFIFO(mode)) return tr_text("a FIFO");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return tr_text("a device");
  if (S_ISSOCK(mode)) return tr_text("a socket");
  return tr_text("not a regular file");
}

// The verdict on the first bytes of a file (at most kReadLimit of them).
void judge(std::span<const uint8_t> buf, CheckedSave& r) {
  const size_t n = buf.size();
  if (n < 8 || std::memcmp(buf.data() + 4, "QVSD", 4) != 0) {
    r.state = SaveState::kNoHeader;
    r.message = trn_text("no QVSD header (%zu bytes)", "no QVSD header (%zu bytes)", n, n);
  } else if (n != kSaveSize) {
    r.state = SaveState::kWrongSize;
    r.message = trn_text("wrong size (%zu bytes)", "wrong size (%zu bytes)", n, n);
  } else if (crc32(buf.subspan(4, kSaveSize - 4)) == le32(buf.data()) && buf[kSlotByte] < kSlotLimit) {
    r.state = SaveState::kGood;
  } else {
    r.state = SaveState::kChecksum;
    r.message = tr_text("checksum mismatch");
  }
}

}  // namespace

CheckedSave check_file(const std::filesystem::path& path) {
  CheckedSave r{path.filename().string(), path, SaveState::kMissing, {}};
  // Only a path where nothing stands is a missing save. Anything else that is not a regular
  // file would stop the game as surely as a damaged save; it is never opened, so a FIFO or a
  // device cannot block the check.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return r;
    r.state = SaveState::kUnreadable;
    r.message = tr_text("cannot be read (%s)", std::strerror(errno));
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.state = SaveState::kNotAFile;
    r.message = tr_text("cannot be read (%s)", kind_of(st.st_mode));
    return r;
  }
  const ReadFile file(path.string());
  if (!file.is_open()) {
    r.state = SaveState::kUnreadable;
    r.message = tr_text("cannot be read (%s)", file.error());
    return r;
  }
  const auto buf = std::make_unique_for_overwrite<uint8_t[]>(kReadLimit);
  const size_t n = file.read_some(0, buf.get(), kReadLimit);
  judge({buf.get(), n}, r);
  return r;
}

CheckedSave check_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  CheckedSave r{path.filename().string(), path, SaveState::kMissing, {}};
  judge(bytes.first(std::min(bytes.size(), kReadLimit)), r);
  return r;
}

std::vector<CheckedSave> bad_saves(const std::filesystem::path& save_dir) {
  std::vector<CheckedSave> bad;
  // A save folder the player cannot enter hides every save in it: one row says so. That is
  // anything in its place other than a folder that can be entered, or nothing at all: a FIFO, a
  // file, a link to nothing, a loop of links.
  const std::filesystem::path folder = save_dir / "SAVEDATA00";
  const auto cannot = [&](const Text& why, SaveState state = SaveState::kNotAFile) {
    bad.push_back({"SAVEDATA00", folder, state, tr_text("cannot be read (%s)", why)});
    return bad;
  };
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const int e = errno;
    struct stat link {};
    if (e == ENOENT && ::lstat(folder.c_str(), &link) == 0) return cannot(tr_text("a link to nothing"));
    if (e == ENOENT || e == ENOTDIR) return bad;  // no save folder yet: no saves
    return cannot(Text::verbatim(std::strerror(e)), SaveState::kUnreadable);
  }
  if (S_ISREG(st.st_mode)) return cannot(tr_text("a file, not a folder"));
  if (!S_ISDIR(st.st_mode)) return cannot(kind_of(st.st_mode));
  if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0)
    return cannot(Text::verbatim(std::strerror(errno)), SaveState::kUnreadable);
  for (int slot = 0; slot < kSlots; ++slot) {
    CheckedSave r = check_file(save_dir / "SAVEDATA00" / ("SAVE" + std::to_string(slot) + ".DAT"));
    if (r.state != SaveState::kGood && r.state != SaveState::kMissing) bad.push_back(std::move(r));
  }
  return bad;
}

bool move_aside(const CheckedSave& save, std::string* new_name) {
  const std::string from = save.path.string();
  for (int i = 1; i <= 99; ++i) {
    const std::string to = from + ".unreadable" + (i == 1 ? "" : std::to_string(i));
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) continue;
    if (!rename_no_replace(from, to)) return false;
    if (new_name) *new_name = std::filesystem::path(to).filename().string();
    return true;
  }
  return false;
}

}  // namespace qvn::save_check
