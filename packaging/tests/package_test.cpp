// scripts/package.sh end to end: it is run once into a fresh dist folder, and its artefacts are
// checked with the tools a distribution or a player would use (dpkg-deb, ldd, lintian,
// desktop-file-validate, appstreamcli), then run from where they were unpacked or moved.
#include "checks/tests/fixtures.h"
#include "tests/process.h"
#include "update/release.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  static void SetUpTestSuite() { made = new Packaged(package("dist")); }
  static void TearDownTestSuite() { delete made; }
  void SetUp() override {
    ASSERT_EQ(made->code, 0) << made->err;
  }
  static std::string deb() { return made->dist + "/vantorell-launcher_" + kVersion + "_amd64.deb"; }
  static std::string tarball_top() { return "vantorell-launcher-" + kVersion + "-linux-x86_64"; }
  static std::string tarball() { return made->dist + "/" + tarball_top() + ".tar.gz"; }
  static std::string appdir() { return made->dist + "/VantorellLauncher.AppDir"; }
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

TEST_F(Packaging, WritesExactlyTheThreeArtefactsAndPrintsTheirPaths) {
  bool tool = shell("command -v appimagetool").code == 0;
  std::vector<std::string> want{deb(), tarball(), appdir()};
  if (tool) want.push_back(made->dist + "/Vantorell-" + kVersion + "-x86_64.AppImage");
  EXPECT_EQ(lines_of(made->out), want) << made->out;
  std::set<std::string> in_dist, wanted(want.begin(), want.end());
  for (const auto& e : fs::directory_iterator(made->dist)) in_dist.insert(e.path().string());
  EXPECT_EQ(in_dist, wanted);
  if (!tool) {
    std::regex skip("(^|\n)package: appimagetool is not on PATH: Vantorell-" + kVersion +
                    "-x86_64\\.AppImage not packed[^\n]*\n");
    EXPECT_TRUE(std::regex_search(made->err, skip)) << made->err;
  }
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

// Where appimagetool exists the script packs the AppImage under the name the self-update picks
// from a release's assets. A stand-in tool records what it was given.
TEST_F(Packaging, PackedAppImageHasTheNameTheSelfUpdateLooksFor) {
  std::string tools = fresh_dir("appimagetool");
  std::ofstream(tools + "/appimagetool") << "#!/bin/sh\n"
                                            "printf 'ARCH=%s\\n' \"$ARCH\" > \"$2\"\n"
                                            "for a in \"$@\"; do printf 'arg:%s\\n' \"$a\" >> \"$2\"; done\n";
  fs::permissions(tools + "/appimagetool", fs::perms::owner_all);
  Packaged p = package("dist_appimage", tools);
  ASSERT_EQ(p.code, 0) << p.err;
  std::vector<std::string> out = lines_of(p.out);
  ASSERT_EQ(out.size(), 4u) << p.out;
  std::string image = out[3];
  EXPECT_EQ(image, p.dist + "/Vantorell-" + kVersion + "-x86_64.AppImage");
  EXPECT_EQ(slurp(image), "ARCH=x86_64\narg:" + p.dist + "/VantorellLauncher.AppDir\narg:" + image + "\n");
  EXPECT_TRUE(update::is_linux_asset(fs::path(image).filename().string()));
  EXPECT_EQ(p.err.find("appimagetool is not on PATH"), std::string::npos) << p.err;
}

}  // namespace
}  // namespace qvn::test
