// The WebSocket client: frames and the reader on bytes, then real connections to the test
// lobby (python3-websockets) over ws:// and wss://, and the lobby exchange on top.
#include "net/exchange.h"
#include "net/lobby.h"
#include "net/tests/peer.h"
#include "net/ws.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace qvn::net {
namespace {

using namespace test;
using ws::Opcode;

struct Pki : ::testing::Environment {
  static inline TempFolder* dir = nullptr;
  static inline TestCa* ca = nullptr;
  void SetUp() override {
    dir = new TempFolder("ws");
    ca = new TestCa(dir->path());
    ca->issue("localhost", "localhost");
    setenv("SSL_CERT_FILE", ca->ca_pem.c_str(), 1);
  }
  void TearDown() override {
    delete ca;
    delete dir;
  }
};
const auto* kPki = ::testing::AddGlobalTestEnvironment(new Pki);

std::string log_name(const std::string& tag) {
  static int n = 0;
  return Pki::dir->file(tag + "-" + std::to_string(++n) + ".log");
}

// A server frame (never masked unless a key is given).
std::string frame(std::uint8_t first, std::string_view payload, const std::uint8_t* key = nullptr) {
  std::string f = ws::encode_frame(Opcode::kText, payload, false);
  f[0] = static_cast<char>(first);
  if (key == nullptr) return f;
  std::size_t head = f.size() - payload.size();
  f[1] = static_cast<char>(f[1] | 0x80);
  std::string masked = f.substr(0, head) + std::string(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) masked += static_cast<char>(payload[i] ^ key[i % 4]);
  return masked;
}

TEST(WsFrame, LengthFormsAndMasking) {
  struct Case {
    std::size_t len;
    std::size_t head;  // without the mask key
    std::uint8_t len7;
  };
  for (const Case& c : {Case{0, 2, 0}, Case{125, 2, 125}, Case{126, 4, 126}, Case{65535, 4, 126},
                        Case{65536, 10, 127}}) {
    std::string payload(c.len, 'a');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    std::string plain = ws::encode_frame(Opcode::kText, payload, false);
    EXPECT_EQ(static_cast<std::uint8_t>(plain[0]), 0x81);
    EXPECT_EQ(static_cast<std::uint8_t>(plain[1]), c.len7) << c.len;
    EXPECT_EQ(plain.size(), c.head + c.len);
    EXPECT_EQ(plain.substr(c.head), payload);
    if (c.head == 4) {
      EXPECT_EQ((std::uint8_t(plain[2]) << 8) | std::uint8_t(plain[3]), int(c.len));
    }

    std::string masked = ws::encode_frame(Opcode::kText, payload, true);
    EXPECT_EQ(static_cast<std::uint8_t>(masked[1]), 0x80 | c.len7);
    ASSERT_EQ(masked.size(), c.head + 4 + c.len);
    // The reader unmasks it back.
    ws::Reader r;
    r.max_len = 1 << 20;
    r.buf = masked;
    Opcode op;
    std::string got;
    ASSERT_TRUE(r.next(op, got)) << c.len;
    EXPECT_EQ(op, Opcode::kText);
    EXPECT_EQ(got, payload);
    EXPECT_TRUE(r.buf.empty());
  }
  EXPECT_EQ(ws::encode_frame(Opcode::kClose, {}, false), std::string("\x88\x00", 2));
  // Two masked frames of the same payload draw different keys.
  EXPECT_NE(ws::encode_frame(Opcode::kText, "same", true), ws::encode_frame(Opcode::kText, "same", true));
}

TEST(WsReader, PiecesFragmentsAndControlFrames) {
  const std::uint8_t key[4] = {1, 2, 3, 4};
  const std::string one = frame(0x81, "{\"rid\":1}");
  const std::string two = frame(0x81, "second", key);

  // Byte by byte: nothing until the frame is whole; two frames in one piece come out one by one.
  ws::Reader r;
  Opcode op;
  std::string got;
  for (std::size_t i = 0; i + 1 < one.size(); ++i) {
    r.buf += one[i];
    EXPECT_FALSE(r.next(op, got)) << i;
  }
  r.buf += one.back() + two;
  ASSERT_TRUE(r.next(op, got));
  EXPECT_EQ(got, "{\"rid\":1}");
  ASSERT_TRUE(r.next(op, got));
  EXPECT_EQ(got, "second");
  EXPECT_FALSE(r.next(op, got));

  // Text without FIN, a Ping, the Continuation with FIN: the Ping first, then the whole text.
  r.buf = frame(0x01, "hel") + frame(0x89, "p") + frame(0x00, "lo ") + frame(0x80, "world");
  ASSERT_TRUE(r.next(op, got));
  EXPECT_EQ(op, Opcode::kPing);
  EXPECT_EQ(got, "p");
  ASSERT_TRUE(r.next(op, got));
  EXPECT_EQ(op, Opcode::kText);
  EXPECT_EQ(got, "hello world");
  EXPECT_TRUE(r.msg.empty());

  // A Binary message in fragments keeps its opcode; a Close comes out as itself.
  r.buf = frame(0x02, "ab") + frame(0x80, "cd") + frame(0x88, std::string("\x03\xe8", 2));
  ASSERT_TRUE(r.next(op, got));
  EXPECT_EQ(op, Opcode::kBinary);
  EXPECT_EQ(got, "abcd");
  ASSERT_TRUE(r.next(op, got));
  EXPECT_EQ(op, Opcode::kClose);
  EXPECT_EQ(got, std::string("\x03\xe8", 2));
}

TEST(WsReader, SizeLimitIsSticky) {
  Opcode op;
  std::string got;
  // A frame announcing more than the limit, even before its payload arrives.
  ws::Reader big;
  big.max_len = 0x100000;
  big.buf = std::string("\x81\x7f\x00\x00\x00\x00\x00\x10\x00\x01", 10);
  EXPECT_FALSE(big.next(op, got));
  EXPECT_TRUE(big.bad);
  big.buf = frame(0x81, "fine");
  EXPECT_FALSE(big.next(op, got));

  // Exactly the limit passes; fragments adding up to more do not.
  ws::Reader r;
  r.max_len = 8;
  r.buf = frame(0x81, "12345678");
  ASSERT_TRUE(r.next(op, got));
  r.buf = frame(0x01, "12345") + frame(0x80, "6789");
  EXPECT_FALSE(r.next(op, got));
  EXPECT_TRUE(r.bad);
}

TEST(WsHandshake, ServerSide) {
  // The key and accept value of RFC 6455's own example.
  std::string req = "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUPGRADE: WebSocket\r\n"
                    "sec-websocket-key:   dGhlIHNhbXBsZSBub25jZQ==  \r\nSec-WebSocket-Version: 13\r\n\r\n";
  EXPECT_EQ(ws::server_handshake_response(req),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  EXPECT_EQ(ws::server_handshake_response("GET / HTTP/1.1\r\nUpgrade: h2c\r\nSec-WebSocket-Key: x\r\n\r\n"), "");
  EXPECT_EQ(ws::server_handshake_response("GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"), "");
  // The request line is no header line.
  EXPECT_EQ(ws::server_handshake_response("Upgrade: websocket\r\nSec-WebSocket-Key: x\r\n\r\n"), "");
}

// One exchange done by hand with Conn and Reader: the hello to the lobby and its answer.
struct Hello {
  bool opened = false;
  std::string err;
  std::vector<std::pair<Opcode, std::string>> got;
};
Hello hello_by_hand(const std::string& url, int want_messages = 1, int limit_ms = 3000) {
  Hello h;
  ws::Conn c;
  const Status opened = c.open(url, 5000);
  h.opened = opened.ok();
  h.err = opened.error();
  if (!h.opened) return h;
  EXPECT_TRUE(c.send_all(ws::encode_frame(Opcode::kText, anonymous_hello("tester", 3658).dump(), true)));
  ws::Reader r;
  char buf[8192];
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (static_cast<int>(h.got.size()) < want_messages && std::chrono::steady_clock::now() < end) {
    if (!c.readable(50)) continue;
    int n = c.recv(buf, sizeof buf);
    if (n <= 0) break;
    r.buf.append(buf, n);
    Opcode op;
    std::string payload;
    while (r.next(op, payload)) h.got.emplace_back(op, payload);
  }
  EXPECT_TRUE(c.send_all(ws::encode_frame(Opcode::kClose, {}, true)));
  c.close();
  c.close();
  return h;
}

TEST(WsLobby, HelloOverWsAndWss) {
  ASSERT_TRUE(Pki::ca->ok);
  Lobby plain(log_name("lobby"));
  Lobby secure(log_name("lobby"), {"--tls", Pki::ca->cert("localhost"), Pki::ca->key("localhost")});
  ASSERT_GT(plain.port, 0) << plain.peer.log_text();
  ASSERT_GT(secure.port, 0) << secure.peer.log_text();
  for (Lobby* l : {&plain, &secure}) {
    Hello h = hello_by_hand(l->url());
    ASSERT_TRUE(h.opened) << h.err;
    ASSERT_EQ(h.got.size(), 1u);
    EXPECT_EQ(h.got[0].first, Opcode::kText);
    Json answer;
    ASSERT_TRUE(Json::parse(h.got[0].second, &answer)) << h.got[0].second;
    EXPECT_EQ(answer.get("rid").integer(), 1);
    EXPECT_EQ(answer.get("your_ip").as_string(), "127.0.0.1");
    // The lobby got our hello as sent (its library checks the masking) and a Close frame.
    EXPECT_TRUE(l->peer.wait_line(R"(RECV {"account_id":"0","name":"tester","op":"hello","proto":1,"rid":1,)"
                                  R"("title":"CUSA58192","udp_port":3658,"version":34})"))
        << l->peer.log_text();
    EXPECT_TRUE(l->peer.wait_line("CLOSED 1005")) << l->peer.log_text();
  }
}

TEST(WsLobby, RefusedOpenings) {
  Lobby reject(log_name("reject"), {"--behave", "reject"});
  Lobby drop(log_name("drop"), {"--behave", "drop"});
  Lobby bad_accept(log_name("badaccept"), {"--behave", "bad-accept"});
  Lobby wrong_ca(log_name("wrongca"), {"--tls", Pki::ca->cert("localhost"), Pki::ca->key("localhost")});
  for (const Lobby* l : {&reject, &drop, &bad_accept, &wrong_ca}) ASSERT_GT(l->port, 0) << l->peer.log_text();
  const int closed_port = free_port(false);
  struct Case {
    std::string url;
    std::string err;
  };
  const Case cases[] = {
      {reject.url(), "handshake rejected: HTTP/1.1 403 Forbidden"},
      {drop.url(), "no answer to the handshake (connection closed)"},
      {bad_accept.url(), "handshake rejected: HTTP/1.1 101 Switching Protocols"},
      {"ws://127.0.0.1:" + std::to_string(closed_port) + "/", "cannot connect to 127.0.0.1:" + std::to_string(closed_port)},
      {"http://127.0.0.1/", "bad lobby URL (need ws:// or wss://host[:port]/path): http://127.0.0.1/"},
      {"ws://127.0.0.1:0/", "bad lobby URL (need ws:// or wss://host[:port]/path): ws://127.0.0.1:0/"},
      // A wss:// lobby by IP whose certificate names "localhost" and 127.0.0.1: fine; the plain
      // lobby spoken to with TLS: a TLS failure.
      {"wss://127.0.0.1:" + std::to_string(reject.port) + "/", "TLS: handshake with 127.0.0.1 failed: "},
  };
  for (const Case& c : cases) {
    ws::Conn conn;
    const Status opened = conn.open(c.url, 3000);
    EXPECT_FALSE(opened) << c.url;
    EXPECT_TRUE(opened.error().starts_with(c.err)) << c.url << ": " << opened.error();
    EXPECT_EQ(conn.fd, -1);
    EXPECT_EQ(conn.tls, nullptr);
    EXPECT_FALSE(conn.send_all("x"));
    EXPECT_EQ(conn.recv(nullptr, 0), -1);
    EXPECT_FALSE(conn.readable(0));
  }
  ws::Conn ok;
  const Status opened = ok.open("wss://127.0.0.1:" + std::to_string(wrong_ca.port) + "/", 3000);
  EXPECT_TRUE(opened) << opened.error();
  // The plain-socket client: a socket, never TLS.
  EXPECT_FALSE(ws::client_connect("127.0.0.1", static_cast<std::uint16_t>(wrong_ca.port), "/", 3000));
  Lobby plain(log_name("plain"));
  const Result<int> fd = ws::client_connect("127.0.0.1", static_cast<std::uint16_t>(plain.port), "/x", 3000);
  EXPECT_TRUE(fd) << fd.error();
  if (fd) ::close(*fd);
}

// A TCP server in the test that records the opening request and answers it with the server
// side of this unit (or not at all, when `answer` is false).
struct RecordingServer {
  int fd = -1;
  int port = 0;
  std::string request;
  std::thread thread;
  RecordingServer(const char* ip, int want_port, bool answer) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(want_port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this, answer] {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      timeval tv{3, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, n);
      }
      if (answer) {
        std::string resp = ws::server_handshake_response(request);
        ::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
        ::recv(c, buf, sizeof buf, 0);  // until the client closes
      } else {
        ::recv(c, buf, sizeof buf, 0);  // hold the connection, say nothing
      }
      ::close(c);
    });
  }
  ~RecordingServer() {
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
  }
};

TEST(WsHandshake, RequestHostLine) {
  {
    RecordingServer s("127.0.0.1", 0, true);
    ASSERT_GT(s.port, 0);
    ws::Conn c;
    const Status opened = c.open("ws://127.0.0.1:" + std::to_string(s.port) + "/lobby/a?b", 3000);
    ASSERT_TRUE(opened) << opened.error();
    c.close();
    s.thread.join();
    const std::string head = "GET /lobby/a?b HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    EXPECT_TRUE(s.request.starts_with(head)) << s.request;
    EXPECT_TRUE(s.request.ends_with("==\r\nSec-WebSocket-Version: 13\r\nUser-Agent: qvn-lobby-client/1\r\n\r\n"))
        << s.request;
    EXPECT_EQ(s.request.size(), head.size() + 24 + 63);
  }
  // The scheme's default port is left out of the Host line (port 80 on an address of its own).
  RecordingServer s80("127.0.0.77", 80, true);
  if (s80.port != 80) GTEST_SKIP() << "cannot listen on 127.0.0.77:80 here";
  ws::Conn c;
  const Status opened = c.open("ws://127.0.0.77/p", 3000);
  ASSERT_TRUE(opened) << opened.error();
  c.close();
  s80.thread.join();
  EXPECT_TRUE(s80.request.starts_with("GET /p HTTP/1.1\r\nHost: 127.0.0.77\r\n")) << s80.request;
}

TEST(WsHandshake, SilentServerEndsAtTheTimeOut) {
  RecordingServer s("127.0.0.1", 0, false);
  ws::Conn c;
  auto t0 = std::chrono::steady_clock::now();
  const Status opened = c.open("ws://127.0.0.1:" + std::to_string(s.port) + "/", 300);
  EXPECT_FALSE(opened);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(opened.error(), "no complete answer to the handshake within 300 ms");
}

// Hostile lobbies (hostile_lobby.py), one per case, each started with `args` and spoken to
// over ws:// or wss://; the exchanges run side by side, one thread each, as they share nothing.
struct HostileRun {
  std::vector<std::string> args;
  bool client_tls = false;
  std::string path;
  Json request;
  ExchangeResult result;
  std::chrono::steady_clock::duration took{};
};
// With the exchange's options of the cases below: 2 s for the opening, 1.5 s for the rest.
void run_side_by_side(std::vector<HostileRun>& runs) {
  std::vector<Peer> peers;
  for (const HostileRun& h : runs) {
    std::vector<std::string> argv = {"/usr/bin/python3", QVN_HOSTILE_LOBBY};
    argv.insert(argv.end(), h.args.begin(), h.args.end());
    peers.emplace_back(argv, log_name(h.args[1]));
  }
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::string line;
    ASSERT_TRUE(peers[i].wait_line("LISTEN ", &line, 20s)) << peers[i].log_text();
    urls.push_back(std::string(runs[i].client_tls ? "wss://localhost:" : "ws://127.0.0.1:") + line.substr(7) +
                   runs[i].path);
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&h = runs[i], url = urls[i]] {
      ExchangeOptions opts;
      opts.connect_timeout_ms = 2000;
      opts.deadline_ms = 1500;
      const auto t0 = std::chrono::steady_clock::now();
      h.result = lobby_exchange(url, {h.request}, opts);
      h.took = std::chrono::steady_clock::now() - t0;
    });
  for (std::thread& t : threads) t.join();
}

// Lobbies that hold the client: an upgrade answer or a TLS handshake trickled a byte at a time
// (each byte well within any single wait), and a TLS record whose header comes but whose body
// never does. The opening ends within its time-out and the answers within the deadline, all
// of it inside the exchange's bound. Frames sent together with the upgrade answer are read.
TEST(WsLobby, HostileLobbiesEndWithinTheExchangesBound) {
  const std::vector<std::string> tls = {"--tls", Pki::ca->cert("localhost"), Pki::ca->key("localhost")};
  struct Case {
    std::string mode;
    bool server_tls, client_tls;
    bool connected, answered;
    std::string error;
  };
  const Case cases[] = {
      {"trickle-101", false, false, false, false, "no complete answer to the handshake within 2000 ms"},
      {"trickle-101", true, true, false, false, "no complete answer to the handshake within 2000 ms"},
      {"trickle-tls", false, true, false, false, "TLS: handshake with localhost failed: SSL - The operation timed out (-0x6800)"},
      {"half-record", true, true, true, false, ""},
      {"answer-early", false, false, true, true, ""},
      {"answer-early", true, true, true, true, ""},
  };
  std::vector<HostileRun> runs;
  for (const Case& c : cases) {
    HostileRun h{.args = {"--mode", c.mode, "--interval", "0.4"}, .client_tls = c.client_tls, .path = "/lobby",
                 .request = anonymous_hello("", 3658), .result = {}};
    if (c.server_tls) h.args.insert(h.args.end(), tls.begin(), tls.end());
    runs.push_back(std::move(h));
  }
  run_side_by_side(runs);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    const ExchangeResult& r = runs[i].result;
    const std::string what = c.mode + (c.client_tls ? " (wss)" : " (ws)");
    EXPECT_EQ(r.connected, c.connected) << what << ": " << r.error.english();
    EXPECT_EQ(r.error.english(), c.error) << what;
    EXPECT_EQ(r.answers.contains(1), c.answered) << what;
    // The bound: the opening's 2 s plus the answers' 1.5 s, with room for a busy machine.
    EXPECT_LT(runs[i].took, 6s) << what;
  }
}

// Lobbies that take the upgrade and then read nothing, or 4 KB at a time now and then, with a
// small receive buffer: a request of a few MB cannot go out. Sending, the Close frame and the
// TLS close-notify all keep to the exchange's deadline, however often a write makes progress.
TEST(WsLobby, SendsEndWithinTheExchangesBound) {
  const std::vector<std::string> tls = {"--tls", Pki::ca->cert("localhost"), Pki::ca->key("localhost")};
  Json big = anonymous_hello("", 3658);
  big["pad"] = Json(std::string(3 << 20, 'x'));
  std::vector<HostileRun> runs;
  for (const std::string mode : {"no-read", "slow-read"}) {
    for (bool use_tls : {false, true}) {
      HostileRun h{.args = {"--mode", mode, "--interval", "0.05", "--rcvbuf", "4096"}, .client_tls = use_tls,
                   .path = "/", .request = big, .result = {}};
      if (use_tls) h.args.insert(h.args.end(), tls.begin(), tls.end());
      runs.push_back(std::move(h));
    }
  }
  run_side_by_side(runs);
  for (const HostileRun& h : runs) {
    const std::string what = h.args[1] + (h.client_tls ? " (wss)" : " (ws)");
    EXPECT_TRUE(h.result.connected) << what << ": " << h.result.error.english();
    EXPECT_FALSE(h.result.sent) << what;
    // Connect + deadline + 1 s.
    EXPECT_LT(h.took, 4500ms) << what;
  }
}

TEST(WsLobby, FrameBehavioursThroughTheExchange) {
  struct Case {
    std::string behave;
    bool answered;
    bool tls = false;
  };
  const Case cases[] = {
      {"answer", true},      {"fragment", true},       {"ping-between", true},  {"split", true},
      {"noise", true},       {"ping-between", true, true}, {"split", true, true}, {"oversize", false},
      {"close-mid-frame", false}, {"close", false},    {"silent", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--behave", c.behave};
    if (c.tls) args.insert(args.end(), {"--tls", Pki::ca->cert("localhost"), Pki::ca->key("localhost")});
    Lobby l(log_name(c.behave), args);
    ASSERT_GT(l.port, 0) << l.peer.log_text();
    ExchangeOptions opts;
    opts.deadline_ms = 1500;
    auto t0 = std::chrono::steady_clock::now();
    ExchangeResult r = lobby_exchange(l.url(), {anonymous_hello("", 3658)}, opts);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r.connected && r.sent) << c.behave << ": " << r.error.english();
    EXPECT_EQ(r.tls, c.tls);
    EXPECT_EQ(r.answers.contains(1), c.answered) << c.behave;
    if (c.answered) {
      EXPECT_EQ(r.answers[1].get("your_ip").as_string(), "127.0.0.1") << c.behave;
      EXPECT_EQ(r.answers.size(), 1u) << c.behave;
    }
    // Only a silent lobby keeps the exchange to its deadline.
    if (c.behave == "silent") {
      EXPECT_GE(took, 1500ms);
    } else {
      EXPECT_LT(took, 1500ms) << c.behave;
    }
    EXPECT_TRUE(l.peer.wait_line(R"("name":"Player")")) << l.peer.log_text();
  }
}

TEST(WsLobby, PingBetweenFragmentsComesFirst) {
  Lobby l(log_name("ping"), {"--behave", "ping-between"});
  Hello h = hello_by_hand(l.url(), 2);
  ASSERT_TRUE(h.opened) << h.err;
  ASSERT_EQ(h.got.size(), 2u);
  EXPECT_EQ(h.got[0].first, Opcode::kPing);
  EXPECT_EQ(h.got[0].second, "between");
  EXPECT_EQ(h.got[1].first, Opcode::kText);
  EXPECT_TRUE(h.got[1].second.starts_with("{\"rid\":1,")) << h.got[1].second;
}

TEST(WsLobby, ErrAndPipelinedAnswers) {
  Lobby l(log_name("err"), {"--behave", "err:0x80550c04"});
  Json echo;
  echo["op"] = "echo";
  echo["rid"] = 2;
  echo["text"] = "hi";
  ExchangeResult r = lobby_exchange(l.url(), {anonymous_hello("n", 3658), echo}, {});
  ASSERT_EQ(r.answers.size(), 2u);
  EXPECT_EQ(lobby_error_code(r.answers[1]), 0x80550c04u);
  EXPECT_EQ(r.answers[2].get("text").as_string(), "hi");
  // The wait ends as soon as the caller has what it needs.
  ExchangeOptions first_only;
  first_only.done = [](const Answers& a) { return a.contains(1); };
  r = lobby_exchange(l.url(), {anonymous_hello("n", 3658), echo}, first_only);
  EXPECT_TRUE(r.answers.contains(1));

  ExchangeResult bad = lobby_exchange("ws://127.0.0.1:" + std::to_string(free_port(false)) + "/", {echo}, {});
  EXPECT_FALSE(bad.connected);
  EXPECT_TRUE(bad.error.english().starts_with("cannot connect to 127.0.0.1:")) << bad.error.english();
}

}  // namespace
}  // namespace qvn::net
