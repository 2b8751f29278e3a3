// The console connection test of the real launcher binary: the test lobby, coturn and a fake
// STUN server on loopback, miniupnpd in the namespace lab. No window opens and nothing is
// written.
#include "common/settings.h"
#include "net/tests/fake_udp.h"
#include "net/tests/lab.h"
#include "net/tests/peer.h"
#include "net/transport/tests/turn_server.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <regex>

namespace qvn {
namespace {

using namespace net::test;

struct Pki : ::testing::Environment {
  static inline TempFolder* dir = nullptr;
  static inline TestCa* ca = nullptr;
  void SetUp() override {
    dir = new TempFolder("conntest");
    ca = new TestCa(dir->path());
    ca->issue("localhost", "localhost");
  }
  void TearDown() override {
    delete ca;
    delete dir;
  }
};
const auto* kPki = ::testing::AddGlobalTestEnvironment(new Pki);

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Files and their sizes and times under `dir`: what the run must not change.
std::string snapshot(const std::string& dir) {
  std::string s;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    s += e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0) + " " +
         std::to_string(std::filesystem::last_write_time(e.path()).time_since_epoch().count()) + "\n";
  }
  return s;
}

// Runs `launcher --connection-test` with a user folder holding launcher.ini made of `ini`.
Outcome connection_test(const std::string& ini, const std::map<std::string, std::string>& env,
                        const std::vector<std::string>& prefix = {}) {
  static int n = 0;
  std::string user = Pki::dir->file("user" + std::to_string(++n));
  std::filesystem::create_directories(user);
  write_file(user + "/launcher.ini", ini);
  std::string before = snapshot(user);
  std::map<std::string, std::string> all = {{"QVN_USER_DIR", user}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                            {"SSL_CERT_FILE", Pki::ca->ca_pem}};
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {test::launcher_bin(), "--connection-test"});
  Outcome o;
  o.code = run_command(argv, user + ".out", 60s, all, user + ".err");
  o.out = slurp(user + ".out");
  o.err = slurp(user + ".err");
  EXPECT_EQ(snapshot(user), before) << "the console test wrote into the user folder";
  return o;
}

// The lines with every "(N ms)" turned into "(# ms)".
std::string masked(const std::string& out) { return std::regex_replace(out, std::regex(R"(\(\d+ ms\))"), "(# ms)"); }

std::string ini(const std::string& lobby, const std::string& name, bool upnp) {
  return "lobby = " + lobby + "\nname = " + name + "\nupnp = " + (upnp ? "1" : "0") + "\nsaves_chosen = true\n";
}

TEST(ConnectionTest, ConsoleLinesAndExitCodes) {
  ASSERT_TRUE(Pki::ca->ok);
  Coturn a(*Pki::dir, "stun-a"), b(*Pki::dir, "stun-b");
  ASSERT_TRUE(a.ready() && b.ready()) << a.peer.log_text() << b.peer.log_text();
  FakeUdpServer symmetric(stun_reply("127.0.0.1", 1));
  Lobby plain(Pki::dir->file("lobby.log"));
  Lobby secure(Pki::dir->file("lobby-tls.log"), {"--tls", Pki::ca->cert("localhost"), Pki::ca->key("localhost")});
  Lobby refusing(Pki::dir->file("lobby-err.log"), {"--behave", "err:0x80550c04"});
  Lobby closing(Pki::dir->file("lobby-close.log"), {"--behave", "close"});
  for (const Lobby* l : {&plain, &secure, &refusing, &closing}) ASSERT_GT(l->port, 0) << l->peer.log_text();
  const std::string both = a.entry() + "," + b.entry();
  const std::string dead = "ws://127.0.0.1:" + std::to_string(free_port(false)) + "/";
  const std::string ready =
      "Ready: the NAT keeps one public port per socket, so direct (hole-punched) connections should work.\n";
  const std::string unreachable = "Lobby unreachable: online play will not work.\n";

  struct Case {
    const char* what;
    std::string lobby, stun;
    std::string lines;  // with the local port written as PORT
    int code;
  };
  const Case cases[] = {
      {"all good over ws://", plain.url(), both,
       "Lobby: connected, sees you as 127.0.0.1 (# ms)\n"
       "Public UDP endpoint: 127.0.0.1:PORT via " + a.entry() + ", NAT: endpoint-independent (good)\n" + ready, 0},
      {"all good over wss://", secure.url(), both,
       "Lobby: connected (TLS), sees you as 127.0.0.1 (# ms)\n"
       "Public UDP endpoint: 127.0.0.1:PORT via " + a.entry() + ", NAT: endpoint-independent (good)\n" + ready, 0},
      {"one STUN server", plain.url(), b.entry(),
       "Lobby: connected, sees you as 127.0.0.1 (# ms)\n"
       "Public UDP endpoint: 127.0.0.1:PORT via " + b.entry() + ", NAT: not checked\n"
       "Lobby and STUN ok (only one STUN server answered: NAT type not checked).\n", 0},
      {"symmetric NAT", plain.url(), a.entry() + "," + symmetric.entry(),
       "Lobby: connected, sees you as 127.0.0.1 (# ms)\n"
       "Public UDP endpoint: 127.0.0.1:PORT via " + a.entry() + ", NAT: symmetric (direct connections likely fail)\n"
       "Symmetric NAT: direct connections will probably fail (no relay yet). Try enabling UPnP on the router.\n", 2},
      {"STUN off", plain.url(), "off",
       "Lobby: connected, sees you as 127.0.0.1 (# ms)\n"
       "Public UDP endpoint: STUN disabled ($QVN_STUN)\n"
       "Lobby ok, but UDP to the Internet seems blocked: only LAN play is likely to work.\n", 2},
      {"lobby refuses", refusing.url(), both,
       "Lobby: lobby refused hello (err 0x80550c04) (# ms)\n"
       "Public UDP endpoint: 127.0.0.1:PORT via " + a.entry() + ", NAT: endpoint-independent (good)\n" + unreachable, 2},
      {"lobby closes without answering", closing.url(), both,
       "Lobby: no answer to hello within 5 s (# ms)\n"
       "Public UDP endpoint: 127.0.0.1:PORT via " + a.entry() + ", NAT: endpoint-independent (good)\n" + unreachable, 2},
      {"no lobby", dead, b.entry(),
       "Lobby: cannot connect: cannot connect to " + dead.substr(5, dead.size() - 6) + " (# ms)\n"
       "Public UDP endpoint: 127.0.0.1:PORT via " + b.entry() + ", NAT: not checked\n" + unreachable, 2},
      {"bad lobby URL", "http://x/", "off",
       "Lobby: cannot connect: bad lobby URL (need ws:// or wss://host[:port]/path): http://x/ (# ms)\n"
       "Public UDP endpoint: STUN disabled ($QVN_STUN)\n" + unreachable, 2},
  };
  for (const Case& c : cases) {
    Outcome o = connection_test(ini(c.lobby, "tester", false), {{"QVN_STUN", c.stun}});
    std::string out = masked(o.out);
    // The public port is the test's own socket: whatever it was, it is the same in the line.
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(127\.0\.0\.1:(\d+) via)"))) {
      out = std::regex_replace(out, std::regex("127\\.0\\.0\\.1:" + m[1].str() + " via"), "127.0.0.1:PORT via");
    }
    EXPECT_EQ(out, c.lines) << c.what;
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(o.err, "") << c.what;
  }
}

TEST(ConnectionTest, RelayRowWhenARelayIsConfigured) {
  Coturn a(*Pki::dir, "relay-stun");
  ASSERT_TRUE(a.ready()) << a.peer.log_text();
  FakeUdpServer symmetric(stun_reply("127.0.0.1", 1));
  TurnServer relay(*Pki::dir, "relay", "127.0.0.1", free_port(true), {"-a", "-u", "alice:pw-sekrit", "-r", "lab"});
  ASSERT_TRUE(relay.ready()) << relay.peer.log_text();
  Lobby lobby(Pki::dir->file("relay-lobby.log"));
  ASSERT_GT(lobby.port, 0) << lobby.peer.log_text();
  const std::string stun = a.entry() + "," + symmetric.entry();
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string row;  // "RELAYED" stands for the relayed address's port
    std::string verdict;
    int code;
  };
  const std::string relay_verdict = "Symmetric NAT, but the relay is reachable: connections can go through it.\n";
  const std::string no_relay_verdict =
      "Symmetric NAT: direct connections will probably fail (no relay yet). Try enabling UPnP on the router.\n";
  const Case cases[] = {
      {"reachable", {{"QVN_RELAY_USER", "alice"}, {"QVN_RELAY_PASSWORD", "pw-sekrit"}, {"QVN_RELAY_PRIVATE", "1"}},
       "Relay: reachable (relayed address 127.0.0.1:RELAYED)\n", relay_verdict, 0},
      {"wrong password", {{"QVN_RELAY_USER", "alice"}, {"QVN_RELAY_PASSWORD", "pw-guess"}, {"QVN_RELAY_PRIVATE", "1"}},
       "Relay: relay refused the credentials (401 Unauthorized)\n", no_relay_verdict, 2},
      {"private relayed address", {{"QVN_RELAY_USER", "alice"}, {"QVN_RELAY_PASSWORD", "pw-sekrit"}},
       "Relay: relay gave a private relayed address 127.0.0.1\n", no_relay_verdict, 2},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = c.env;
    env["QVN_STUN"] = stun;
    env["QVN_RELAY"] = relay.entry();
    Outcome o = connection_test(ini(lobby.url(), "tester", false), env);
    const std::string out = std::regex_replace(o.out, std::regex(R"(relayed address 127\.0\.0\.1:\d+\))"),
                                               "relayed address 127.0.0.1:RELAYED)");
    EXPECT_NE(out.find(c.row + c.verdict), std::string::npos) << c.what << "\n" << out;
    EXPECT_EQ(o.code, c.code) << c.what;
    // Only the carrier's own diagnostic line, when the relay failed.
    EXPECT_EQ(std::regex_replace(o.err, std::regex("UDPC relay failed: [^\n]*\n"), ""), "") << c.what;
    // The credentials are shown nowhere (and the user folder is unchanged: connection_test checks).
    EXPECT_EQ((o.out + o.err).find("pw-"), std::string::npos) << c.what;
  }
}

TEST(ConnectionTest, HelloCarriesTheNameAsConfigured) {
  Lobby lobby(Pki::dir->file("lobby-names.log"));
  struct Case {
    std::string configured;
    std::string sent;
  };
  // Cut to 16 bytes as it stands, not filtered; "Player" when empty; trimmed from the file.
  const Case cases[] = {{"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOP"},
                        {"", "Player"},
                        {"  spaced out  ", "spaced out"},
                        {"bad name!", "bad name!"}};
  for (const Case& c : cases) {
    Outcome o = connection_test(ini(lobby.url(), c.configured, false), {{"QVN_STUN", "off"}});
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(lobby.peer.wait_line("\"name\":\"" + c.sent + "\",\"op\":\"hello\"")) << c.configured;
  }
  EXPECT_TRUE(lobby.peer.wait_line("\"udp_port\":3658")) << lobby.peer.log_text();
}

// QVN_LAUNCHER_LOBBY stands for the default lobby in the console test as in the window: a
// launcher.ini with the default (written or not) reaches it, a lobby of the player's own stays.
TEST(ConnectionTest, RunLobbyReplacesTheDefaultOnly) {
  Lobby lobby(Pki::dir->file("lobby-run.log"));
  ASSERT_GT(lobby.port, 0) << lobby.peer.log_text();
  const std::string dead = "ws://127.0.0.1:" + std::to_string(free_port(false)) + "/";
  const struct {
    const char* what;
    std::string ini;
    std::string first_line;
  } cases[] = {
      {"no lobby key", "name = tester\nsaves_chosen = true\n", "Lobby: connected, sees you as 127.0.0.1 (# ms)\n"},
      {"the default written out", ini(kDefaultLobby, "tester", false), "Lobby: connected, sees you as 127.0.0.1 (# ms)\n"},
      {"a lobby of the player's", ini(dead, "tester", false),
       "Lobby: cannot connect: cannot connect to " + dead.substr(5, dead.size() - 6) + " (# ms)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = connection_test(c.ini, {{"QVN_STUN", "off"}, {"QVN_LAUNCHER_LOBBY", lobby.url()}});
    EXPECT_TRUE(masked(o.out).starts_with(c.first_line)) << o.out;
  }
}

TEST(ConnectionTest, LobbyTextCannotDriveTheTerminal) {
  Lobby lobby(Pki::dir->file("lobby-escape.log"), {"--your-ip", "6.6.6.6\x1b]0;owned\x07\x1b[2J"});
  Outcome o = connection_test(ini(lobby.url(), "tester", false), {{"QVN_STUN", "off"}});
  EXPECT_TRUE(masked(o.out).starts_with("Lobby: connected, sees you as 6.6.6.6?]0;owned??[2J (# ms)\n")) << o.out;
}

TEST(ConnectionTest, UpnpStepInTheLab) {
  UpnpLab lab;
  if (!lab.skip.empty()) GTEST_SKIP() << lab.skip;
  // Everything the test talks to runs inside client a's namespace, on its loopback.
  std::vector<std::string> in_a = lab.in_ns("a", {});
  Peer lobby(lab.in_ns("a", {"/usr/bin/python3", QVN_TEST_LOBBY}), lab.dir().file("lobby.log"));
  std::string line;
  ASSERT_TRUE(lobby.wait_line("LISTEN ", &line)) << lobby.log_text();
  const std::string url = "ws://127.0.0.1:" + line.substr(7) + "/";
  Coturn a(lab.dir(), "stun-a", in_a), b(lab.dir(), "stun-b", in_a);
  for (Coturn* s : {&a, &b}) {
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) up = lab.run("a", {QVN_UPNP_TOOL, "stun", s->entry()}) == "ok\n";
    ASSERT_TRUE(up) << s->peer.log_text();
  }
  Outcome o = connection_test(ini(url, "tester", true), {{"QVN_STUN", a.entry() + "," + b.entry()}}, in_a);
  std::string out = masked(o.out);
  EXPECT_NE(out.find("Lobby: connected, sees you as 127.0.0.1 (# ms)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("UPnP: mapped 11.0.0.2:3658 -> 192.168.77.10:3658\n" +
                     std::string("Ready: the NAT keeps one public port per socket")),
            std::string::npos)
      << out;
  EXPECT_EQ(o.code, 0);
  EXPECT_FALSE(lab.listed("3658")) << "the probe's mapping is removed again: " << lab.listing();

  // No gateway (the WAN side): the UPnP line says so and the rest decides the exit code.
  Outcome w = connection_test(ini("ws://127.0.0.1:1/", "tester", true), {{"QVN_STUN", "off"}}, lab.in_ns("w", {}));
  EXPECT_NE(w.out.find("UPnP: no UPnP device answered (router has UPnP off or none on this network)\n"
                       "Lobby unreachable: online play will not work.\n"),
            std::string::npos)
      << w.out;
  EXPECT_EQ(w.code, 2);
}

// Pixels of exactly one colour in a band of rows (shares of the height) of a PNG screenshot.
struct Colour {
  int r, g, b;
};
int count_colour(const std::string& path, Colour c, double top, double bottom) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return -1;
  img.format = PNG_FORMAT_RGB;
  std::vector<png_byte> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return -1;
  int n = 0;
  for (auto y = static_cast<png_uint_32>(top * img.height); y < bottom * img.height; ++y)
    for (png_uint_32 x = 0; x < img.width; ++x) {
      const png_byte* p = &px[(y * img.width + x) * 3];
      n += p[0] == c.r && p[1] == c.g && p[2] == c.b;
    }
  return n;
}

// The palette's kGood, kWarn and kBad as 8-bit colours.
constexpr Colour kGoodRgb{140, 217, 115}, kWarnRgb{250, 158, 77}, kBadRgb{247, 115, 97};

TEST(ConnectionTest, OnlinePageButtonAndResultLines) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display: run the tests under xvfb-run";
  Coturn a(*Pki::dir, "page-stun-a"), b(*Pki::dir, "page-stun-b");
  ASSERT_TRUE(a.ready() && b.ready());
  Lobby good(Pki::dir->file("page-lobby.log"));
  Lobby silent(Pki::dir->file("page-silent.log"), {"--behave", "silent"});

  struct Case {
    const char* what;
    Lobby* lobby;
    std::string stun;
    bool green;  // verdict and labels good; else all bad
    std::string script;
    int runs;
  };
  // The first press wakes the pad, "right" enters the page on its lobby field, five times down
  // reaches the test button past the name and the three switches, A presses it. The silent lobby
  // keeps the test running for its 5 s: a second A meanwhile starts nothing; an A after the result
  // starts a second run, which hides the last result until it ends.
  const std::string press = "wait:5 a right down down down down down a ";
  const Case cases[] = {
      {"all good", &good, a.entry() + "," + b.entry(), true, press + "waitjobs:2000 shot:result quit", 1},
      {"silent lobby, no STUN", &silent, "off", false,
       press + "shot:testing a waitjobs:2000 shot:first a shot:again waitjobs:2000 shot:result quit", 2}};
  for (const Case& c : cases) {
    std::string user = Pki::dir->file(std::string("page-") + (c.green ? "good" : "bad"));
    std::filesystem::create_directories(user);
    write_file(user + "/launcher.ini", ini(c.lobby->url(), "tester", false));
    Outcome o;
    o.code = run_command({test::launcher_bin(), "--tab", "Online"}, user + ".out", 60s,
                         {{"QVN_USER_DIR", user}, {"QVN_STUN", c.stun}, {"QVN_LAUNCHER_WINDOW", "1040x660"},
                          {"QVN_LAUNCHER_SHOT_DIR", user},
                          {"QVN_LAUNCHER_PAD_SCRIPT", c.script}});
    o.err = slurp(user + ".out");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.err.find("jobs done\n"), std::string::npos) << o.err;
    // One anonymous hello per run reached the lobby (the Friends area logs in apart).
    std::string log = c.lobby->peer.log_text();
    int hellos = 0;
    for (std::size_t at = 0; (at = log.find(R"(RECV {"account_id":"0",)", at)) != std::string::npos; ++at) ++hellos;
    EXPECT_EQ(hellos, c.runs) << log;

    // The verdict and lobby lines under the button (below the lobby field, the name and the three
    // switches; the Friends area further down has red error texts of its own).
    const std::string shot = user + "/result.png";
    int green = count_colour(shot, kGoodRgb, 0.52, 0.60), warn = count_colour(shot, kWarnRgb, 0.52, 0.60),
        red = count_colour(shot, kBadRgb, 0.52, 0.60);
    if (c.green) {
      EXPECT_GT(green, 5) << shot;
      EXPECT_EQ(warn + red, 0) << shot;
    } else {
      EXPECT_GT(red, 5) << shot;
      EXPECT_EQ(green + warn, 0) << shot;
    }
    // While it ran no result was shown yet.
    if (!c.green) {
      EXPECT_EQ(count_colour(user + "/testing.png", kBadRgb, 0.52, 0.60), 0) << user;
      EXPECT_GT(count_colour(user + "/first.png", kBadRgb, 0.52, 0.60), 5) << user;
      EXPECT_EQ(count_colour(user + "/again.png", kBadRgb, 0.52, 0.60), 0) << user;
    }
  }
}

}  // namespace
}  // namespace qvn
