// TLS sessions against openssl s_server on loopback, with a certificate authority made for the
// test and handed over through SSL_CERT_FILE.
#include "net/tests/peer.h"
#include "net/tls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace qvn::net {
namespace {

using namespace test;

// One CA for the whole test process, set as SSL_CERT_FILE before the first handshake.
struct Pki : ::testing::Environment {
  static inline TempFolder* dir = nullptr;
  static inline TestCa* ca = nullptr;
  void SetUp() override {
    dir = new TempFolder("tls");
    ca = new TestCa(dir->path());
    ca->issue("localhost", "localhost");
    ca->issue("other", "other.example", false);
    setenv("SSL_CERT_FILE", ca->ca_pem.c_str(), 1);
  }
  void TearDown() override {
    delete ca;
    delete dir;
  }
};
const auto* kPki = ::testing::AddGlobalTestEnvironment(new Pki);

struct Server {
  Peer peer;
  int port = -1;
};

// openssl s_server with `cert` and the protocol options in `extra`, answering HTTP (-www).
std::unique_ptr<Server> s_server(const std::string& cert, std::vector<std::string> extra) {
  auto s = std::make_unique<Server>();
  std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-cert",
                                   Pki::ca->cert(cert), "-key", Pki::ca->key(cert)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  static int n = 0;
  s->peer = Peer(argv, Pki::dir->file("s_server" + std::to_string(++n) + ".log"));
  std::string line;
  if (s->peer.wait_line("ACCEPT", &line)) s->port = std::atoi(line.substr(line.rfind(':') + 1).c_str());
  return s;
}

struct Handshake {
  int fd = -1;
  tls::Session* session = nullptr;
  std::string err;
  Handshake(int port, const std::string& host) {
    fd = tcp_connect(port);
    if (fd < 0) return;
    const Result<tls::Session*> s = tls::handshake(fd, host);
    session = s.value_or(nullptr);
    err = s.error();
  }
  ~Handshake() {
    tls::close(session);
    if (fd >= 0) ::close(fd);
  }
};

TEST(Tls, Tls12ServerWithTrustedCertificateTalks) {
  ASSERT_TRUE(Pki::ca->ok) << "openssl could not make the test CA";
  auto srv = s_server("localhost", {"-tls1_2"});
  ASSERT_GT(srv->port, 0) << srv->peer.log_text();
  for (const char* host : {"localhost", "127.0.0.1"}) {
    Handshake h(srv->port, host);
    ASSERT_NE(h.session, nullptr) << host << ": " << h.err;
    std::string req = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(tls::send_all(h.session, req.data(), req.size()));
    std::string got;
    char buf[4096];
    int n;
    while ((n = tls::recv(h.session, buf, sizeof buf)) > 0) got.append(buf, n);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(got.starts_with("HTTP/1.0 200 ok")) << got.substr(0, 80);
    // The server ended the session with a close-notify: recv stays at 0 and pending says so.
    EXPECT_TRUE(tls::pending(h.session));
    EXPECT_EQ(tls::recv(h.session, buf, sizeof buf), 0);
  }
  EXPECT_EQ(tls::ca_bundle_path(), Pki::ca->ca_pem);
}

TEST(Tls, RefusedServersGiveTheHandshakeText) {
  struct Case {
    const char* what;
    std::string cert;
    std::vector<std::string> opts;
    std::string host;
    std::string tail;  // expected end of the error text
  };
  const Case cases[] = {
      {"TLS 1.3 only", "localhost", {"-tls1_3"}, "localhost", "fatal alert message was received from our peer (-0x7780)"},
      {"TLS 1.1 only", "localhost", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, "localhost", "protocol not within min/max boundaries (-0x6e80)"},
      {"certificate for another name", "other", {"-tls1_2"}, "localhost", "]"},
      {"another name than the IP's", "localhost", {"-tls1_2"}, "127.0.0.2", "]"},
  };
  for (const Case& c : cases) {
    auto srv = s_server(c.cert, c.opts);
    ASSERT_GT(srv->port, 0) << c.what << ": " << srv->peer.log_text();
    Handshake h(srv->port, c.host);
    EXPECT_EQ(h.session, nullptr) << c.what;
    EXPECT_TRUE(h.err.starts_with("TLS: handshake with " + c.host + " failed: ")) << c.what << ": " << h.err;
    EXPECT_TRUE(h.err.ends_with(c.tail)) << c.what << ": " << h.err;
    if (c.tail == "]") {
      EXPECT_NE(h.err.find("(-0x2700) ["), std::string::npos) << h.err;
      EXPECT_NE(h.err.find("does not match with the expected CN"), std::string::npos) << h.err;
    } else {
      EXPECT_EQ(h.err.find("0x2700"), std::string::npos) << h.err;
    }
  }
}

struct ProbeRun {
  int code = -1;
  std::string out;
};
// The probe in a process of its own, which reads the environment afresh: TRIES handshakes
// with 127.0.0.1:PORT under HOST's name.
ProbeRun probe(const std::vector<std::string>& prefix, int port, const std::string& tag,
               const std::string& host = "localhost", int tries = 2) {
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {QVN_TLS_PROBE, std::to_string(port), host, std::to_string(tries)});
  std::string log = Pki::dir->file("probe-" + tag + ".log");
  ProbeRun r;
  r.code = run_command(argv, log, 30s);
  r.out = slurp(log);
  return r;
}

TEST(Tls, InsecureSwitchOnlyForLoopbackNames) {
  // A certificate no CA vouches for: a self-signed one.
  const std::string key = Pki::dir->file("self.key"), cert = Pki::dir->file("self.pem");
  ASSERT_EQ(run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                         "-nodes", "-keyout", key, "-out", cert, "-subj", "/CN=localhost", "-days", "2",
                         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                        Pki::dir->file("self.log")),
            0);
  Peer srv({"openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-tls1_2", "-cert", cert, "-key", key},
           Pki::dir->file("self-server.log"));
  std::string line;
  ASSERT_TRUE(srv.wait_line("ACCEPT", &line)) << srv.log_text();
  int port = std::atoi(line.substr(line.rfind(':') + 1).c_str());

  struct Case {
    const char* value;  // null: unset
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {"1", "localhost", true},   {"1", "127.0.0.1", true}, {"1", "127.0.0.2", false},
      {"1", "LOCALHOST", false},  {"0", "localhost", false}, {"", "localhost", false},
      {nullptr, "localhost", false}, {"10", "127.0.0.1", true},
  };
  // The switch is read once per process: each case runs the probe, a process of its own.
  int n = 0;
  for (const Case& c : cases) {
    if (c.value != nullptr) setenv("QVN_LOBBY_TLS_INSECURE", c.value, 1);
    else unsetenv("QVN_LOBBY_TLS_INSECURE");
    const ProbeRun r = probe({}, port, "insecure-" + std::to_string(n++), c.host, 1);
    EXPECT_EQ(r.code, 0) << r.out;
    if (c.accepted) EXPECT_TRUE(r.out.starts_with("ok\n")) << (c.value ? c.value : "(unset)") << " " << c.host << ": " << r.out;
    else EXPECT_NE(r.out.find("(-0x2700) ["), std::string::npos) << (c.value ? c.value : "(unset)") << " " << c.host << ": " << r.out;
  }
  unsetenv("QVN_LOBBY_TLS_INSECURE");
}

TEST(Tls, PeerThatNeverAnswersEndsAtTheSocketTimeOut) {
  // A listening socket nobody serves: the handshake waits for the socket's receive time-out.
  int port = free_port(false);
  Peer silent({"/usr/bin/python3", "-c",
               "import socket,sys,time\n"
               "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
               "s.bind(('127.0.0.1'," + std::to_string(port) + ")); s.listen(4)\n"
               "print('LISTEN', flush=True)\n"
               "c,_=s.accept(); time.sleep(30)\n"},
              Pki::dir->file("silent.log"));
  ASSERT_TRUE(silent.wait_line("LISTEN")) << silent.log_text();
  int fd = tcp_connect(port, 300);
  ASSERT_GE(fd, 0);
  auto t0 = std::chrono::steady_clock::now();
  const Result<tls::Session*> s = tls::handshake(fd, "localhost");
  auto took = std::chrono::steady_clock::now() - t0;
  ::close(fd);
  EXPECT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("TLS: handshake with localhost failed: ")) << s.error();
  EXPECT_LT(took, 5s);
}

// The CA candidates are tried once per process: run the probe as its own process.
TEST(Tls, CaBundleCandidates) {
  auto srv = s_server("localhost", {"-tls1_2"});
  ASSERT_GT(srv->port, 0);
  const std::string empty = Pki::dir->file("empty.pem");
  write_file(empty, "no certificates here\n");

  // The test CA through SSL_CERT_FILE (inherited from this process).
  ProbeRun good = probe({}, srv->port, "good");
  EXPECT_EQ(good.out, "ok\nok\nbundle: " + Pki::ca->ca_pem + "\n");

  // A file without certificates: the next candidate (the system's bundle) is taken, which does
  // not know the test CA.
  setenv("SSL_CERT_FILE", empty.c_str(), 1);
  ProbeRun next = probe({}, srv->port, "next");
  setenv("SSL_CERT_FILE", Pki::ca->ca_pem.c_str(), 1);
  if (access("/etc/ssl/certs/ca-certificates.crt", R_OK) == 0) {
    EXPECT_NE(next.out.find("bundle: /etc/ssl/certs/ca-certificates.crt\n"), std::string::npos) << next.out;
    EXPECT_NE(next.out.find("(-0x2700) ["), std::string::npos) << next.out;
  }

  // No candidate readable: hide the system's bundles in a mount namespace of the probe's own.
  if (getuid() != 0 || run_command({"unshare", "-m", "true"}, Pki::dir->file("unshare.log"), 10s) != 0) {
    GTEST_SKIP() << "no mount namespace here: the missing-bundle case is not checked";
  }
  std::string hide;
  for (const char* p : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"})
    if (access(p, F_OK) == 0) hide += std::string("mount --bind ") + empty + " " + p + " && ";
  setenv("SSL_CERT_FILE", Pki::dir->file("missing.pem").c_str(), 1);
  ProbeRun none = probe({"unshare", "-m", "--propagation", "private", "sh", "-c", hide + "exec \"$@\"", "sh"},
                        srv->port, "none");
  setenv("SSL_CERT_FILE", Pki::ca->ca_pem.c_str(), 1);
  const std::string text =
      "TLS: no system CA bundle (tried /etc/ssl/certs/ca-certificates.crt, /etc/pki/tls/certs/ca-bundle.crt, "
      "/etc/ssl/cert.pem; $SSL_CERT_FILE overrides)\n";
  EXPECT_EQ(none.out, text + text + "bundle: \n");
}

}  // namespace
}  // namespace qvn::net
