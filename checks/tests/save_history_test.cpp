#include "checks/save_history.h"

#include "checks/save_check.h"

#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <mbedtls/sha256.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "checks/tests/fixtures.h"

namespace qvn::save_history {
namespace {

using namespace qvn::fixtures;
namespace fs = std::filesystem;
using save_check::SaveState;

constexpr int64_t kNow = 1'800'000'000;  // a fixed clock: 2027-01-15
constexpr int64_t kDay = 86400;

std::string sha_a() { return std::string(64, 'a'); }

std::string sha256_hex(const std::string& bytes) {
  unsigned char d[32];
  if (mbedtls_sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d, 0) != 0) return {};
  std::string out;
  for (unsigned char c : d) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
  return out;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t count_in(const std::string& dir) {
  if (!fs::is_directory(dir)) return 0;
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A user folder with a save folder holding four good saves.
struct Store {
  test::TempFolder tmp{"history"};
  std::string user = tmp / "user";
  std::string saves = tmp / "saves";
  std::string data = saves + "/SAVEDATA00";
  std::string dir = history_dir(user, saves);
  Store() {
    make_dirs(user);
    make_dirs(data);
    for (int i = 0; i < kSlots; ++i) put(i, good_save(uint32_t(i)));
  }
  std::string slot(int i) const { return data + "/" + slot_name(i); }
  void put(int i, const Bytes& b) const { write_file(slot(i), b); }
  Snapshot snap(std::string_view reason = kBeforePlay, int64_t now = kNow) const {
    Snapshot s;
    const Status taken = take_snapshot(dir, saves, reason, now, &s);
    EXPECT_TRUE(taken) << taken.error();
    return s;
  }
};

TEST(SaveRecord, ReaderCases) {
  Snapshot good;
  good.id = 7;
  good.time = kNow;
  good.reason = std::string(kAfterPlay);
  good.slots[0] = {SaveState::kGood, sha_a(), 2157336, 1'700'000'000'123'456'789};
  good.slots[2] = {SaveState::kChecksum, std::string(64, '0'), 3, 5};
  good.slots[3] = {SaveState::kWrongSize, "", 9'000'000, 5};  // too large to keep: judged only
  const std::string text = format_record(good);
  Snapshot back;
  ASSERT_TRUE(parse_record(text, back));
  EXPECT_EQ(back, good);

  auto replace = [&](std::string from, std::string to) {
    std::string t = text;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  const std::string slot0 = "slot 0 0 " + sha_a() + " 2157336 1700000000123456789\n";
  const struct {
    const char* what;
    std::string text;
  } bad[] = {
      {"empty", ""},
      {"cut inside a line", text.substr(0, text.size() - 5)},
      {"cut after a line", text.substr(0, text.find("slot 3"))},
      {"one line more", text + "slot 4 1 - 0 0\n"},
      {"another file's text", replace("qvn-save-history 1", "qvn-save-history 2")},
      {"id 0", replace("id 7", "id 0")},
      {"id with a leading zero", replace("id 7", "id 07")},
      {"id too large", replace("id 7", "id 99999999999999999999")},
      {"negative time", replace("time 1800000000", "time -1")},
      {"time with a sign", replace("time 1800000000", "time +1800000000")},
      {"unknown reason", replace("reason after play", "reason because")},
      {"slots out of order", replace("slot 1 ", "slot 2 ")},
      {"state 7", replace("slot 3 3", "slot 3 7")},
      {"a folder with a copy", replace("slot 2 4", "slot 2 5")},
      {"upper-case hash", replace(sha_a(), std::string(64, 'A'))},
      {"short hash", replace(sha_a(), std::string(63, 'a'))},
      {"a path for a hash", replace(sha_a(), "../../../../etc/passwd")},
      {"a missing save with a copy", replace("slot 1 1 -", "slot 1 1 " + sha_a())},
      {"a missing save with a size", replace("slot 1 1 - 0 0", "slot 1 1 - 1 0")},
      {"a copy larger than kept", replace(slot0, "slot 0 0 " + sha_a() + " 99999999 1\n")},
      {"a field more", replace(slot0, "slot 0 0 " + sha_a() + " 2157336 1 1\n")},
      {"a field less", replace(slot0, "slot 0 0 " + sha_a() + " 2157336\n")},
      {"two blanks", replace(slot0, "slot 0 0  " + sha_a() + " 2157336 1\n")},
      {"carriage returns", replace("\nid 7\n", "\r\nid 7\r\n")},
      {"huge", text + std::string(kMaxRecord, '\n')},
  };
  for (const auto& c : bad) {
    Snapshot s;
    const Status parsed = parse_record(c.text, s);
    const std::string& why = parsed.error();
    EXPECT_FALSE(parsed) << c.what;
    EXPECT_NE(why, "") << c.what;
    EXPECT_EQ(why.find('\n'), std::string::npos) << c.what;
  }
}

TEST(SaveHistory, UnchangedSavesAddOnlyARecord) {
  Store st;
  const Snapshot first = st.snap();
  for (int i = 0; i < kSlots; ++i) {
    EXPECT_EQ(first.slots[size_t(i)].state, SaveState::kGood);
    EXPECT_TRUE(fs::exists(st.dir + "/blobs/" + first.slots[size_t(i)].sha256));
  }
  EXPECT_EQ(count_in(st.dir + "/blobs"), 4u);

  const Snapshot second = st.snap(kAfterPlay);
  EXPECT_EQ(second.id, first.id + 1);
  EXPECT_EQ(second.slots, first.slots);
  EXPECT_EQ(count_in(st.dir + "/blobs"), 4u);

  // A file whose size and time match the last record is not read again: content changed
  // behind the same size and time is taken for the old one.
  const struct stat before = [&] { struct stat s{}; ::stat(st.slot(1).c_str(), &s); return s; }();
  st.put(1, good_save(99));
  set_mtime(st.slot(1), before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
  EXPECT_EQ(st.snap().slots[1].sha256, first.slots[1].sha256);

  // A changed save, a damaged one and a missing one.
  st.put(0, good_save(1000));
  st.put(2, save_image(true));
  fs::remove(st.slot(3));
  const Snapshot third = st.snap();
  EXPECT_NE(third.slots[0].sha256, first.slots[0].sha256);
  EXPECT_EQ(third.slots[2].state, SaveState::kChecksum);
  EXPECT_FALSE(third.slots[2].sha256.empty());  // damaged files are kept as they are too
  EXPECT_EQ(third.slots[3], Slot{});
  EXPECT_EQ(count_in(st.dir + "/blobs"), 6u);
  EXPECT_EQ(list_snapshots(st.dir).size(), 4u);
  EXPECT_EQ(read_all(st.dir + "/folder"), st.saves + "\n");
}

TEST(SaveHistory, EachSaveFolderHasItsOwnHistory) {
  EXPECT_EQ(history_dir("/u", "/a/saves"), history_dir("/u", "/a/saves/"));
  EXPECT_NE(history_dir("/u", "/a/saves"), history_dir("/u", "/b/saves"));
  EXPECT_EQ(history_dir("/u", "/a").rfind("/u/save-history/", 0), 0u);
}

TEST(SaveHistory, FiftyOneSnapshotsKeepFiftyAndNoOrphanCopies) {
  Store st;
  for (uint32_t n = 0; n < 51; ++n) {
    st.put(0, good_save(n + 10));
    st.snap(kBeforePlay, kNow + n);
  }
  const std::vector<Snapshot> snaps = list_snapshots(st.dir);
  ASSERT_EQ(snaps.size(), 50u);
  EXPECT_EQ(snaps.front().id, 2u);
  EXPECT_EQ(snaps.back().id, 51u);
  // Slot 0's first copy is named by no kept record: it went; slots 1 to 3 never changed.
  EXPECT_EQ(count_in(st.dir + "/blobs"), 50u + 3u);
}

TEST(SaveHistory, BoundsByCountDayAndSize) {
  auto make = [](std::vector<int64_t> times) {
    std::vector<Snapshot> v;
    for (size_t i = 0; i < times.size(); ++i) {
      Snapshot s;
      s.id = i + 1;
      s.time = times[i];
      s.slots[0].sha256 = std::to_string(i);  // each its own copy
      v.push_back(s);
    }
    return v;
  };
  auto count = [](const std::vector<bool>& k) { return size_t(std::count(k.begin(), k.end(), true)); };
  const auto small = [](const std::string&) -> uint64_t { return 2 << 20; };

  // Three snapshots on a day 40 days ago, three 3 days ago, then 50 today: of the old days only
  // the newest of the recent one stays.
  std::vector<int64_t> times{kNow - 40 * kDay, kNow - 40 * kDay + 1, kNow - 40 * kDay + 2,
                             kNow - 3 * kDay, kNow - 3 * kDay + 1, kNow - 3 * kDay + 2};
  for (int i = 0; i < 50; ++i) times.push_back(kNow - 100 + i);
  std::vector<bool> k = kept(make(times), kNow, small);
  EXPECT_EQ(count(k), 51u);
  EXPECT_FALSE(k[0] || k[1] || k[2] || k[3] || k[4]);
  EXPECT_TRUE(k[5]);

  // One a day for 60 days, then 50 today: the days before today count back 29 more.
  times.clear();
  for (int i = 60; i > 0; --i) times.push_back(kNow - i * kDay);
  for (int i = 0; i < 50; ++i) times.push_back(kNow + i);
  k = kept(make(times), kNow, small);
  EXPECT_EQ(count(k), 50u + 29u);
  EXPECT_TRUE(k[31] && !k[30]);  // 29 days ago stays, 30 days ago goes

  // Copies of 100 MiB: 512 MiB hold five; the oldest went first.
  const auto big = [](const std::string&) -> uint64_t { return uint64_t{100} << 20; };
  times.assign(12, kNow);
  k = kept(make(times), kNow, big);
  EXPECT_EQ(count(k), 5u);
  EXPECT_TRUE(k[7] && k[11]);
  // Copies of 300 MiB: over the bound, but the newest five always stay.
  const auto huge = [](const std::string&) -> uint64_t { return uint64_t{300} << 20; };
  k = kept(make(times), kNow, huge);
  EXPECT_EQ(count(k), 5u);
  EXPECT_TRUE(k[7]);
}

TEST(SaveHistory, RestoreRecordsFirstAndCanBeUndone) {
  Store st;
  const Snapshot old = st.snap();
  const std::string old0 = read_all(st.slot(0));
  st.put(0, save_image(true));  // damaged by the game
  st.put(1, good_save(555));    // progress
  const std::string progress1 = read_all(st.slot(1));

  const Pick pick{old.id, 0};
  Restored r = restore(st.dir, st.saves, {&pick, 1}, false, kNow + 10);
  ASSERT_TRUE(r.error.empty()) << r.error.english();
  ASSERT_EQ(r.replaced.size(), 1u);
  EXPECT_EQ(r.replaced[0].rfind("SAVE0.DAT with the copy from ", 0), 0u) << r.replaced[0];
  EXPECT_EQ(read_all(st.slot(0)), old0);
  EXPECT_EQ(read_all(st.slot(1)), progress1);  // only the picked slot

  std::vector<Snapshot> snaps = list_snapshots(st.dir);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[1].reason, kBeforeRestore);
  EXPECT_EQ(snaps[1].slots[0].state, SaveState::kChecksum);
  // No temporary file is left in SAVEDATA00.
  EXPECT_EQ(count_in(st.data), 4u);

  // Undo: everything back from the record taken before the restore.
  const std::vector<Pick> all = picks_of(snaps, snaps[1].id);
  EXPECT_EQ(all.size(), 4u);
  r = restore(st.dir, st.saves, all, false, kNow + 20);
  ASSERT_TRUE(r.error.empty()) << r.error.english();
  EXPECT_EQ(r.replaced.size(), 4u);
  EXPECT_EQ(read_all(st.slot(0)), text_of(save_image(true)));
  EXPECT_EQ(read_all(st.slot(1)), progress1);
  EXPECT_EQ(newest_good(list_snapshots(st.dir), 0)->id, old.id + 2);  // the restored copy, recorded
}

TEST(SaveHistory, RefusalsChangeNothing) {
  Store st;
  const Snapshot s = st.snap();
  st.put(0, good_save(77));
  const std::string now0 = read_all(st.slot(0));
  const std::string blob = st.dir + "/blobs/" + s.slots[0].sha256;

  const struct {
    const char* what;
    std::vector<Pick> picks;
    bool game_runs;
    std::function<void()> harm;
    const char* says;
  } cases[] = {
      {"the game runs", {{s.id, 0}}, true, [] {}, "the game is running"},
      {"unknown id", {{s.id + 5, 0}}, false, [] {}, "no snapshot 6"},
      {"a slot out of range", {{s.id, 4}}, false, [] {}, "holds no copy of slot 4"},
      {"a copy edited", {{s.id, 1}, {s.id, 0}}, false,
       [&] { write_at(blob, 100, {1, 2, 3}); }, "SAVE0.DAT in snapshot 1 is damaged (its SHA-256 does not match)"},
      {"a copy cut", {{s.id, 0}}, false, [&] { fs::resize_file(blob, 10); }, "is damaged"},
      {"a FIFO for a copy", {{s.id, 0}}, false,
       [&] { fs::remove(blob); ::mkfifo(blob.c_str(), 0644); }, "cannot be read (not a regular file)"},
      {"a link for a copy", {{s.id, 0}}, false,
       [&] { fs::remove(blob); fs::create_symlink(st.slot(0), blob); }, "cannot be read"},
  };
  for (const auto& c : cases) {
    c.harm();
    const Restored r = restore(st.dir, st.saves, c.picks, c.game_runs, kNow);
    EXPECT_NE(r.error.english().find(c.says), std::string::npos) << c.what << ": " << r.error.english();
    EXPECT_TRUE(r.replaced.empty()) << c.what;
    EXPECT_EQ(read_all(st.slot(0)), now0) << c.what;
    EXPECT_EQ(list_snapshots(st.dir).size(), 1u) << c.what;  // not even a "before restore"
  }
}

// Runs `body` in a child that may not write files past `limit` bytes (a full disk, as the
// writer sees it: EFBIG); returns the child's exit code.
int with_file_limit(rlim_t limit, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SaveHistory, AFullDiskLeavesEveryFileWhole) {
  Store st;
  const Snapshot first = st.snap();
  st.put(0, good_save(4242));
  const std::string changed0 = read_all(st.slot(0));

  // A snapshot that cannot keep the changed save fails and says why; what was held stays.
  EXPECT_EQ(with_file_limit(1 << 20, [&] {
              const std::string e = take_snapshot(st.dir, st.saves, kBeforePlay, kNow).error();
              return e.find("File too large") != std::string::npos ? 0 : 1;
            }),
            0);
  EXPECT_EQ(list_snapshots(st.dir).size(), 1u);
  EXPECT_EQ(count_in(st.dir + "/blobs"), 4u);  // no half copy, no temporary file
  for (const Slot& s : first.slots) EXPECT_EQ(fs::file_size(st.dir + "/blobs/" + s.sha256), kSaveSize);

  // A restore whose "before restore" record fits (small limit, held copies) but whose file
  // does not: the save in place stays whole.
  st.snap();  // now the changed save is held
  fs::remove(st.slot(1));
  const std::string held0 = read_all(st.slot(0));
  EXPECT_EQ(with_file_limit(1 << 20, [&] {
              const Pick p{first.id, 0};
              const Restored r = restore(st.dir, st.saves, {&p, 1}, false, kNow);
              return r.error.english().find("File too large") != std::string::npos && r.replaced.empty() ? 0 : 1;
            }),
            0);
  EXPECT_EQ(read_all(st.slot(0)), changed0);
  EXPECT_EQ(read_all(st.slot(0)), held0);
  EXPECT_EQ(count_in(st.data), 3u);  // no temporary file left
}

TEST(SaveHistory, HostileHistoryIsSkippedLineByLine) {
  Store st;
  const Snapshot s = st.snap();
  const std::string snaps = st.dir + "/snapshots";
  const std::string outside = st.tmp / "outside.snap";
  std::string record = format_record(s);
  write_file(outside, Bytes(record.begin(), record.end()));
  fs::create_symlink(outside, snaps + "/2.snap");                      // a link out
  ::mkfifo((snaps + "/3.snap").c_str(), 0644);                         // would block a reader
  { std::ofstream(snaps + "/4.snap") << record; }                      // says it is 1
  { std::ofstream(snaps + "/5.snap"); }
  fs::resize_file(snaps + "/5.snap", uint64_t{1} << 34);               // 16 GiB, sparse
  { std::ofstream(snaps + "/6.snap") << record.substr(0, 40); }        // cut
  fs::create_directories(snaps + "/7.snap");                           // a folder
  { std::ofstream(snaps + "/notes.txt") << "not ours"; }               // ignored quietly

  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Snapshot> listed = list_snapshots(st.dir);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], s);
  EXPECT_LT(took, std::chrono::seconds(5));  // a bound on hanging, not a speed goal
  size_t lines = 0;
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, 6u) << err;
  for (const char* name : {"2.snap", "3.snap", "4.snap", "5.snap", "6.snap", "7.snap"})
    EXPECT_NE(err.find(std::string("/") + name + ": "), std::string::npos) << name << "\n" << err;

  // A new snapshot gets an id past every name in use and prunes only copies, never what the
  // history does not own.
  testing::internal::CaptureStderr();
  EXPECT_EQ(st.snap().id, 8u);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(snaps + "/notes.txt"));

  // A history folder that is a link is not followed.
  Store other;
  fs::create_directories(fs::path(other.dir).parent_path());
  fs::create_directory_symlink(st.dir, other.dir);
  EXPECT_FALSE(take_snapshot(other.dir, other.saves, kBeforePlay, kNow));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(list_snapshots(other.dir).empty());
  testing::internal::GetCapturedStderr();
}

// Every copy a listed record names is in the store with the content it was recorded with.
void expect_every_copy_held(const Store& st, const char* what) {
  for (const Snapshot& s : list_snapshots(st.dir))
    for (const Slot& x : s.slots) {
      if (x.sha256.empty()) continue;
      EXPECT_EQ(sha256_hex(read_all(st.dir + "/blobs/" + x.sha256)), x.sha256) << what << ": snapshot " << s.id;
    }
}

TEST(SaveHistory, StrayFilesNeverCostACopy) {
  Store st;
  st.snap();
  st.put(0, good_save(1234));
  st.snap();
  const std::string snaps = st.dir + "/snapshots";
  const std::string first = read_all(snaps + "/1.snap");
  // More strays than one listing reads: nothing is recorded, numbered or pruned from that view.
  for (size_t i = 0; i < kMaxEntries; ++i) { std::ofstream(snaps + "/stray" + std::to_string(i)); }
  for (int n = 0; n < 3; ++n) {
    st.put(0, good_save(uint32_t(100 + n)));
    testing::internal::CaptureStderr();
    const std::string e = take_snapshot(st.dir, st.saves, kBeforePlay, kNow + 90 * kDay).error();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(e.find(snaps + " holds more than 4096 files"), std::string::npos) << e;
  }
  EXPECT_EQ(read_all(snaps + "/1.snap"), first);
  EXPECT_EQ(count_in(st.dir + "/blobs"), 5u);
  testing::internal::CaptureStderr();
  expect_every_copy_held(st, "strays");
  testing::internal::GetCapturedStderr();
  for (size_t i = 0; i < kMaxEntries; ++i) fs::remove(snaps + "/stray" + std::to_string(i));

  // A name that only looks like an id is skipped; a record's name at the last id is named.
  { std::ofstream(snaps + "/999999999999.x"); }
  EXPECT_EQ(st.snap().id, 3u);
  { std::ofstream(snaps + "/999999999999.snap"); }
  testing::internal::CaptureStderr();
  const std::string e = take_snapshot(st.dir, st.saves, kBeforePlay, kNow).error();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(e.find("run out of ids (" + snaps + "/999999999999.snap"), std::string::npos) << e;
}

TEST(SaveHistory, CopiesAreTrustedByContent) {
  Store st;
  const Snapshot first = st.snap();
  const std::string blob0 = st.dir + "/blobs/" + first.slots[0].sha256;
  // Damaged in place, same size: the listing says so, and the next snapshot keeps the save again.
  write_at(blob0, 100, {1, 2, 3});
  EXPECT_NE(summary_line(first, damaged_copies(st.dir, list_snapshots(st.dir))).find("SAVE0.DAT=good,copy damaged"),
            std::string::npos);
  const Snapshot second = st.snap();
  EXPECT_EQ(second.slots[0].sha256, first.slots[0].sha256);
  expect_every_copy_held(st, "repaired");
  const Pick pick{second.id, 0};
  EXPECT_TRUE(restore(st.dir, st.saves, {&pick, 1}, false, kNow).error.empty());

  // A copy grown to 1 GiB (sparse) does not count as 1 GiB: no record is dropped for it.
  for (uint32_t n = 0; n < 8; ++n) {
    st.put(1, good_save(300 + n));
    st.snap();
  }
  const size_t before = list_snapshots(st.dir).size();
  fs::resize_file(st.dir + "/blobs/" + second.slots[1].sha256, uint64_t{1} << 30);
  st.put(1, good_save(400));
  st.snap();
  EXPECT_EQ(list_snapshots(st.dir).size(), before + 1);
}

TEST(SaveHistory, NoCopyWithoutItsRecord) {
  Store st;
  st.snap();
  const size_t held = count_in(st.dir + "/blobs");
  // Records cannot be written, copies and saves can: as another user when the tests run as root.
  const bool root = ::geteuid() == 0;
  if (root) {
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    for (const std::string& p : {st.tmp.path(), st.user, st.user + "/save-history", st.dir, st.saves})
      fs::permissions(p, open);
    for (const std::string& p : {st.dir + "/blobs", st.data}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    for (int i = 0; i < kSlots; ++i) ASSERT_EQ(::chown(st.slot(i).c_str(), 65534, 65534), 0);
  } else {
    fs::permissions(st.dir + "/snapshots", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_EQ(with_file_limit(RLIM_INFINITY, [&] {
              if (root && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) return 2;
              int failed = 0;
              for (uint32_t n = 0; n < 5; ++n) {
                st.put(0, good_save(500 + n));
                failed += !take_snapshot(st.dir, st.saves, kBeforePlay, kNow);
              }
              return failed == 5 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(count_in(st.dir + "/blobs"), held);
  EXPECT_EQ(list_snapshots(st.dir).size(), 1u);
}

TEST(SaveHistory, LaunchersSharingAHistoryLoseNoCopy) {
  Store st;
  // Four launchers at once, each recording its own save's progress, past the 50 records kept.
  std::vector<pid_t> children;
  for (int c = 0; c < 4; ++c) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int failed = 0;
      for (uint32_t n = 0; n < 15; ++n) {
        Capture cap = capture(st.dir, st.saves, kBeforePlay, kNow + n);
        st.put(c, good_save(uint32_t(1000 * c) + n));  // the save changes while it is stored
        failed += !store(std::move(cap));
      }
      ::_exit(failed);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(list_snapshots(st.dir).size(), kKeepLast);
  expect_every_copy_held(st, "four launchers");

  // A launcher that finds the store locked waits its bound, then records nothing.
  const int fd = ::open((st.dir + "/lock").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Capture cap = capture(st.dir, st.saves, kBeforePlay, kNow);
  cap.lock_wait = std::chrono::milliseconds(50);
  EXPECT_NE(store(std::move(cap)).error().find("another launcher is still recording"), std::string::npos);
  EXPECT_EQ(list_snapshots(st.dir).size(), kKeepLast);
  ::close(fd);
  EXPECT_EQ(st.snap().id, 61u);
}

TEST(SaveHistory, OddFilesInTheSaveFolder) {
  Store st;
  fs::remove(st.slot(0));
  ::mkfifo(st.slot(0).c_str(), 0644);                     // never opened for reading
  fs::remove(st.slot(1));
  fs::create_symlink(st.tmp / "elsewhere", st.slot(1));   // not followed
  write_file(st.slot(2), Bytes(6'000'000, 0x51));         // too large to keep
  const Snapshot s = st.snap();
  EXPECT_EQ(s.slots[0].state, SaveState::kNotAFile);
  EXPECT_EQ(s.slots[1].state, SaveState::kNotAFile);
  EXPECT_EQ(verdict_text(s.slots[0].state), "not a file (a folder, FIFO or link)");
  EXPECT_EQ(s.slots[2].state, SaveState::kNoHeader);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.slots[size_t(i)].sha256.empty()) << i;
  EXPECT_EQ(s.slots[3].state, SaveState::kGood);
  EXPECT_EQ(count_in(st.dir + "/blobs"), 1u);
}

TEST(SaveHistory, RunningMarker) {
  Store st;
  EXPECT_FALSE(game_marked_running(st.dir));
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::pause();
    ::_exit(0);
  }
  ::setpgid(child, child);
  ASSERT_TRUE(mark_game(st.dir, child));
  EXPECT_TRUE(game_marked_running(st.dir));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(game_marked_running(st.dir));  // a launcher that died leaves a stale mark
  ASSERT_TRUE(mark_game(st.dir, ::getpid()));
  unmark_game(st.dir);
  EXPECT_FALSE(fs::exists(st.dir + "/running"));
}

}  // namespace
}  // namespace qvn::save_history
