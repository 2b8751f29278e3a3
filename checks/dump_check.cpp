/*
 * Judges a dump folder file by file and returns the verdicts as ordered rows of Check.
 * validate_dump first checks that the folder is set, exists and can be listed and entered; if any
 * of these fails, the result is a single required row. Otherwise it appends rows in a fixed order:
 * the executable (then its version), each archive of kArchives, then the system module. exe_state
 * classifies an executable from at most its first kExeHeadBytes. exe_problem and problem_brief
 * word a bad state as a full sentence or as a short one, dump_complete reads the required and ok
 * flags, and shown_tag picks the tag shown for a row.
 */
#include "checks/dump_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "common/find_ci.h"
#include "common/i18n.h"
#include "common/read_file.h"
#include "common/text.h"

namespace qvn {
namespace {

// Only this many leading bytes are read, so a signed executable whose segment table runs past them
// is judged kIncomplete.
constexpr size_t kExeHeadBytes = 65536;  // how much of an executable is looked at
constexpr uint32_t kElfMagic = 0x464C457F;
constexpr uint32_t kSignedMagic = 0x1D3D154F;
// Segment flag bits tested in exe_state: an entry without kSegmentInFile is skipped, and an entry
// with any bit of kSegmentEncryptedOrCompressed set makes the file kEncrypted.
constexpr uint64_t kSegmentInFile = 0x800;
constexpr uint64_t kSegmentEncryptedOrCompressed = 0x0A;

// published_size only chooses the wording of the found row; an archive of another size still
// passes when its own check is Ok.
struct Archive {
  const char* name;
  uint64_t published_size;
};
constexpr Archive kArchives[] = {
    {"QUORVA.CPK", 5'264'082'928ull},
    {"QUORVA_US.CPK", 871'756'328ull},
};

constexpr const char* kEboot = "eboot.bin";
constexpr const char* kModule = "sce_module/libc.prx";

// Little-endian value of the first `bytes` bytes: for p = {0x34, 0x12} and bytes 2 the loop gives
// 0x1234.
uint64_t le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Any stat success counts, so a plain file given as the dump folder passes this step and is then
// caught by the O_DIRECTORY open in unreadable_folder.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Why the folder's entries cannot be listed or reached, or "" when they can.
std::string unreadable_folder(const std::string& dir) {
  // The open tests that the entries can be listed; the descriptor is closed at once because only
  // the outcome matters.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  // Search permission is tested separately because a folder can be listable while its files cannot
  // be reached; AT_EACCESS tests with the effective ids.
  if (::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  return {};
}

// Pushes one row when eboot.bin is missing or bad, and two otherwise (found, then version), so the
// version is searched only in a file that exe_state accepts.
void add_executable_rows(const std::string& dir, std::vector<Check>& rows) {
  const std::string path = find_ci(dir, kEboot);
  if (path.empty()) {
    rows.push_back({false, true, tr_text("eboot.bin missing (the decrypted game executable)"), {}, tr_noop("[missing]")});
    return;
  }
  const FileState state = exe_state(path);
  if (state != FileState::kOk) {
    rows.push_back({false, true, exe_problem(kEboot, state), problem_brief(kEboot, state, false),
                    state == FileState::kEncrypted ? tr_noop("[encrypted]") : tr_noop("[bad file]")});
    return;
  }
  rows.push_back({true, true, tr_text("eboot.bin found (decrypted)")});
  // A result of 0 gives the latest-patch row and 1 the wrong-version row; any other value is shown
  // as a read failure tagged [missing].
  switch (check_game_version(path)) {
    case 0:
      rows.push_back({true, true, tr_text("Game version: latest patch (1.03)")});
      break;
    case 1:
      rows.push_back({false, true,
                      tr_text("Not the latest patch (1.03), or another region's copy: update the game on "
                              "your PS4/PS5 and dump it again"),
                      tr_text("Not the latest patch (1.03), or another region's copy"), tr_noop("[wrong version]")});
      break;
    default:
      rows.push_back({false, true, tr_text("eboot.bin could not be read"), {}, tr_noop("[missing]")});
      break;
  }
}

void add_archive_row(const std::string& dir, const Archive& archive, std::vector<Check>& rows) {
  const std::string path = find_ci(dir, archive.name);
  if (path.empty()) {
    rows.push_back({false, true, tr_text("%s missing (game data)", archive.name), {}, tr_noop("[missing]")});
    return;
  }
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);  // 0 on error, as an unknown size
  uint64_t expected_end = 0;
  const FileState state = cpk_state(path, &expected_end);
  if (state != FileState::kOk) {
    rows.push_back({false, true, cpk_problem(archive.name, state, ec ? 0 : size, expected_end),
                    problem_brief(archive.name, state, true),
                    state == FileState::kIncomplete ? tr_noop("[incomplete]") : tr_noop("[bad file]")});
    return;
  }
  // A different size keeps the row required and ok; only the sentence marks the archive as
  // modified.
  rows.push_back({true, true,
                  size == archive.published_size
                      ? tr_text("%s found", archive.name)
                      : tr_text("%s found (modified: a fan translation or mod)", archive.name)});
}

// A missing module gives a row that is not required, so it never makes the dump incomplete; a
// module that is present but bad gives a required row and does.
void add_module_row(const std::string& dir, std::vector<Check>& rows) {
  const std::string path = find_ci(dir, kModule);
  if (path.empty()) {
    rows.push_back(
        {false, false, tr_text("sce_module/libc.prx missing (optional; built-in libc stubs are used)")});
    return;
  }
  const FileState state = exe_state(path);
  if (state == FileState::kOk) {
    rows.push_back({true, false, tr_text("sce_module/libc.prx found")});
    return;
  }
  // TRANSLATORS: a sentence saying what is wrong with a system module, then a way out.
  rows.push_back({false, true, tr_text("%s (or delete it)", exe_problem(kModule, state)),
                  problem_brief(kModule, state, false), state == FileState::kEncrypted ? tr_noop("[encrypted]") : tr_noop("[bad file]")});
}

}  // namespace

// The size comes from the filesystem and bounds both the head read and every segment's offset and
// stored length.
FileState exe_state(const std::string& path) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return FileState::kUnreadable;
  const ReadFile file(path);
  if (!file.is_open()) return FileState::kUnreadable;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kExeHeadBytes));
  std::vector<uint8_t> head(n);
  if (!file.read_at(0, head.data(), n)) return FileState::kUnreadable;

  // With fewer than four bytes there is no magic to compare.
  if (n < 4) return FileState::kInvalid;
  const uint64_t magic = le(head.data(), 4);
  if (magic == kElfMagic) return FileState::kOk;
  if (magic != kSignedMagic) return FileState::kInvalid;

  // The 16-bit segment count sits at offset 24 and the 32-byte entries start at 32; for example, a
  // count of 3 needs 32 + 96 = 128 bytes of head.
  if (n < 26) return FileState::kIncomplete;
  const uint64_t count = le(head.data() + 24, 2);
  if (32 + 32 * count > n) return FileState::kIncomplete;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = head.data() + 32 + 32 * i;
    const uint64_t flags = le(entry, 8);
    // A segment not stored in the file has no bytes to check, so neither its encryption flags nor
    // its range are looked at.
    if (!(flags & kSegmentInFile)) continue;
    if (flags & kSegmentEncryptedOrCompressed) return FileState::kEncrypted;
    const uint64_t offset = le(entry + 8, 8);
    const uint64_t stored = le(entry + 16, 8);
    // offset + stored > size, without letting the sum wrap around.
    if (offset > size || stored > size - offset) return FileState::kIncomplete;
  }
  return FileState::kOk;
}

Text exe_problem(const char* name, FileState state) {
  switch (state) {
    case FileState::kOk: return {};
    case FileState::kEncrypted: return tr_text("%s is still encrypted: dump it again, decrypted", name);
    case FileState::kIncomplete: return tr_text("%s is incomplete: copy it again", name);
    case FileState::kInvalid: return tr_text("%s is not a PS4 executable", name);
    default: return tr_text("%s could not be read", name);
  }
}

// For kInvalid an executable reuses exe_problem's sentence, which has no way out to drop; an
// archive gets its own shorter sentence.
Text problem_brief(const char* name, FileState state, bool archive) {
  switch (state) {
    case FileState::kOk: return {};
    case FileState::kEncrypted: return tr_text("%s is still encrypted", name);
    case FileState::kIncomplete: return tr_text("%s is incomplete", name);
    case FileState::kInvalid: return archive ? tr_text("%s is not valid game data", name) : exe_problem(name, state);
    default: return tr_text("%s could not be read", name);
  }
}

// Each guard returns one required, not-ok row, so dump_complete is false and the reason is the
// only row shown.
std::vector<Check> validate_dump(const std::string& dir) {
  if (dir.empty()) return {{false, true, tr_text("No dump folder selected."), {}, tr_noop("[missing]")}};
  if (!exists(dir)) return {{false, true, tr_text("Folder does not exist."), {}, tr_noop("[missing]")}};
  // A folder that cannot be listed or entered would show every file as missing.
  if (std::string reason = unreadable_folder(dir); !reason.empty())
    return {{false, true, tr_text("The folder cannot be read (%s).", reason), {}, tr_noop("[missing]")}};
  std::vector<Check> rows;
  // At most five rows: one or two for the executable, one for each of the two archives, and one
  // for the module.
  rows.reserve(5);
  add_executable_rows(dir, rows);
  for (const Archive& archive : kArchives) add_archive_row(dir, archive, rows);
  add_module_row(dir, rows);
  return rows;
}

// Rows that are not required never block, and an empty list counts as complete.
bool dump_complete(const std::vector<Check>& rows) {
  return std::none_of(rows.begin(), rows.end(),
                      [](const Check& c) { return c.required && !c.ok; });
}

const char* shown_tag(const Check& row) {
  // TRANSLATORS: the tags the dump check shows before its rows ("[missing]", "[bad file]" ...)
  if (row.ok) return tr_noop("[ok]");
  // An ok row shows [ok] even when it is optional; only a failed optional row shows [optional].
  if (!row.required) return tr_noop("[optional]");
  return row.tag;
}

}  // namespace qvn
