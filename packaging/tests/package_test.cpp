// scripts/package.sh end to end: it is run once into a fresh dist folder, and its artefacts are
// checked with the tools a distribution or a player would use (dpkg-deb, ldd, lintian,
// desktop-file-validate, appstreamcli), then run from where they were unpacked or moved.
#include "checks/tests/fixtures.h"
#include "tests/process.h"
#include "update/release.h"
#include "update/tests/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

const std::string kVersion = QVN_VERSION;
const std::string kAppId = "net.vantorell.Launcher";
const std::string kVersionLine = "VantorellPC Launcher " + kVersion + " (v" + kVersion + "-linux)\n";

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Shell {
  int code = -1;
  std::string out;  // standard output and error together
};

// Runs a shell command line (every tool is bounded by `timeout`), its output merged.
Shell shell(const std::string& cmd, int limit_s = 600) {
  Shell r;
  std::string line = "timeout " + std::to_string(limit_s) + " sh -c " + quote(cmd) + " 2>&1";
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Runs a program of an artefact (not the build's launcher) the way the other whole-program
// tests run the launcher.
Result run_program(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {}) {
  ::setenv("QVN_LAUNCHER_BIN", program.c_str(), 1);
  return run(args, env);
}

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

std::string deps_cache() {
  const char* c = std::getenv("VANTORELL_DEPS_CACHE");
  if (c && *c) return c;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/vantorell-deps";
}

// The machine a 64-bit ELF file is for (e_machine: EM_X86_64, EM_AARCH64), from its first bytes;
// 0 when they are not one.
int elf_machine(const std::string& bytes) {
  Elf64_Ehdr eh;
  if (bytes.size() < sizeof eh) return 0;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return 0;
  return eh.e_machine;
}

struct Target {
  std::string deb_arch, machine;  // as the artefacts' names spell them
  int elf;                        // e_machine
};

// Every artefact of this version in `dist` is built for `target`: the .deb's Architecture and
// its programs, the tarball's programs, the AppImage's runtime and the launcher inside its
// squashfs image (which begins where the runtime's section table ends). Only headers are read,
// so that another machine's packages are checked here too.
void expect_artefacts_for(const std::string& dist, const Target& target) {
  std::string deb = dist + "/vantorell-launcher_" + kVersion + "_" + target.deb_arch + ".deb";
  std::string top = "vantorell-launcher-" + kVersion + "-linux-" + target.machine;
  std::string image = dist + "/Vantorell-" + kVersion + "-" + target.machine + ".AppImage";
  std::string out = fresh_dir("machine_" + target.machine);
  Shell arch = shell("dpkg-deb -f " + quote(deb) + " Architecture");
  EXPECT_EQ(arch.out, target.deb_arch + "\n");
  Shell x = shell("dpkg-deb -x " + quote(deb) + " " + quote(out + "/deb") + " && mkdir " + quote(out + "/tar") +
                  " && tar -xzf " + quote(dist + "/" + top + ".tar.gz") + " -C " + quote(out + "/tar") + " " + quote(top + "/bin"));
  ASSERT_EQ(x.code, 0) << x.out;
  for (const std::string& bin : {out + "/deb/usr/bin/vantorell-launcher", out + "/deb/usr/bin/vantorell-carrier-pipe",
                                 out + "/tar/" + top + "/bin/vantorell-launcher",
                                 out + "/tar/" + top + "/bin/vantorell-carrier-pipe"})
    EXPECT_EQ(elf_machine(slurp(bin)), target.elf) << bin;

  std::string bytes = slurp(image);
  ASSERT_EQ(elf_machine(bytes), target.elf) << image;
  EXPECT_EQ(bytes.substr(8, 3), std::string("AI\x02", 3));
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  uint64_t offset = eh.e_shoff + uint64_t(eh.e_shnum) * eh.e_shentsize;
  ASSERT_EQ(bytes.substr(offset, 4), "hsqs") << "no squashfs image where the runtime ends, at " << offset;
  Shell u = shell("unsquashfs -no-progress -o " + std::to_string(offset) + " -d " + quote(out + "/appimage") + " " +
                  quote(image) + " usr/bin/vantorell-launcher");
  ASSERT_EQ(u.code, 0) << u.out;
  EXPECT_EQ(elf_machine(slurp(out + "/appimage/usr/bin/vantorell-launcher")), target.elf);
}

struct Packaged {
  int code = -1;
  std::string out, err, dist;
};

// scripts/package.sh into a fresh dist folder; `path_prefix` goes first on PATH.
Packaged package(const std::string& tag, const std::string& path_prefix = "") {
  Packaged p;
  p.dist = fresh_dir(tag);
  std::string logs = fresh_dir(tag + "_logs");
  std::string cmd = "QVN_BUILD_DIR=" + quote(QVN_PACKAGE_BUILD_DIR) + " ";
  if (!path_prefix.empty()) cmd += "PATH=" + quote(path_prefix) + ":\"$PATH\" ";
  cmd += quote(std::string(QVN_SOURCE_DIR) + "/scripts/package.sh") + " " + quote(p.dist) + " >" +
         quote(logs + "/out") + " 2>" + quote(logs + "/err");
  p.code = shell(cmd, 2000).code;
  p.out = slurp(logs + "/out");
  p.err = slurp(logs + "/err");
  return p;
}

class Packaging : public ::testing::Test {
 protected:
  // Once for every suite built on this one.
  static void SetUpTestSuite() {
    if (!made) made = new Packaged(package("dist"));
  }
  void SetUp() override {
    ASSERT_EQ(made->code, 0) << made->err;
  }
  static std::string deb() { return made->dist + "/vantorell-launcher_" + kVersion + "_amd64.deb"; }
  static std::string tarball_top() { return "vantorell-launcher-" + kVersion + "-linux-x86_64"; }
  static std::string tarball() { return made->dist + "/" + tarball_top() + ".tar.gz"; }
  static std::string appdir() { return made->dist + "/VantorellLauncher.AppDir"; }
  static std::string appimage() { return made->dist + "/Vantorell-" + kVersion + "-x86_64.AppImage"; }
  // The .deb unpacked with dpkg-deb -x, once.
  static std::string deb_tree() {
    static std::string tree;
    if (tree.empty()) {
      tree = fresh_dir("deb_tree");
      Shell x = shell("dpkg-deb -x " + quote(deb()) + " " + quote(tree));
      EXPECT_EQ(x.code, 0) << x.out;
    }
    return tree;
  }
  static Packaged* made;
};
Packaged* Packaging::made = nullptr;

TEST_F(Packaging, WritesExactlyTheFourArtefactsAndPrintsTheirPaths) {
  std::vector<std::string> want{deb(), tarball(), appdir(), appimage()};
  EXPECT_EQ(lines_of(made->out), want) << made->out;
  std::set<std::string> in_dist, wanted(want.begin(), want.end());
  for (const auto& e : fs::directory_iterator(made->dist)) in_dist.insert(e.path().string());
  EXPECT_EQ(in_dist, wanted);
}

TEST_F(Packaging, ArtefactsAreBuiltForThisMachine) {
  expect_artefacts_for(made->dist, {"amd64", "x86_64", EM_X86_64});
}

// The arm64 packages come from a cross build of their own (QVN_ARCH=arm64 scripts/package.sh),
// which the test command does not make: they are checked when a folder holds them, the one
// QVN_ARM64_DIST names, else the script's own dist/.
TEST(PackagingArm64, ArtefactsAreBuiltForArm64WhenMade) {
  const char* named = std::getenv("QVN_ARM64_DIST");
  std::string dist = named && *named ? named : std::string(QVN_SOURCE_DIR) + "/dist";
  if (!fs::exists(dist + "/vantorell-launcher_" + kVersion + "_arm64.deb"))
    GTEST_SKIP() << "no arm64 packages in " << dist << " (QVN_ARCH=arm64 scripts/package.sh makes them)";
  expect_artefacts_for(dist, {"arm64", "aarch64", EM_AARCH64});
}

TEST_F(Packaging, DebRunsFromItsUnpackedTreeWithNothingOfTheBuildMachine) {
  std::string tree = deb_tree();
  Result v = run_program(tree + "/usr/bin/vantorell-launcher", {"--version"}, {{"DISPLAY", ""}});
  EXPECT_EQ(v.code, 0) << v.err;
  EXPECT_EQ(v.out, kVersionLine);
  Result h = run_program(tree + "/usr/bin/vantorell-carrier-pipe", {"--help"});
  EXPECT_EQ(h.code, 0) << h.err;
  EXPECT_NE((h.out + h.err).find("--peer"), std::string::npos) << h.out << h.err;

  // ldd: every library found, none from the dependency cache, the build folder or the clone;
  // SDL, Mbed TLS and Dear ImGui are inside the programs; no run path at all.
  for (const char* program : {"vantorell-launcher", "vantorell-carrier-pipe"}) {
    std::string bin = tree + "/usr/bin/" + program;
    Shell ldd = shell("ldd " + quote(bin));
    EXPECT_EQ(ldd.code, 0) << ldd.out;
    EXPECT_NE(ldd.out.find("libc.so.6 => /"), std::string::npos) << ldd.out;
    for (const std::string& bad : {std::string("not found"), deps_cache(), std::string(QVN_PACKAGE_BUILD_DIR),
                                   std::string(QVN_SOURCE_DIR), std::string("libSDL3"), std::string("libmbed")})
      EXPECT_EQ(ldd.out.find(bad), std::string::npos) << program << " links " << bad << ":\n" << ldd.out;
    Shell dyn = shell("readelf -d " + quote(bin));
    EXPECT_EQ(dyn.code, 0) << dyn.out;
    EXPECT_EQ(dyn.out.find("PATH"), std::string::npos) << program << ":\n" << dyn.out;
    // Debian's hardening: relocations bound at start, a position-independent program, and the
    // fortified and stack-protected calls in the symbol table.
    EXPECT_TRUE(std::regex_search(dyn.out, std::regex("\\(FLAGS_1\\)[^\n]*NOW[^\n]*PIE")))
        << program << ":\n" << dyn.out;
    Shell symbols = shell("readelf --dyn-syms --wide " + quote(bin));
    EXPECT_NE(symbols.out.find("__stack_chk_fail"), std::string::npos) << program;
    EXPECT_TRUE(std::regex_search(symbols.out, std::regex("__[a-z]+_chk\\b"))) << program << ": no fortified call";
  }

  // The control data: the version, Depends from the binaries' libraries, and who made it.
  Shell f = shell("dpkg-deb -f " + quote(deb()) + " Package Version Architecture Depends Maintainer Description");
  ASSERT_EQ(f.code, 0) << f.out;
  EXPECT_NE(f.out.find("Package: vantorell-launcher\n"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("Version: " + kVersion + "\n"), std::string::npos) << f.out;
  EXPECT_TRUE(std::regex_search(f.out, std::regex("\nDepends: [^\n]*libc6 \\(>= [0-9.]+\\)"))) << f.out;
  EXPECT_TRUE(std::regex_search(f.out, std::regex("\nDepends: [^\n]*libpng16-16"))) << f.out;
  EXPECT_TRUE(std::regex_search(f.out, std::regex("\nDepends: [^\n]*libminiupnpc"))) << f.out;
  // What SDL opens at run time to show the window, which no ELF dependency names.
  EXPECT_TRUE(std::regex_search(f.out, std::regex("\nDepends: [^\n]*libx11-6"))) << f.out;
  EXPECT_TRUE(std::regex_search(f.out, std::regex("\nDepends: [^\n]*libgl1"))) << f.out;
  EXPECT_FALSE(std::regex_search(f.out, std::regex("\nDepends: [^\n]*(sdl|mbed)", std::regex::icase))) << f.out;
  EXPECT_TRUE(std::regex_search(f.out, std::regex("\nMaintainer: [^\n]+ <[^@\n]+@[^>\n]+>\n"))) << f.out;

  for (const char* lang : {"de", "es", "fr", "it"})
    EXPECT_TRUE(fs::is_regular_file(tree + "/usr/share/locale/" + lang + "/LC_MESSAGES/vantorell-launcher.mo")) << lang;
  std::string doc = tree + "/usr/share/doc/vantorell-launcher";
  EXPECT_NE(slurp(doc + "/copyright").find("License: MIT"), std::string::npos);
  Shell changelog = shell("zcat " + quote(doc + "/changelog.gz"));
  EXPECT_EQ(changelog.out.rfind("vantorell-launcher (" + kVersion + ") ", 0), 0u) << changelog.out;
}

TEST_F(Packaging, DesktopEntryAppStreamDataAndDebPassTheirValidators) {
  std::string share = deb_tree() + "/usr/share";
  std::string desktop = share + "/applications/" + kAppId + ".desktop";
  Shell d = shell("desktop-file-validate " + quote(desktop));
  EXPECT_EQ(d.code, 0) << d.out;
  EXPECT_EQ(d.out, "");
  std::string entry = slurp(desktop);
  std::vector<std::string> keys{"Name=VantorellPC Launcher\n", "Icon=" + kAppId + "\n", "Exec=vantorell-launcher\n"};
  for (const std::string& key : keys) EXPECT_NE(entry.find(key), std::string::npos) << key;
  EXPECT_TRUE(std::regex_search(entry, std::regex("\nCategories=([^\n]*;)?Game;")));
  for (const char* key : {"\nGenericName=.", "\nComment=.", "\nKeywords=."})
    EXPECT_TRUE(std::regex_search(entry, std::regex(key))) << key;

  std::string metainfo = share + "/metainfo/" + kAppId + ".metainfo.xml";
  Shell a = shell("appstreamcli validate --no-net " + quote(metainfo));
  EXPECT_EQ(a.code, 0) << a.out;
  std::string xml = slurp(metainfo);
  EXPECT_NE(xml.find("<release version=\"" + kVersion + "\" date=\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"), std::string::npos);

  // Errors fail the test; the warnings are printed for the record.
  Shell l = shell("lintian --tag-display-limit 0 " + quote(deb()), 900);
  EXPECT_FALSE(std::regex_search(l.out, std::regex("(^|\n)E: "))) << l.out;
  EXPECT_EQ(l.code, 0) << l.out;
  std::printf("lintian:\n%s", l.out.c_str());
}

// The tarball is the install tree under one folder, so it also shows the layout of
// `cmake --install` under any prefix.
TEST_F(Packaging, TarballRunsAndFindsThePortAfterBeingMoved) {
  std::string unpacked = fresh_dir("tar_unpacked");
  Shell x = shell("tar -xzf " + quote(tarball()) + " -C " + quote(unpacked));
  ASSERT_EQ(x.code, 0) << x.out;
  std::vector<std::string> tops;
  for (const auto& e : fs::directory_iterator(unpacked)) tops.push_back(e.path().filename().string());
  ASSERT_EQ(tops, std::vector<std::string>{tarball_top()});

  std::string moved = fresh_dir("tar moved") + "/somewhere else";
  fs::rename(unpacked + "/" + tarball_top(), moved);
  std::vector<std::string> layout{
      "bin/vantorell-launcher", "bin/vantorell-carrier-pipe",
      "share/applications/" + kAppId + ".desktop", "share/metainfo/" + kAppId + ".metainfo.xml",
      "share/icons/hicolor/scalable/apps/" + kAppId + ".svg",
      "share/doc/vantorell-launcher/LICENSE", "share/doc/vantorell-launcher/README.md",
      "share/doc/vantorell-launcher/copyright"};
  for (const char* lang : {"de", "es", "fr", "it"})
    layout.push_back(std::string("share/locale/") + lang + "/LC_MESSAGES/vantorell-launcher.mo");
  for (const auto& rel : layout) EXPECT_TRUE(fs::is_regular_file(moved + "/" + rel)) << rel;
  for (int n : {16, 24, 32, 48, 64, 128, 256, 512}) {
    std::string icon = moved + "/share/icons/hicolor/" + std::to_string(n) + "x" + std::to_string(n) +
                       "/apps/" + kAppId + ".png";
    EXPECT_EQ(png_size(icon), std::make_pair(n, n)) << icon;
  }

  std::string launcher = moved + "/bin/vantorell-launcher";
  // The catalogues beside it, wherever it was moved.
  Result german = run_program(launcher, {"--check-dump", moved + "/no such folder"}, {{"LANGUAGE", "de"}, {"DISPLAY", ""}});
  EXPECT_EQ(german.code, 2) << german.err;
  EXPECT_EQ(german.out, "[missing] Der Ordner existiert nicht.\n"
                        "Der Dump-Ordner ist unvollständig oder wird nicht unterstützt; das Spiel kann nicht starten.\n");
  // The port beside the launcher, where a player or the port's own package puts it: with no
  // QVN_PORT_DIR, --play runs its start script (and ends well before a window would open).
  std::string port = moved + "/share/vantorell/linux-port";
  fs::create_directories(port);
  fs::copy_file(QVN_FIXTURE_SCRIPT, port + "/play-linux.sh");
  std::string user = fresh_dir("tar_user"), dump = fresh_dir("tar_dump"), facts = user + "/facts";
  fixtures::write_complete_dump(dump);
  std::ofstream(user + "/launcher.ini") << "dump = " << dump << "\nsaves_chosen = true\nname = Tester\n";
  Result play = run_program(launcher, {"--play"},
                            {{"QVN_USER_DIR", user}, {"QVN_PORT_DIR", ""}, {"DISPLAY", ""},
                             {"WAYLAND_DISPLAY", ""}, {"QVN_FIXTURE_LINES", "2"}, {"QVN_FIXTURE_DUMP", facts}});
  EXPECT_EQ(play.code, 0) << play.err;
  EXPECT_EQ(slurp(user + "/logs/last_run.log"), "line 1\nline 2\n");
  std::smatch arg0;
  std::string told = slurp(facts);
  ASSERT_TRUE(std::regex_search(told, arg0, std::regex("arg:([^\n]*)\n"))) << told;
  EXPECT_TRUE(fs::equivalent(arg0[1].str(), port + "/play-linux.sh")) << arg0[1];

  if (!have_display()) GTEST_SKIP() << "--selftest needs a display (scripts/test.sh runs the tests under Xvfb)";
  Result self = run_program(launcher, {"--selftest"}, {{"QVN_USER_DIR", fresh_dir("tar_selftest")}});
  EXPECT_EQ(self.code, 0) << self.err;
}

TEST_F(Packaging, AppDirCarriesWhatAnAppImageNeedsAndRuns) {
  std::string dir = appdir();
  EXPECT_TRUE(fs::is_regular_file(dir + "/" + kAppId + ".desktop"));
  EXPECT_EQ(png_size(dir + "/" + kAppId + ".png"), std::make_pair(256, 256));
  EXPECT_EQ(png_size(dir + "/.DirIcon"), std::make_pair(256, 256));
  EXPECT_TRUE(fs::is_regular_file(dir + "/usr/bin/vantorell-launcher"));
  EXPECT_TRUE(fs::is_regular_file(dir + "/usr/share/locale/fr/LC_MESSAGES/vantorell-launcher.mo"));
  EXPECT_TRUE(fs::is_regular_file(dir + "/usr/share/metainfo/" + kAppId + ".metainfo.xml"));
  Shell d = shell("desktop-file-validate " + quote(dir + "/" + kAppId + ".desktop"));
  EXPECT_EQ(d.code, 0) << d.out;

  Result v = run_program(dir + "/AppRun", {"--version"}, {{"DISPLAY", ""}});
  EXPECT_EQ(v.code, 0) << v.err;
  EXPECT_EQ(v.out, kVersionLine);
  // Started through a link, as a desktop or a file manager may do.
  std::string link = fresh_dir("apprun_link") + "/vantorell";
  fs::create_symlink(dir + "/AppRun", link);
  Result l = run_program(link, {"--version"}, {{"DISPLAY", ""}});
  EXPECT_EQ(l.out, kVersionLine) << l.err;
}

// The AppImage carries the libraries a desktop may lack (and none it is sure to have) and starts
// without FUSE, under the name the self-update picks from a release's assets.
TEST_F(Packaging, AppImageCarriesWhatADesktopMayLackAndStartsWithoutFuse) {
  std::string image = appimage();
  EXPECT_TRUE(update::is_linux_asset(fs::path(image).filename().string()));
  EXPECT_EQ(slurp(image).substr(8, 3), std::string("AI\x02", 3));
  std::set<std::string> carried;
  for (const auto& e : fs::directory_iterator(appdir() + "/usr/lib"))
    if (e.is_regular_file()) carried.insert(e.path().filename().string());
  for (const char* lib : {"libminiupnpc", "libpng16"})
    EXPECT_TRUE(std::any_of(carried.begin(), carried.end(), [&](const std::string& f) { return f.rfind(lib, 0) == 0; }))
        << lib << " is not carried";
  for (const std::string& f : carried)
    for (const char* system : {"libc.", "libm.", "libstdc++", "libgcc_s", "libGL", "libX", "libxcb", "libfontconfig", "libz."})
      EXPECT_NE(f.rfind(system, 0), 0u) << f << " is carried, yet every desktop has it";
  // With their licences, and those of what the runtime links in.
  std::set<std::string> notices;
  for (const auto& e : fs::directory_iterator(appdir() + "/usr/share/doc/vantorell-launcher/carried"))
    notices.insert(e.path().filename().string());
  EXPECT_EQ(notices, (std::set<std::string>{"libminiupnpc17.copyright", "libpng16-16.copyright",
                                            "libsquashfuse-dev.copyright", "libzstd-dev.copyright"}));
  // The programs find the carried libraries beside them, the rest on the system.
  Shell ldd = shell("ldd " + quote(appdir() + "/usr/bin/vantorell-launcher"));
  EXPECT_TRUE(std::regex_search(ldd.out, std::regex("libminiupnpc[^\n]*=> " + appdir() + "/usr/bin/../lib/")))
      << ldd.out;
  EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << ldd.out;

  std::string cache = fresh_dir("appimage_cache");
  Result v = run_program(image, {"--version"}, {{"DISPLAY", ""}, {"XDG_CACHE_HOME", cache}});
  EXPECT_EQ(v.code, 0) << v.err;
  EXPECT_EQ(v.out, kVersionLine);
  std::string dump = fresh_dir("appimage_dump");
  fixtures::write_complete_dump(dump);
  Result check = run_program(image, {"--check-dump", dump}, {{"DISPLAY", ""}, {"XDG_CACHE_HOME", cache}});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
  if (!have_display()) GTEST_SKIP() << "--selftest needs a display (scripts/test.sh runs the tests under Xvfb)";
  Result self = run_program(image, {"--selftest"}, {{"QVN_USER_DIR", fresh_dir("appimage_selftest")}, {"XDG_CACHE_HOME", cache}});
  EXPECT_EQ(self.code, 0) << self.err;
}

// The AppImage in a minimal Debian root (scripts/minroot.sh: minbase with only the libraries
// every desktop has), entered with chroot in a mount namespace of its own: it tells its version,
// checks a dump and shows its window (under the test's X server) on the Game page.
TEST_F(Packaging, AppImageStartsInAMinimalDebianRoot) {
  Shell made_root = shell(quote(std::string(QVN_SOURCE_DIR) + "/scripts/minroot.sh") + " 2>/dev/null", 1800);
  ASSERT_EQ(made_root.code, 0) << "scripts/minroot.sh failed (it needs root and the Debian mirror)";
  std::string root = made_root.out.substr(0, made_root.out.find('\n'));
  std::string dump = fresh_dir("minroot_dump"), out = fresh_dir("minroot_out");
  fixtures::write_complete_dump(dump);
  const char* display = std::getenv("DISPLAY");
  const char* xauthority = std::getenv("XAUTHORITY");
  // Inside: the AppImage and the dump in a fresh /tmp, /proc and /dev of the machine, the X
  // socket; the root in the cache is left as it was.
  std::string inside = "env -i HOME=/tmp/home XDG_CACHE_HOME=/tmp/cache PATH=/usr/bin:/bin LANGUAGE=en";
  std::string steps =
      "set -e; mount --make-rprivate /; R=$0; O=$1\n"
      "mount -t tmpfs tmpfs \"$R/tmp\"; mount -t proc proc \"$R/proc\"; mount --rbind /dev \"$R/dev\"\n"
      "mkdir -p \"$R/tmp/dump\" \"$R/tmp/shots\" \"$R/tmp/.X11-unix\" \"$R/tmp/home/user\"\n"
      "echo 'saves_chosen = true' > \"$R/tmp/home/user/launcher.ini\"\n"
      "mount --bind \"$2\" \"$R/tmp/dump\"; mount --bind /tmp/.X11-unix \"$R/tmp/.X11-unix\"\n"
      "cp \"$3\" \"$R/tmp/Vantorell.AppImage\"; [ -z \"$5\" ] || cp \"$5\" \"$R/tmp/Xauthority\"\n"
      "chroot \"$R\" " + inside + " DISPLAY= /tmp/Vantorell.AppImage --version >\"$O/version\" 2>&1 || echo $? >\"$O/version.code\"\n"
      "chroot \"$R\" " + inside + " DISPLAY= /tmp/Vantorell.AppImage --check-dump /tmp/dump >\"$O/check\" 2>&1 || echo $? >\"$O/check.code\"\n"
      "[ -n \"$4\" ] || exit 0\n"
      "chroot \"$R\" " + inside + " DISPLAY=\"$4\" XAUTHORITY=/tmp/Xauthority QVN_USER_DIR=/tmp/home/user "
      "QVN_LAUNCHER_SHOT_DIR=/tmp/shots QVN_LAUNCHER_PAD_SCRIPT='wait:20 shot:game quit' "
      "/tmp/Vantorell.AppImage >\"$O/window\" 2>&1 || echo $? >\"$O/window.code\"\n"
      "cp \"$R/tmp/shots/game.png\" \"$O/\" || true\n";
  Shell r = shell("unshare --mount sh -c " + quote(steps) + " " + quote(root) + " " + quote(out) + " " + quote(dump) + " " +
                  quote(appimage()) + " " + quote(display ? display : "") + " " + quote(xauthority ? xauthority : ""),
                  300);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(fs::exists(out + "/version.code")) << slurp(out + "/version");
  EXPECT_EQ(slurp(out + "/version"), kVersionLine);
  EXPECT_FALSE(fs::exists(out + "/check.code")) << slurp(out + "/check");
  EXPECT_NE(slurp(out + "/check").find("[ok]"), std::string::npos) << slurp(out + "/check");
  if (!have_display()) GTEST_SKIP() << "the window needs a display (scripts/test.sh runs the tests under Xvfb)";
  std::string window = slurp(out + "/window");
  EXPECT_FALSE(fs::exists(out + "/window.code")) << window;
  EXPECT_NE(window.find("script: screenshot /tmp/shots/game.png saved"), std::string::npos) << window;
  EXPECT_NE(window.find("launcher: page Game,"), std::string::npos) << window;
  EXPECT_NE(window.find("popup 0"), std::string::npos) << "a dialog stands in front of the Game page:\n" << window;
  EXPECT_GT(png_size(out + "/game.png").first, 0) << window;
}

// Self-update end to end on real AppImages: a second build of a newer version (made by the same
// script into another folder), served with its release list over https with the test CA; the
// older AppImage is driven through the Update page by its pad script. For the test each
// AppImage's AppRun is repacked with three lines in front: it notes "VERSION ARGS" in
// $QVN_TEST_RAN, takes its pad script from QVN_TEST_PAD_<VERSION without dots> (the launchers
// hand their environment on, and each needs its own script), and the "crash" build kills itself.
class SelfUpdateOnAppImages : public Packaging {
 protected:
  // The AppImage `image` with those lines in its AppRun, as DIR/NAME (packed at zstd's quickest
  // level: the runtime reads any, and only these stand-ins are packed so).
  std::string repack(const std::string& image, const std::string& version, const std::string& name, bool crash) {
    std::string dir = fresh_dir("repack_" + name), out = fresh_dir("repacked") + "/" + name;
    Shell x = shell("cd " + quote(dir) + " && " + quote(image) + " --appimage-extract");
    EXPECT_EQ(x.code, 0) << x.out;
    std::string tag = std::regex_replace(version, std::regex("\\."), "");
    std::string apprun = slurp(dir + "/squashfs-root/AppRun");
    std::string lines = "echo \"" + version + " $*\" >> \"$QVN_TEST_RAN\"\n" + (crash ? "kill -SEGV $$\n" : "") +
                        "[ -z \"${QVN_TEST_PAD_" + tag + ":-}\" ] || export QVN_LAUNCHER_PAD_SCRIPT=\"$QVN_TEST_PAD_" + tag + "\"\n";
    std::ofstream(dir + "/squashfs-root/AppRun", std::ios::trunc) << apprun.insert(apprun.find('\n') + 1, lines);
    Shell offset = shell(quote(image) + " --appimage-offset");
    Shell pack = shell("mksquashfs " + quote(dir + "/squashfs-root") + " " + quote(dir + "/image") +
                       " -comp zstd -Xcompression-level 1 -root-owned -noappend -quiet -no-progress && head -c " + offset.out.substr(0, offset.out.size() - 1) +
                       " " + quote(image) + " | cat - " + quote(dir + "/image") + " > " + quote(out) + " && chmod 755 " + quote(out));
    EXPECT_EQ(pack.code, 0) << pack.out;
    return out;
  }
  static std::string sha256(const std::string& path) { return shell("sha256sum " + quote(path)).out.substr(0, 64); }
  // Serves `file` as the Linux build of release v`version`.
  void serve(const std::string& file, const std::string& version) {
    fs::copy_file(file, root + "/new.AppImage", fs::copy_options::overwrite_existing);
    std::ofstream(root + "/releases.json")
        << "[" + release_json("v" + version, asset_json("Vantorell-" + version + "-x86_64.AppImage", server->url("/files/new.AppImage"),
                                                        (long long)fs::file_size(file), "sha256:" + sha256(file))) + "]";
  }
  // Starts the AppImage at `target` with `args`; `pads` are the pad scripts by version tag.
  Proc launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& pads) {
    err = fresh_dir("e2e_err") + "/stderr.txt";
    std::map<std::string, std::string> env{{"QVN_USER_DIR", user}, {"QVN_LAUNCHER_WINDOW", "1040x660"},
                                           {"QVN_LAUNCHER_SHOT_DIR", shots}, {"QVN_LAUNCHER_PAD_SCRIPT", ""},
                                           {"QVN_UPDATE_API", server->url("/files/releases.json")},
                                           {"SSL_CERT_FILE", test_ca_dir() + "/ca.pem"}, {"QVN_TEST_RAN", ran},
                                           {"XDG_CACHE_HOME", cache}, {"APPIMAGE", ""}};
    for (const auto& [tag, script] : pads) env["QVN_TEST_PAD_" + tag] = script;
    ::setenv("QVN_LAUNCHER_BIN", target.c_str(), 1);
    return start(args, env, err);
  }
  std::string root, user, shots, folder, target, ran, cache, err;
  std::unique_ptr<TestServer> server;
};

TEST_F(SelfUpdateOnAppImages, UpdatesToTheNewerAppImageAndGoesBack) {
  if (!have_display()) GTEST_SKIP() << "the Update page needs a display (scripts/test.sh runs the tests under Xvfb)";
  // The newer build: the same build folder at another version (only the version's file is
  // compiled again).
  const std::string newer = kVersion + ".1", old_tag = std::regex_replace(kVersion, std::regex("\\."), ""),
                    new_tag = std::regex_replace(newer, std::regex("\\."), "");
  std::string dist2 = fresh_dir("dist_newer"), logs = fresh_dir("dist_newer_logs");
  Shell made_newer = shell("QVN_VERSION=" + newer + " QVN_BUILD_DIR=" + quote(QVN_PACKAGE_BUILD_DIR) + " " +
                               quote(std::string(QVN_SOURCE_DIR) + "/scripts/package.sh") + " " + quote(dist2) + " 2>" +
                               quote(logs + "/err"),
                           2000);
  ASSERT_EQ(made_newer.code, 0) << slurp(logs + "/err");
  std::string old_build = repack(appimage(), kVersion, "old.AppImage", false);
  std::string new_build = repack(dist2 + "/Vantorell-" + newer + "-x86_64.AppImage", newer, "new.AppImage", false);
  std::string crash_build = repack(dist2 + "/Vantorell-" + newer + "-x86_64.AppImage", newer, "crash.AppImage", true);

  root = fresh_dir("e2e_srv");
  user = settled_user_dir("e2e_user");
  shots = fresh_dir("e2e_shots");
  folder = fresh_dir("e2e_app");
  cache = fresh_dir("e2e_cache");
  ran = folder + "/ran.txt";
  target = folder + "/Vantorell-x86_64.AppImage";
  const std::string kept_old = folder + "/Vantorell-x86_64.previous-v" + kVersion + ".AppImage";
  fs::copy_file(old_build, target);
  server = std::make_unique<TestServer>(root, true);
  ASSERT_TRUE(server->running());
  // Into the page, Check again, back to the side bar, into the page again and press its first
  // button, now "Download and install".
  const std::string check_then_download = "wait:20 a right a waitupdate:1800 b right a wait:2 waitupdate:3000 ";

  // A newer build that crashes at start is put back by itself.
  serve(crash_build, newer);
  Proc crash = launch({"--tab", "Update"}, {{old_tag, check_then_download + "wait:3 waitjobs:3000 wait:5 quit"}});
  EXPECT_EQ(wait_exit(crash, std::chrono::seconds(180)), 0) << slurp(err);
  EXPECT_NE(slurp(err).find("launcher: The update to v" + newer +
                            " did not start (it was ended by signal 11 (Segmentation fault)); v" + kVersion +
                            " was put back.\n"),
            std::string::npos)
      << slurp(err);
  EXPECT_EQ(slurp(target), slurp(old_build));
  EXPECT_FALSE(fs::exists(kept_old));

  // The update: the file becomes the newer build byte for byte, which starts with --updated and
  // takes over; the older build is kept beside it.
  serve(new_build, newer);
  fs::remove(ran);
  Proc update = launch({"--tab", "Update"}, {{old_tag, check_then_download + "wait:1200 quit"},
                                             {new_tag, "wait:10 shot:new_running quit"}});
  EXPECT_EQ(wait_exit(update, std::chrono::seconds(180)), 0) << slurp(err);
  EXPECT_TRUE(wait_for_text(ran, newer + " --updated " + kVersion + " --ready-fd 3\n")) << slurp(ran) << slurp(err);
  EXPECT_EQ(slurp(target), slurp(new_build));
  EXPECT_EQ(slurp(kept_old), slurp(old_build));
  EXPECT_FALSE(fs::exists(target + ".part"));
  EXPECT_EQ(slurp(err).find(": wait:1200\n"), std::string::npos) << "the older launcher should have ended first";
  EXPECT_TRUE(wait_for_text(err, "script: screenshot " + shots + "/new_running.png saved", std::chrono::seconds(60)))
      << slurp(err);

  // "Go back to v1.2" on the newer build's page puts the older file back byte for byte.
  EXPECT_TRUE(wait_for_text(err, ": quit\n", std::chrono::seconds(60))) << "the newer launcher should have quit";
  fs::remove(ran);
  Proc back = launch({"--tab", "Update"}, {{new_tag, "wait:20 a right right right a wait:3 waitjobs:3000 wait:600 quit"},
                                           {old_tag, "wait:10 shot:went_back quit"}});
  EXPECT_EQ(wait_exit(back, std::chrono::seconds(180)), 0) << slurp(err);
  EXPECT_TRUE(wait_for_text(ran, kVersion + " --tab Update --ready-fd 3\n")) << slurp(ran) << slurp(err);
  EXPECT_EQ(slurp(target), slurp(old_build));
  EXPECT_EQ(slurp(folder + "/Vantorell-x86_64.previous-v" + newer + ".AppImage"), slurp(new_build));
  EXPECT_TRUE(wait_for_text(err, "script: screenshot " + shots + "/went_back.png saved", std::chrono::seconds(60)))
      << slurp(err);
}

}  // namespace
}  // namespace qvn::test
