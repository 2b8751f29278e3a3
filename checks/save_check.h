// Save file check: the saves in SAVEDATA00 are judged by size, magic and checksum before a
// start, and a bad one can be renamed out of the game's way.
//
// Threads: any thread; no state. check_file and bad_saves block while they read the saves (four
// files of at most a few MiB); PLAY calls bad_saves on the frame thread, once per press.
// move_aside is one rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"

namespace qvn::save_check {

inline constexpr uint64_t kSaveSize = 2'157'336;
inline constexpr int kSlots = 4;

// The states of a save, as the check and the save history record them. The numbers are
// written into the history's records: never renumber them.
enum class SaveState {
  kGood = 0,
  kMissing = 1,     // nothing stands at the path
  kNoHeader = 2,    // shorter than 8 bytes, or no "QVSD"
  kWrongSize = 3,
  kChecksum = 4,    // the checksum or the slot byte is wrong
  kNotAFile = 5,    // a folder, a FIFO or a device in its place
  kUnreadable = 6,  // a file that cannot be opened (permissions, an I/O error)
};
inline constexpr SaveState kLastState = SaveState::kUnreadable;

// One save file as the check found it.
struct CheckedSave {
  std::string name;                       // "SAVE0.DAT"
  std::filesystem::path path;             // the full path of the file
  SaveState state = SaveState::kMissing;
  Text message;                           // short reason, empty when good or missing
};

// The verdict on one file. Never throws for a bad file.
CheckedSave check_file(const std::filesystem::path& path);

// The verdict on a file's bytes already read (those past one more than a save holds are
// not looked at), as check_file gives it for a regular file holding them.
CheckedSave check_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The saves under `save_dir`/SAVEDATA00 that exist but are bad (any state but kGood and
// kMissing), slot order; a SAVEDATA00 that cannot be entered is one row of its own.
std::vector<CheckedSave> bad_saves(const std::filesystem::path& save_dir);

// Renames the file to path + ".unreadable" (or ".unreadable2" .. ".unreadable99", the first
// that is free). Never deletes or overwrites anything. `new_name` gets the new file name.
[[nodiscard]] bool move_aside(const CheckedSave& save, std::string* new_name = nullptr);

// CRC-32 (IEEE 802.3, reflected 0xEDB88320, initial and final XOR 0xFFFFFFFF).
uint32_t crc32(std::span<const uint8_t> bytes);

}  // namespace qvn::save_check
