// Save history: the four saves of a save folder are recorded before and after every game, in a
// content-addressed store in the user folder, and any recorded copy can be put back.
//
// Layout, one history per save folder:
//   USER/save-history/KEY/folder          the save folder's path (for people reading the folder)
//   USER/save-history/KEY/snapshots/N.snap one record per snapshot, N its id
//   USER/save-history/KEY/blobs/SHA256    one file per distinct save content, named by its hash
//   USER/save-history/KEY/lock            locked by the one launcher writing to the store
// KEY is the first 16 hex digits of the SHA-256 of the save folder's path.
//
// Threads: any thread; no state but the files, and the store's lock between launchers. capture
// reads what changed since the last record (up to four saves) and is the one step a start waits
// for; it, store, restore, list_snapshots, current_slots and copy_intact read, hash, write or
// sync whole saves and run on a Job (launcher/run/play.h, save_history_list.h).
// store waits up to its `lock_wait` for another launcher recording the same history.
#pragma once

#include "checks/save_check.h"
#include "common/i18n.h"
#include "common/result.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::save_history {

inline constexpr int kSlots = 4;
inline constexpr size_t kKeepLast = 50;      // the newest snapshots always kept...
inline constexpr int kKeepDays = 30;         // ...and the newest of each of the last days,
inline constexpr uint64_t kMaxStore = uint64_t{512} << 20;  // within this many bytes of copies,
inline constexpr size_t kKeepNewest = 5;     // which never drops the newest few.
inline constexpr uint64_t kMaxCopy = uint64_t{4} << 20;     // larger files are judged, not kept
inline constexpr size_t kMaxRecord = 4096;   // a record file longer than this is not read
inline constexpr size_t kMaxEntries = 4096;  // directory entries looked at in one listing
inline constexpr std::chrono::milliseconds kLockWait{10'000};  // for another launcher's snapshot

// Why a snapshot was taken: written into its record, and shown translated.
inline constexpr std::string_view kBeforePlay = tr_noop("before play");
inline constexpr std::string_view kAfterPlay = tr_noop("after play");
inline constexpr std::string_view kBeforeRestore = tr_noop("before restore");

// One save slot as recorded.
struct Slot {
  save_check::SaveState state = save_check::SaveState::kMissing;
  std::string sha256;    // 64 lower-case hex digits of the kept copy; empty when none is kept
  uint64_t size = 0;     // the file's size
  int64_t mtime_ns = 0;  // its modification time, nanoseconds since the epoch
  bool operator==(const Slot&) const = default;
};

struct Snapshot {
  uint64_t id = 0;
  int64_t time = 0;  // seconds since the epoch
  std::string reason;
  std::array<Slot, kSlots> slots;
  bool operator==(const Snapshot&) const = default;
};

// "SAVE0.DAT" for slot 0.
std::string slot_name(int slot);

// The history folder of `save_folder` (trailing slashes do not count).
std::string history_dir(const std::string& user_dir, const std::string& save_folder);

// The record's text, and the text read back; parse_record fails with why the text is not a
// record (one line).
std::string format_record(const Snapshot& s);
Status parse_record(std::string_view text, Snapshot& out);

// The snapshots of the history in `dir`, oldest first. A record that cannot be read or is not
// a record is skipped with one line on standard error. Bounded: kMaxEntries entries, records
// of at most kMaxRecord bytes, nothing followed through a symbolic link.
std::vector<Snapshot> list_snapshots(const std::string& dir);

// The slots of `save_folder`/SAVEDATA00 as they are now. A file whose size and modification
// time match `last` (when given) is taken from it without being read.
std::array<Slot, kSlots> current_slots(const std::string& save_folder, const Snapshot* last);

// Whether the store in `dir` holds the copy `x` names with the content recorded: read and judged
// by its SHA-256 (a copy damaged in place keeps its size).
bool copy_intact(const std::string& dir, const Slot& x);
// The copies `snaps` name that the store no longer holds intact, by hash (each read once).
std::set<std::string> damaged_copies(const std::string& dir, const std::vector<Snapshot>& snaps);

// A snapshot in two steps: capture reads what changed since the last record into memory (a
// few milliseconds: nothing is hashed or written), store judges, hashes and keeps it. A start
// waits for the first step only; the game may change the files while the second runs.
struct Capture {
  std::string dir;
  std::string save_folder;
  Snapshot snap;                              // id 0 until stored
  std::array<std::string, kSlots> bytes;      // the files read
  std::array<bool, kSlots> fresh{};           // read: judged and hashed by store
  Text error;                                 // the history cannot be used
  // How long store waits for another launcher that is recording the same history.
  std::chrono::milliseconds lock_wait = kLockWait;
};
Capture capture(const std::string& dir, const std::string& save_folder, std::string_view reason, int64_t now);
// Fails with why the snapshot was not recorded. Several launchers may share a history:
// store holds the store's lock while it checks and writes copies, writes the record and prunes,
// so no copy is pruned before its record exists. A second launcher waits up to `lock_wait` and
// then records nothing ("another launcher is still recording..."); its game starts all the
// same. A copy taken over from the last record is trusted by its content (SHA-256), not its
// size, and a copy whose record cannot be written is removed again. Ids are past every record
// name in `snapshots/`; with more than kMaxEntries files there nothing is recorded or pruned.
Status store(Capture&& c, Snapshot* taken = nullptr);

// Records the four slots of `save_folder` (capture, then store), keeping a copy of each file the store does not
// hold yet, then drops what the bounds no longer keep. A failure says why not (nothing already
// recorded is lost either way).
Status take_snapshot(const std::string& dir, const std::string& save_folder, std::string_view reason, int64_t now,
                     Snapshot* taken = nullptr);

// Which snapshots the bounds keep, by index into `snaps` (oldest first); `copy_size` gives the
// size of a kept copy by its hash (the store passes the recorded size, never the file's).
std::vector<bool> kept(const std::vector<Snapshot>& snaps, int64_t now,
                       const std::function<uint64_t(const std::string& sha)>& copy_size);

// A slot of a snapshot to put back.
struct Pick {
  uint64_t id = 0;
  int slot = 0;
};

struct Restored {
  Text error;                         // empty when every pick was put back
  std::vector<std::string> replaced;  // one line per file written, in order
};

// Puts the picked copies back into `save_folder`/SAVEDATA00, each through a temporary file
// there renamed over the old one, after recording the saves as they are ("before restore").
// Refused with nothing changed when `game_runs`, a pick names no kept copy, or a copy's
// content no longer matches its hash.
Restored restore(const std::string& dir, const std::string& save_folder, std::span<const Pick> picks,
                 bool game_runs, int64_t now);

// Every slot of snapshot `id` that holds a copy; an unknown id gives none.
std::vector<Pick> picks_of(const std::vector<Snapshot>& snaps, uint64_t id);

// The newest snapshot holding a good copy of `slot`, or null.
const Snapshot* newest_good(const std::vector<Snapshot>& snaps, int slot);

// The game started from the save folder of this history runs as process group `pid` (written
// when it starts, removed when it has ended), so another launcher restores nothing meanwhile.
Status mark_game(const std::string& dir, int pid);
void unmark_game(const std::string& dir);
// A marked game whose process group still exists.
bool game_marked_running(const std::string& dir);

// "2026-12-13 14:56" in local time.
std::string time_text(int64_t time);
// "good", "missing", "damaged (wrong size)", "not a file (a folder, FIFO or link)" ...
std::string verdict_text(save_check::SaveState state);
// "12 2026-12-13 14:56:07 before play SAVE0=good SAVE1=missing ..." for --save-history; a kept
// copy named in `damaged` is marked ",copy damaged".
std::string summary_line(const Snapshot& s, const std::set<std::string>& damaged = {});

}  // namespace qvn::save_history
