// The AppImage runtime: AppImages of small AppDirs, packed with Debian's mksquashfs as
// scripts/package.sh packs the launcher's, started as a player starts them. Their AppRun is a
// shell script that prints what it was given.
#include "common/testing/spawn.h"
#include "common/testing/temp_folder.h"
#include "common/testing/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

const std::string kRuntime = QVN_APPIMAGE_RUNTIME;

// Prints the variables and arguments, notes the start in $OWD/started and exits with $EXIT_CODE.
const char* kAppRun =
    "#!/bin/sh\n"
    "echo \"APPIMAGE=$APPIMAGE\"; echo \"APPDIR=$APPDIR\"; echo \"ARGV0=$ARGV0\"; echo \"OWD=$OWD\"\n"
    "for a in \"$@\"; do echo \"arg:$a\"; done\n"
    "echo started >> \"$OWD/started\"\n"
    "exit \"${EXIT_CODE:-0}\"\n";

// An AppImage at `dir`/`name` of an AppDir with AppRun, a link, a folder and a file `payload`.
std::string make_appimage(const std::string& dir, const std::string& name, const std::string& payload,
                          const std::string& compression = "zstd") {
  // The AppDir is named after `name` and sits in `dir`, so several images can be made in one
  // folder without colliding.
  std::string appdir = dir + "/" + name + ".AppDir";
  fs::create_directories(appdir + "/usr/share");
  EXPECT_TRUE(write_text(appdir + "/AppRun", kAppRun, 0755));
  EXPECT_TRUE(write_text(appdir + "/usr/share/payload", payload));
  // A relative link, so the tests can check that extraction keeps it as a link that still resolves
  // to the payload.
  fs::create_symlink("usr/share/payload", appdir + "/payload-link");
  std::string image = dir + "/" + name + ".sqfs", out = dir + "/" + name + ".AppImage";
  // -noappend makes a rerun replace the image instead of adding to it; on failure the assertion
  // prints mksquashfs's log.
  EXPECT_EQ(run_command({"mksquashfs", appdir, image, "-comp", compression, "-root-owned", "-noappend", "-quiet"},
                        {dir + "/mksquashfs.log", ""}), 0)
      << read_text(dir + "/mksquashfs.log");
  // The AppImage is the runtime's bytes with the squashfs image appended, so the image starts at
  // the runtime's size.
  EXPECT_TRUE(write_text(out, read_text(kRuntime) + read_text(image), 0755));
  return out;
}

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs `argv` bounded to 60 seconds, with its streams sent to `dir`/out and `dir`/err and then
// read back; each call overwrites those two files, so results must be taken from the returned
// Outcome.
Outcome start(const std::string& dir, const std::vector<std::string>& argv, const EnvChanges& env) {
  Outcome r;
  std::string out = dir + "/out", err = dir + "/err";
  r.code = run_command(argv, {out, err}, std::chrono::seconds(60), env);
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

// Returns the rest of the line after the first "key=", or "(none)"; e.g. "APPDIR=/c/x\nOWD=/t\n"
// with key "APPDIR" gives "/c/x". With no newline after the value, npos minus `at` makes substr
// take everything to the end.
std::string value_of(const std::string& out, const std::string& key) {
  size_t at = out.find(key + "=");
  if (at == std::string::npos) return "(none)";
  at += key.size() + 1;
  return out.substr(at, out.find('\n', at) - at);
}

// Empty when `dir` does not exist, so a cache folder that was never made compares equal to an
// empty set.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Gives "" if getcwd fails, e.g. on a path longer than the buffer.
std::string cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

TEST(AppImageRuntime, IsAType2ElfWithItsSectionsAndTheImageWhereTheElfEnds) {
  TempFolder t("appimage");
  std::string image = make_appimage(t.path(), "a", "payload");
  std::string bytes = read_text(image), runtime = read_text(kRuntime);
  ASSERT_GT(runtime.size(), sizeof(Elf64_Ehdr));
  EXPECT_EQ(bytes.substr(0, 4), "\x7f" "ELF");
  EXPECT_EQ(bytes.substr(8, 3), std::string("AI\x02", 3));

  Elf64_Ehdr eh;
  std::memcpy(&eh, runtime.data(), sizeof eh);
  // Keeps the section-table reads below within the runtime's bytes.
  ASSERT_LE(eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr), runtime.size());
  auto section = [&](unsigned i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, runtime.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  // The section-name string table; each sh_name is an offset into its data.
  Elf64_Shdr names = section(eh.e_shstrndx);
  // `end` starts at the end of the section table and grows to cover each section's file bytes.
  // SHT_NOBITS sections take no file space, so they are skipped. The runtime must end exactly at
  // `end`.
  uint64_t end = eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr);
  std::set<std::string> found;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_NOBITS) end = std::max<uint64_t>(end, sh.sh_offset + sh.sh_size);
    std::string name = runtime.c_str() + names.sh_offset + sh.sh_name;
    // Both sections must be 1024 zero bytes of file data, left empty in the runtime.
    if (name == ".upd_info" || name == ".sha256_sig") {
      found.insert(name);
      EXPECT_EQ(sh.sh_type, uint32_t(SHT_PROGBITS)) << name;
      EXPECT_EQ(sh.sh_size, 1024u) << name;
      EXPECT_EQ(runtime.substr(sh.sh_offset, sh.sh_size), std::string(1024, '\0')) << name;
    }
  }
  EXPECT_EQ(found, (std::set<std::string>{".upd_info", ".sha256_sig"}));
  EXPECT_EQ(end, runtime.size());
  // `end` equals the runtime's size, so this reads the AppImage where the appended image begins.
  EXPECT_EQ(bytes.substr(end, 4), "hsqs");

  // The offset is printed as one decimal line; e.g. a 900000-byte runtime prints "900000\n".
  Outcome offset = start(t.path(), {image, "--appimage-offset"}, {});
  EXPECT_EQ(offset.code, 0) << offset.err;
  EXPECT_EQ(offset.out, std::to_string(runtime.size()) + "\n");
}

TEST(AppImageRuntime, RunsAppRunWithItsVariablesAndArgumentsAndReturnsItsExitCode) {
  TempFolder t("appimage");
  std::string image = make_appimage(t.path(), "a", "payload");
  std::string cache = t / "cache", link = t / "link to it";
  // The link's name holds spaces, so quoting is exercised along with starting through a link.
  fs::create_symlink(image, link);
  // An option that is not the first argument, and an empty argument, reach AppRun unchanged.
  Outcome r = start(t.path(), {link, "a b", "", "--appimage-offset", "-x"},
                {{"XDG_CACHE_HOME", cache}, {"EXIT_CODE", "7"}});
  EXPECT_EQ(r.code, 7) << r.err;
  // APPIMAGE is the image's resolved path, while ARGV0 keeps the link as it was typed.
  EXPECT_EQ(value_of(r.out, "APPIMAGE"), fs::canonical(image).string());
  EXPECT_EQ(value_of(r.out, "ARGV0"), link);
  EXPECT_EQ(value_of(r.out, "OWD"), cwd());
  std::string appdir = value_of(r.out, "APPDIR");
  // Each extraction is a folder directly under $XDG_CACHE_HOME/vantorell-appimage.
  EXPECT_EQ(fs::path(appdir).parent_path(), fs::path(cache + "/vantorell-appimage"));
  EXPECT_EQ(r.out.substr(r.out.find("arg:")), "arg:a b\narg:\narg:--appimage-offset\narg:-x\n");
  EXPECT_EQ(read_text(appdir + "/usr/share/payload"), "payload");
  EXPECT_EQ(fs::read_symlink(appdir + "/payload-link"), "usr/share/payload");
  EXPECT_TRUE(fs::status(appdir + "/AppRun").permissions() == fs::perms(0755));

  // Without XDG_CACHE_HOME: HOME/.cache. --appimage-extract-and-run is what a start does.
  Outcome home = start(t.path(), {image, "--appimage-extract-and-run", "b"}, {{"XDG_CACHE_HOME", ""}, {"HOME", t / "home"}});
  // An empty XDG_CACHE_HOME counts as unset. The option itself is not passed on, so AppRun sees
  // only "b".
  EXPECT_EQ(home.code, 0) << home.err;
  EXPECT_EQ(fs::path(value_of(home.out, "APPDIR")).parent_path(), fs::path(t / "home/.cache/vantorell-appimage"));
  EXPECT_EQ(home.out.substr(home.out.find("arg:")), "arg:b\n");
}

TEST(AppImageRuntime, ExtractsOnceAndKeepsTheCurrentAndThePreviousExtraction) {
  TempFolder t("appimage");
  std::string cache = t / "cache", extractions = cache + "/vantorell-appimage";
  EnvChanges env{{"XDG_CACHE_HOME", cache}};
  std::string a = make_appimage(t.path(), "a", "one"), b = make_appimage(t.path(), "b", "two"),
              c = make_appimage(t.path(), "c", "three");
  auto appdir_of = [&](const std::string& image) {
    Outcome r = start(t.path(), {image}, env);
    EXPECT_EQ(r.code, 0) << r.err;
    return fs::path(value_of(r.out, "APPDIR")).filename().string();
  };
  std::string dir_a = appdir_of(a);
  // A marker inside the extraction: if it is still there after the next start, that start reused
  // the folder instead of extracting again.
  write_text(extractions + "/" + dir_a + "/mark", "");
  EXPECT_EQ(appdir_of(a), dir_a);
  EXPECT_TRUE(exists(extractions + "/" + dir_a + "/mark")) << "extracted again";

  // The same content under another name is the same extraction; other content another one.
  fs::copy_file(a, t / "a copy.AppImage");
  // The folder follows the content, not the file's name or path.
  EXPECT_EQ(appdir_of(t / "a copy.AppImage"), dir_a);
  std::string dir_b = appdir_of(b);
  EXPECT_NE(dir_b, dir_a);
  EXPECT_EQ(entries(extractions), (std::set<std::string>{dir_a, dir_b}));
  std::string dir_c = appdir_of(c);
  // Starting c removes a's extraction: only the current one and the one started before it remain.
  EXPECT_EQ(entries(extractions), (std::set<std::string>{dir_b, dir_c}));
  EXPECT_EQ(appdir_of(a), dir_a);  // the previous one is the last started besides the current
  // Starting a again extracts it anew and drops b, the oldest.
  EXPECT_EQ(entries(extractions), (std::set<std::string>{dir_c, dir_a}));
}

// Four first starts of one image at once: each runs the program from a complete extraction, and
// one extraction stays, with no temporary folder beside it.
TEST(AppImageRuntime, FirstStartsAtOnceShareOneCompleteExtraction) {
  TempFolder t("appimage");
  std::string payload;
  // Numbered lines until the payload holds at least 8 << 20 = 8388608 bytes, so extraction takes
  // long enough for the four starts to overlap.
  for (long long i = 0; payload.size() < (8 << 20); ++i) payload += "line " + std::to_string(i * 7919 % 100003) + "\n";
  std::string image = make_appimage(t.path(), "big", payload);
  std::string cache = t / "cache";
  std::vector<int> pids;
  // All four are spawned before any is waited for, so they run at the same time against an empty
  // cache.
  for (int i = 0; i < 4; ++i)
    pids.push_back(spawn_process({image, std::to_string(i)}, {{"XDG_CACHE_HOME", cache}},
                                 {t / ("out" + std::to_string(i)), ""}));
  std::set<std::string> appdirs;
  for (int i = 0; i < 4; ++i) {
    ASSERT_GT(pids[i], 0);
    EXPECT_EQ(wait_bounded(pids[i], std::chrono::seconds(60)), 0) << read_text(t / ("out" + std::to_string(i)));
    std::string out = read_text(t / ("out" + std::to_string(i)));
    // Each output must hold its own argument, proving that start ran AppRun.
    EXPECT_NE(out.find("arg:" + std::to_string(i) + "\n"), std::string::npos) << out;
    appdirs.insert(value_of(out, "APPDIR"));
  }
  // One shared APPDIR whose payload is complete, and no other entry, such as a temporary folder,
  // beside it.
  ASSERT_EQ(appdirs.size(), 1u);
  EXPECT_EQ(read_text(*appdirs.begin() + "/usr/share/payload"), payload);
  EXPECT_EQ(entries(cache + "/vantorell-appimage"), std::set<std::string>{fs::path(*appdirs.begin()).filename()});
}

TEST(AppImageRuntime, ExtractOptionWritesSquashfsRootWithAnOptionalPattern) {
  TempFolder t("appimage");
  std::string image = make_appimage(t.path(), "a", "payload");
  auto extract_in = [&](const std::string& dir, const std::string& pattern) {
    fs::create_directories(dir);
    // Under sh -c, `dir` is $0, the image $1 and the pattern $2; the cd makes squashfs-root land
    // in `dir`. The pattern argument is added only when it is non-empty, so no pattern means no
    // argument rather than an empty one.
    std::string cmd = "cd \"$0\" && exec \"$1\" --appimage-extract" + std::string(pattern.empty() ? "" : " \"$2\"");
    Outcome r = start(t.path(), {"sh", "-c", cmd, dir, image, pattern}, {});
    EXPECT_EQ(r.code, 0) << r.err;
    // OWD would be `dir`, so a `started` file there would mean AppRun ran.
    EXPECT_FALSE(exists(dir + "/started")) << "AppRun ran";
  };
  extract_in(t / "all", "");
  EXPECT_EQ(entries(t / "all/squashfs-root"), (std::set<std::string>{"AppRun", "payload-link", "usr"}));
  EXPECT_EQ(read_text(t / "all/squashfs-root/payload-link"), "payload");
  EXPECT_TRUE(fs::status(t / "all/squashfs-root/AppRun").permissions() == fs::perms(0755));
  // Only the matching file and its parent folders are written.
  extract_in(t / "some", "usr/*/pay*");
  EXPECT_EQ(entries(t / "some/squashfs-root"), std::set<std::string>{"usr"});
  EXPECT_EQ(read_text(t / "some/squashfs-root/usr/share/payload"), "payload");

  // The runtime's own options; an unknown one is refused rather than passed on.
  Outcome version = start(t.path(), {image, "--appimage-version"}, {});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "vantorell-appimage-runtime 1\n");
  Outcome help = start(t.path(), {image, "--appimage-help"}, {});
  EXPECT_EQ(help.code, 0);
  for (const char* option : {"--appimage-extract [PATTERN]", "--appimage-offset", "--appimage-version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // An unknown --appimage- option ends with 127 and one line on standard error instead of reaching
  // AppRun.
  Outcome unknown = start(t.path(), {image, "--appimage-mount"}, {{"XDG_CACHE_HOME", t / "cache"}});
  EXPECT_EQ(unknown.code, 127);
  EXPECT_EQ(unknown.err, "appimage: unknown option --appimage-mount (see --appimage-help)\n");
}

// A damaged or cut AppImage: one line and exit code 127, AppRun never started, no extraction kept.
TEST(AppImageRuntime, DamagedOrCutImagesEndWithOneLineAndCode127) {
  TempFolder t("appimage");
  std::string payload;
  // The "cut" case keeps 20000 bytes of the image and expects a cut image, so the packed image
  // must be larger than that.
  for (int i = 0; payload.size() < 300000; ++i) payload += "text " + std::to_string(i) + "\n";
  std::string good = read_text(make_appimage(t.path(), "good", payload));
  // The same payload packed with gzip, to check that the runtime refuses it because of its
  // compressor.
  std::string gzip = read_text(make_appimage(t.path(), "gzip", payload, "gzip"));
  size_t offset = read_text(kRuntime).size();
  uint64_t inode_table = 0;
  // Reads the 8 bytes at 64 into the image as the inode table's position, relative to the image
  // start; the "inode table" case overwrites 64 bytes there.
  std::memcpy(&inode_table, good.data() + offset + 64, 8);
  // `s` is taken by value, so each case gets a damaged copy and `good` stays intact; `n` bytes
  // from `at` become one fixed byte.
  auto overwrite = [](std::string s, size_t at, size_t n) { return s.replace(at, n, n, '\x5a'); };
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"runtime only", good.substr(0, offset), "holds no squashfs image after its runtime"},
      {"cut", good.substr(0, offset + 20000), "is cut: its image needs "},
      {"superblock", overwrite(good, offset, 4), "holds no squashfs image after its runtime"},
      {"inode table", overwrite(good, offset + inode_table, 64), "damaged"},
      {"data", overwrite(good, offset + 200, 2000), "damaged"},
      {"gzip", gzip, "the squashfs image is not compressed with zstd"},
      {"no marker", overwrite(good, 8, 3), "not an AppImage of type 2"},
  };
  // Each case gets its own folder and cache, so a leftover from one case cannot affect another.
  for (const Case& c : cases) {
    std::string dir = t / c.name, image = dir + "/x.AppImage";
    fs::create_directories(dir);
    ASSERT_TRUE(write_text(image, c.bytes, 0755));
    // Started from `dir` through sh, so OWD would be `dir`. An empty `arg` means a plain start
    // with one empty argument.
    std::string cmd = "cd \"$0\" && exec \"$1\" \"$2\"";
    for (const char* arg : {"", "--appimage-extract"}) {
      Outcome r = start(dir, {"sh", "-c", cmd, dir, image, arg}, {{"XDG_CACHE_HOME", dir + "/cache"}});
      EXPECT_EQ(r.code, 127) << c.name << " " << arg;
      // rfind with position 0 tests for a prefix: the message must begin with "appimage: ".
      EXPECT_EQ(r.err.rfind("appimage: ", 0), 0u) << c.name << ": " << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
      // Exactly one newline, so the whole message fits on one line.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
    EXPECT_FALSE(exists(dir + "/started")) << c.name;
    // Only names starting ".tmp-" may remain; any other name would be a kept extraction.
    for (const std::string& name : entries(dir + "/cache/vantorell-appimage"))
      EXPECT_EQ(name.rfind(".tmp-", 0), 0u) << c.name << ": " << name << " is kept";
  }
}

}  // namespace
}  // namespace qvn::test
