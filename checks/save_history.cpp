#include "checks/save_history.h"

#include "checks/save_check.h"
#include "common/deadline.h"
#include "common/diagnostic.h"
#include "common/i18n.h"
#include "common/read_file.h"
#include "common/settings.h"
#include "common/sha256.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <map>
#include <set>

namespace qvn::save_history {

using save_check::SaveState;

namespace {

constexpr std::string_view kMagic = "qvn-save-history 1";
constexpr std::string_view kSuffix = ".snap";
constexpr uint64_t kMaxId = 999'999'999'999ull;

bool is_sha(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

template <typename T>
bool number(std::string_view s, T& out) {
  // Digits only, without leading zeros: every number has one spelling.
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// A folder of ours: a real folder, not a symbolic link to one.
bool is_own_dir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `path` (and the history folder above it) when missing.
Status ensure_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    return Failure{tr_text("cannot create %s: %s", path, std::strerror(errno))};
  if (!is_own_dir(path)) return Failure{tr_text("%s is not a folder", path)};
  return {};
}

// The id a record's file name stands for, or 0 when the name is not a record's.
uint64_t record_id(std::string_view name) {
  if (!name.ends_with(kSuffix)) return 0;
  uint64_t id = 0;
  if (!number(name.substr(0, name.size() - kSuffix.size()), id) || id == 0 || id > kMaxId) return 0;
  return id;
}

// The names in a folder of ours, at most kMaxEntries of them; `complete` (when given) says
// whether that was every name in it. Nothing is ever deleted or numbered from a partial view.
std::vector<std::string> entries(const std::string& dir, bool* complete = nullptr) {
  std::vector<std::string> names;
  if (complete) *complete = false;
  if (!is_own_dir(dir)) return names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  bool all = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (names.size() == kMaxEntries) {
      diag("save history: %s holds more than %zu entries; the rest are not read", dir.c_str(), kMaxEntries);
      all = false;
      break;
    }
    names.emplace_back(n);
  }
  ::closedir(d);
  if (complete) *complete = all;
  return names;
}

// The store's lock: one process at a time writes copies, records and prunes, so a copy is
// recorded before any other launcher's prune can see it. Waits up to `wait` for another
// launcher to finish.
class StoreLock {
 public:
  StoreLock(const std::string& dir, std::chrono::milliseconds wait) {
    const std::string path = dir + "/lock";
    fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd_ < 0) {
      error_ = tr_text("cannot open %s: %s", path, std::strerror(errno));
      return;
    }
    const Deadline until(Deadline::Clock::now(), wait);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error_ = tr_text("cannot lock %s: %s", path, std::strerror(errno));
        return;
      }
      if (until.expired(Deadline::Clock::now())) {
        error_ = tr_text("another launcher is still recording this save history (waited %d s)",
                         int(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  // Empty when held, else why not.
  const Text& error() const { return error_; }

 private:
  int fd_ = -1;
  Text error_;
};

// Reads a regular file (no symbolic link, no FIFO) of at most `cap` bytes.
Result<std::string> read_bounded(const std::string& path, uint64_t cap) {
  const ReadFile file(path, true);
  if (!file.is_open()) return Failure{file.error()};
  if (file.size() > cap) return Failure{"larger than " + std::to_string(cap) + " bytes"};
  std::string out(static_cast<size_t>(file.size()), '\0');
  if (!file.read_at(0, out.data(), out.size())) return Failure{"cannot be read whole"};
  return out;
}

std::string save_path(const std::string& save_folder, int slot) {
  return save_folder + "/SAVEDATA00/" + slot_name(slot);
}

// One slot as it is now. A file that has not changed since `last` (whose copy the store in
// `blobs` holds; empty: do not ask) is taken from it; any other regular file is read into
// `bytes` (up to one byte more than a kept copy) and `fresh` is set: judge_slot completes it.
Slot read_slot(const std::string& path, const Slot* last, const std::string& blobs, std::string& bytes,
               bool& fresh) {
  Slot s;
  fresh = false;
  const ReadFile file(path, true);
  if (!file.is_open()) {
    const int e = file.open_errno();
    if (e == ENOENT || e == ENOTDIR) return s;  // missing
    // A folder, a FIFO, a device or a symbolic link (never followed) stands there, or a file
    // that cannot be opened: nothing to keep either way.
    s.state = e == 0 || e == ELOOP ? SaveState::kNotAFile : SaveState::kUnreadable;
    return s;
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) {
    s.state = SaveState::kUnreadable;
    return s;
  }
  s.size = file.size();
  s.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (last && !last->sha256.empty() && last->size == s.size && last->mtime_ns == s.mtime_ns) {
    struct stat bs {};
    const bool held = blobs.empty() || (::lstat((blobs + "/" + last->sha256).c_str(), &bs) == 0 &&
                                        S_ISREG(bs.st_mode) && uint64_t(bs.st_size) == s.size);
    if (held) return *last;
  }
  bytes.assign(static_cast<size_t>(std::min<uint64_t>(s.size, kMaxCopy + 1)), '\0');
  bytes.resize(file.read_some(0, bytes.data(), bytes.size()));
  fresh = true;
  return s;
}

// The verdict on a file read by read_slot, and its hash when it is kept (not too large, and
// not changing while it was read).
void judge_slot(const std::string& path, Slot& s, const std::string& bytes) {
  s.state = save_check::check_bytes(path, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}).state;
  if (bytes.size() <= kMaxCopy && bytes.size() == s.size) s.sha256 = sha256_hex(bytes);
}

std::vector<Snapshot> list_records(const std::string& dir, bool* complete);

// Drops the records the bounds no longer keep, then every copy no kept record names. Called
// with the store's lock held; from a partial listing of either folder nothing of it is deleted.
void prune(const std::string& dir, int64_t now) {
  const std::string blobs = dir + "/blobs";
  bool complete = false;
  const std::vector<Snapshot> snaps = list_records(dir, &complete);
  if (!complete) return;
  // The bound counts what the records say a copy holds, never a file grown since.
  std::map<std::string, uint64_t> sizes;
  for (const Snapshot& s : snaps)
    for (const Slot& x : s.slots)
      if (!x.sha256.empty()) sizes[x.sha256] = x.size;
  const std::vector<bool> keep = kept(snaps, now, [&](const std::string& sha) { return sizes[sha]; });
  std::set<std::string> named;
  for (size_t i = 0; i < snaps.size(); ++i) {
    if (keep[i]) {
      for (const Slot& s : snaps[i].slots)
        if (!s.sha256.empty()) named.insert(s.sha256);
    } else {
      ::unlink((dir + "/snapshots/" + std::to_string(snaps[i].id) + std::string(kSuffix)).c_str());
    }
  }
  const std::vector<std::string> held = entries(blobs, &complete);
  if (!complete) return;
  for (const std::string& name : held)
    if (is_sha(name) && !named.count(name)) ::unlink((blobs + "/" + name).c_str());
}

// The snapshots of `dir` and whether every entry of its folder was looked at.
std::vector<Snapshot> list_records(const std::string& dir, bool* complete) {
  std::vector<Snapshot> snaps;
  if (complete) *complete = false;
  const std::string folder = dir + "/snapshots";
  if (!is_own_dir(dir.substr(0, dir.rfind('/'))) || !is_own_dir(dir)) return snaps;
  for (const std::string& name : entries(folder, complete)) {
    const uint64_t id = record_id(name);
    if (id == 0) continue;  // a temporary file of a write, or not ours
    const Result<std::string> text = read_bounded(folder + "/" + name, kMaxRecord);
    std::string error = text.error();
    Snapshot s;
    if (text) error = parse_record(*text, s).error();
    if (error.empty() && s.id != id) error = "its id is " + std::to_string(s.id);
    if (!error.empty()) {
      diag("save history: skipped %s/%s: %s", folder.c_str(), name.c_str(), error.c_str());
      continue;
    }
    snaps.push_back(std::move(s));
  }
  std::sort(snaps.begin(), snaps.end(), [](const Snapshot& a, const Snapshot& b) { return a.id < b.id; });
  return snaps;
}

// Why the copy of `slot` in `snap` cannot be put back: `why` (a reading error) or, when null, its
// content is not what was recorded.
Text copy_error(const Snapshot& snap, int slot, const Text* why) {
  const auto id = static_cast<unsigned long long>(snap.id);
  if (!why)
    return tr_text("the copy of %s in snapshot %llu is damaged (its SHA-256 does not match); nothing was changed",
                   slot_name(slot), id);
  return tr_text("the copy of %s in snapshot %llu cannot be read (%s); nothing was changed", slot_name(slot), id, *why);
}

}  // namespace

std::string slot_name(int slot) { return "SAVE" + std::to_string(slot) + ".DAT"; }

std::string history_dir(const std::string& user_dir, const std::string& save_folder) {
  std::string folder = save_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return user_dir + "/save-history/" + sha256_hex(folder).substr(0, 16);
}

std::string format_record(const Snapshot& s) {
  std::string out = std::string(kMagic) + "\nid " + std::to_string(s.id) + "\ntime " + std::to_string(s.time) +
                    "\nreason " + s.reason + "\n";
  for (int i = 0; i < kSlots; ++i) {
    const Slot& x = s.slots[size_t(i)];
    out += "slot " + std::to_string(i) + " " + std::to_string(int(x.state)) + " " +
           (x.sha256.empty() ? "-" : x.sha256) + " " + std::to_string(x.size) + " " + std::to_string(x.mtime_ns) +
           "\n";
  }
  return out;
}

Status parse_record(std::string_view text, Snapshot& out) {
  if (text.size() > kMaxRecord) return Failure{"longer than " + std::to_string(kMaxRecord) + " bytes"};
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return Failure{"cut short (no line end)"};
    if (lines.size() == 4 + kSlots) return Failure{"more lines than a record has"};
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  if (lines.size() != 4 + kSlots) return Failure{"cut short (" + std::to_string(lines.size()) + " lines)"};
  if (lines[0] != kMagic) return Failure{"not a save history record"};
  Snapshot s;
  auto field = [](std::string_view line, std::string_view key) -> std::string_view {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') return {};
    return line.substr(key.size() + 1);
  };
  if (!number(field(lines[1], "id"), s.id) || s.id == 0 || s.id > kMaxId) return Failure{"bad id line"};
  if (!number(field(lines[2], "time"), s.time)) return Failure{"bad time line"};
  s.reason = std::string(field(lines[3], "reason"));
  if (s.reason != kBeforePlay && s.reason != kAfterPlay && s.reason != kBeforeRestore) return Failure{"unknown reason"};
  for (int i = 0; i < kSlots; ++i) {
    std::string_view rest = field(lines[size_t(4 + i)], "slot");
    std::string_view parts[5];
    size_t n = 0;
    while (n < 5 && !rest.empty()) {
      const size_t sp = rest.find(' ');
      parts[n++] = rest.substr(0, sp);
      rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    }
    const std::string bad = "bad slot line " + std::to_string(i);
    Slot& x = s.slots[size_t(i)];
    int index = -1;
    if (n != 5 || !rest.empty() || !number(parts[0], index) || index != i) return Failure{bad};
    int state = -1;
    if (!number(parts[1], state) || state < 0 || state > int(save_check::kLastState)) return Failure{bad};
    x.state = SaveState(state);
    if (!number(parts[3], x.size) || !number(parts[4], x.mtime_ns)) return Failure{bad};
    if (parts[2] != "-") {
      if (!is_sha(parts[2]) || x.state == SaveState::kMissing || x.state == SaveState::kNotAFile ||
          x.state == SaveState::kUnreadable || x.size > kMaxCopy)
        return Failure{bad};
      x.sha256 = std::string(parts[2]);
    }
    if (x.state == SaveState::kMissing && (x.size != 0 || x.mtime_ns != 0)) return Failure{bad};
  }
  out = std::move(s);
  return {};
}

std::vector<Snapshot> list_snapshots(const std::string& dir) { return list_records(dir, nullptr); }

bool copy_intact(const std::string& dir, const Slot& x) {
  if (!is_sha(x.sha256)) return false;
  const Result<std::string> bytes = read_bounded(dir + "/blobs/" + x.sha256, kMaxCopy);
  return bytes && bytes->size() == x.size && sha256_hex(*bytes) == x.sha256;
}

std::set<std::string> damaged_copies(const std::string& dir, const std::vector<Snapshot>& snaps) {
  std::set<std::string> seen, damaged;
  for (const Snapshot& s : snaps)
    for (const Slot& x : s.slots)
      if (!x.sha256.empty() && seen.insert(x.sha256).second && !copy_intact(dir, x)) damaged.insert(x.sha256);
  return damaged;
}

std::array<Slot, kSlots> current_slots(const std::string& save_folder, const Snapshot* last) {
  std::array<Slot, kSlots> slots;
  for (int i = 0; i < kSlots; ++i) {
    const std::string path = save_path(save_folder, i);
    std::string bytes;
    bool fresh = false;
    slots[size_t(i)] = read_slot(path, last ? &last->slots[size_t(i)] : nullptr, {}, bytes, fresh);
    if (fresh) judge_slot(path, slots[size_t(i)], bytes);
  }
  return slots;
}

Capture capture(const std::string& dir, const std::string& save_folder, std::string_view reason, int64_t now) {
  Capture c;
  c.dir = dir;
  c.save_folder = save_folder;
  c.snap.reason = std::string(reason);
  c.snap.time = now;
  const std::string root = dir.substr(0, dir.rfind('/'));
  for (const std::string& d : {root, dir, dir + "/snapshots", dir + "/blobs"})
    if (const Status made = ensure_dir(d); !made) {
      c.error = made.why();
      return c;
    }
  const std::vector<Snapshot> snaps = list_snapshots(dir);
  const Snapshot* last = snaps.empty() ? nullptr : &snaps.back();
  for (int i = 0; i < kSlots; ++i)
    c.snap.slots[size_t(i)] = read_slot(save_path(save_folder, i), last ? &last->slots[size_t(i)] : nullptr,
                                        dir + "/blobs", c.bytes[size_t(i)], c.fresh[size_t(i)]);
  return c;
}

Status store(Capture&& c, Snapshot* taken) {
  if (!c.error.empty()) return Failure{c.error};
  const StoreLock lock(c.dir, c.lock_wait);
  if (!lock.error().empty()) return Failure{lock.error()};
  const std::string blobs = c.dir + "/blobs";
  Snapshot& s = c.snap;
  std::array<bool, kSlots> created{};  // copies this snapshot added to the store
  // The files read are judged, hashed and copied side by side: four changed saves are some
  // 8 MiB to hash and write. A copy taken over from the last record is checked by its content
  // first: one damaged in place or gone meanwhile means reading the save again.
  auto keep_slot = [&](int i) -> Text {
    Slot& x = s.slots[size_t(i)];
    std::string& bytes = c.bytes[size_t(i)];
    bool& fresh = c.fresh[size_t(i)];
    const std::string path = save_path(c.save_folder, i);
    if (!fresh) {
      if (x.sha256.empty() || copy_intact(c.dir, x)) return {};
      x = read_slot(path, nullptr, {}, bytes, fresh);
      if (!fresh) return {};
    }
    judge_slot(path, x, bytes);
    if (x.sha256.empty()) return {};  // not kept
    if (copy_intact(c.dir, x)) return {};  // the same content is held
    struct stat st {};
    const bool existed = ::lstat((blobs + "/" + x.sha256).c_str(), &st) == 0;
    const Status written = write_file_atomic(blobs + "/" + x.sha256, bytes);
    if (written) created[size_t(i)] = !existed;
    return written.why();
  };
  // The other slots on threads of their own beside slot 0 here; a slot whose thread cannot be
  // made is kept here too.
  std::array<Text, kSlots> errors;
  {
    std::vector<std::jthread> others;
    for (int i = 1; i < kSlots; ++i) {
      try {
        others.emplace_back([&, i] { errors[size_t(i)] = keep_slot(i); });
      } catch (const std::system_error&) {
        errors[size_t(i)] = keep_slot(i);
      }
    }
    errors[0] = keep_slot(0);
  }  // joined
  Text error;
  for (Text& e : errors)
    if (error.empty()) error = std::move(e);

  // The id is past every record's name in use (a skipped record's too), from a complete view
  // of the folder only; a name that is not a record's does not count.
  const std::string folder = c.dir + "/snapshots";
  bool complete = false;
  const std::vector<std::string> names = entries(folder, &complete);
  if (error.empty() && !complete)
    error = tr_text("%s holds more than %zu files; nothing is recorded until the files that are not the history's "
                    "own are removed",
                    folder, kMaxEntries);
  if (error.empty()) {
    std::string highest;
    for (const std::string& name : names)
      if (const uint64_t id = record_id(name); id > s.id) {
        s.id = id;
        highest = name;
      }
    if (s.id == kMaxId)
      error = tr_text("the save history has run out of ids (%s/%s holds the last one)", folder, highest);
  }
  if (error.empty()) {
    ++s.id;
    bool found = false;
    const std::string record = folder + "/" + std::to_string(s.id) + std::string(kSuffix);
    const Status written = write_file_atomic(record, format_record(s), {.replace = false, .found = &found});
    if (!written)
      error = written.why();
    else if (found)
      error = tr_text("%s was written by someone else meanwhile", record);
  }
  if (!error.empty()) {
    // No copy without its record: what this snapshot added goes again.
    for (int i = 0; i < kSlots; ++i)
      if (created[size_t(i)]) ::unlink((blobs + "/" + s.slots[size_t(i)].sha256).c_str());
    return Failure{error};
  }
  if (std::string saved; !read_file(c.dir + "/folder", saved) || saved != c.save_folder + "\n")
    (void)write_file_atomic(c.dir + "/folder", c.save_folder + "\n");  // for people only
  prune(c.dir, s.time);
  if (taken) *taken = s;
  return {};
}

Status take_snapshot(const std::string& dir, const std::string& save_folder, std::string_view reason, int64_t now,
                     Snapshot* taken) {
  return store(capture(dir, save_folder, reason, now), taken);
}

std::vector<bool> kept(const std::vector<Snapshot>& snaps, int64_t now,
                       const std::function<uint64_t(const std::string& sha)>& copy_size) {
  const size_t n = snaps.size();
  std::vector<bool> keep(n, false);
  for (size_t i = n > kKeepLast ? n - kKeepLast : 0; i < n; ++i) keep[i] = true;
  // The newest of each of the last kKeepDays days (UTC days, counted back from now).
  const int64_t today = now >= 0 ? now / 86400 : (now - 86399) / 86400;
  std::map<int64_t, size_t> newest_of_day;
  for (size_t i = 0; i < n; ++i) {
    const int64_t t = snaps[i].time;
    const int64_t day = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    if (day > today - kKeepDays && day <= today) newest_of_day[day] = i;  // ids ascend: the last wins
  }
  for (const auto& [day, i] : newest_of_day) keep[i] = true;
  // Within the size bound, the oldest go first; the newest few stay whatever they cost.
  auto total = [&] {
    std::set<std::string> counted;
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i)
      if (keep[i])
        for (const Slot& s : snaps[i].slots)
          if (!s.sha256.empty() && counted.insert(s.sha256).second) sum += copy_size(s.sha256);
    return sum;
  };
  const size_t protect = n > kKeepNewest ? n - kKeepNewest : 0;
  for (size_t i = 0; i < protect && total() > kMaxStore; ++i) keep[i] = false;
  return keep;
}

std::vector<Pick> picks_of(const std::vector<Snapshot>& snaps, uint64_t id) {
  std::vector<Pick> picks;
  for (const Snapshot& s : snaps)
    if (s.id == id)
      for (int i = 0; i < kSlots; ++i)
        if (!s.slots[size_t(i)].sha256.empty()) picks.push_back({id, i});
  return picks;
}

const Snapshot* newest_good(const std::vector<Snapshot>& snaps, int slot) {
  for (auto it = snaps.rbegin(); it != snaps.rend(); ++it) {
    const Slot& s = it->slots[size_t(slot)];
    if (s.state == SaveState::kGood && !s.sha256.empty()) return &*it;
  }
  return nullptr;
}

Restored restore(const std::string& dir, const std::string& save_folder, std::span<const Pick> picks,
                 bool game_runs, int64_t now) {
  Restored r;
  if (game_runs) {
    r.error = tr_text("the game is running; saves are restored only while it is closed");
    return r;
  }
  if (picks.empty()) {
    r.error = tr_text("nothing to restore");
    return r;
  }
  const std::vector<Snapshot> snaps = list_snapshots(dir);
  // Every copy is found and checked before anything is written.
  struct Ready {
    const Snapshot* snap;
    int slot;
    std::string bytes;
  };
  std::vector<Ready> ready;
  for (const Pick& p : picks) {
    const auto it = std::find_if(snaps.begin(), snaps.end(), [&](const Snapshot& s) { return s.id == p.id; });
    if (it == snaps.end()) {
      r.error =
          tr_text("no snapshot %llu in the save history of %s", static_cast<unsigned long long>(p.id), save_folder);
      return r;
    }
    if (p.slot < 0 || p.slot >= kSlots || it->slots[size_t(p.slot)].sha256.empty()) {
      const auto id = static_cast<unsigned long long>(p.id);
      r.error = p.slot >= 0 && p.slot < kSlots
                    ? tr_text("snapshot %llu holds no copy of %s", id, slot_name(p.slot))
                    : tr_text("snapshot %llu holds no copy of slot %d", id, p.slot);
      return r;
    }
    const Slot& slot = it->slots[size_t(p.slot)];
    Result<std::string> read = read_bounded(dir + "/blobs/" + slot.sha256, kMaxCopy);
    if (!read) {
      r.error = copy_error(*it, p.slot, &read.why());
      return r;
    }
    std::string bytes = std::move(*read);
    if (bytes.size() != slot.size || sha256_hex(bytes) != slot.sha256) {
      r.error = copy_error(*it, p.slot, nullptr);
      return r;
    }
    ready.push_back({&*it, p.slot, std::move(bytes)});
  }
  // The saves as they are now come first, so this restore can itself be undone.
  if (const Status taken = take_snapshot(dir, save_folder, kBeforeRestore, now); !taken) {
    r.error = tr_text("cannot record the current saves first (%s); nothing was changed", taken.why());
    return r;
  }
  const std::string folder = save_folder + "/SAVEDATA00";
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    r.error = tr_text("cannot create %s: %s", folder, std::strerror(errno));
    return r;
  }
  for (const Ready& x : ready) {
    if (const Status written = write_file_atomic(folder + "/" + slot_name(x.slot), x.bytes); !written) {
      r.error = written.why();
      return r;
    }
    // TRANSLATORS: a save, the time of its copy, the snapshot's id and why it was taken ("before play").
    r.replaced.push_back(format_text(tr("%s with the copy from %s (snapshot %llu, %s)"), slot_name(x.slot).c_str(),
                                     time_text(x.snap->time).c_str(), static_cast<unsigned long long>(x.snap->id),
                                     tr(x.snap->reason.c_str())));
  }
  return r;
}

Status mark_game(const std::string& dir, int pid) {
  const std::string root = dir.substr(0, dir.rfind('/'));
  for (const std::string& d : {root, dir})
    if (Status made = ensure_dir(d); !made) return made;
  // Written as the game starts, which waits for it: not flushed to disk, which a mark of a
  // process that a crash ends anyway does not need.
  return write_file_atomic(dir + "/running", std::to_string(pid) + "\n", {.sync = false});
}

void unmark_game(const std::string& dir) { ::unlink((dir + "/running").c_str()); }

bool game_marked_running(const std::string& dir) {
  std::string text = read_bounded(dir + "/running", 32).value_or("");
  int pid = 0;
  if (text.empty() || text.back() != '\n') return false;
  text.pop_back();
  if (!number(std::string_view(text), pid) || pid <= 1) return false;
  // The game runs in its own process group: it runs while any process of that group does.
  return ::kill(-pid, 0) == 0 || errno == EPERM;
}

std::string time_text(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  char buf[32] = "?";
  if (::localtime_r(&t, &tm)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string verdict_text(SaveState state) {
  switch (state) {
    case SaveState::kGood: return "good";
    case SaveState::kMissing: return "missing";
    case SaveState::kNoHeader: return "damaged (no QVSD header)";
    case SaveState::kWrongSize: return "damaged (wrong size)";
    case SaveState::kChecksum: return "damaged (checksum)";
    case SaveState::kNotAFile: return "not a file (a folder, FIFO or link)";
    case SaveState::kUnreadable: break;
  }
  return "cannot be read";
}

std::string summary_line(const Snapshot& s, const std::set<std::string>& damaged) {
  std::string line = std::to_string(s.id) + "  " + time_text(s.time) + "  " + s.reason;
  for (int i = 0; i < kSlots; ++i) {
    const Slot& x = s.slots[size_t(i)];
    line += "  " + slot_name(i) + "=" + verdict_text(x.state);
    if (x.state != SaveState::kMissing && x.sha256.empty()) line += ",not kept";
    if (!x.sha256.empty() && damaged.count(x.sha256)) line += ",copy damaged";
  }
  return line;
}

}  // namespace qvn::save_history
