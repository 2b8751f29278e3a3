// Mbed TLS's PSA crypto from several threads at once, as the launcher uses it. A library built
// without its threading layer races in its key store and random generator, but seldom visibly
// and out of ThreadSanitizer's sight (it is not instrumented): the first test asks the linked
// library itself. The second runs the real mix, TLS sessions against openssl s_server on loopback
// on some threads (job threads in the launcher) and key pairs, agreements, sealing and opening on
// others (carrier threads), with no lock of ours around them.
#include <gtest/gtest.h>
#include <mbedtls/version.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/env_guard.h"
#include "net/tests/peer.h"
#include "net/tls.h"
#include "net/transport/seal.h"
#include "net/transport/wire.h"

namespace qvn::net {
namespace {

using namespace test;

// The library linked in, not only the headers compiled against, was built with the layer.
TEST(CryptoThreads, LinkedLibraryHasItsThreadingLayer) {
  for (const char* feature : {"MBEDTLS_THREADING_C", "MBEDTLS_THREADING_PTHREAD"})
    EXPECT_EQ(mbedtls_version_check_feature(feature), 0) << feature;
}

// One TLS 1.2 session with the server: the handshake (certificate checked against the test
// CA), a request and the whole answer. Empty when it worked, else what went wrong.
std::string tls_round(int port) {
  const int fd = tcp_connect(port);
  if (fd < 0) return "no connection";
  const Result<tls::Session*> session = tls::handshake(fd, "localhost");
  std::string err = session.error();
  if (session) {
    tls::Session* s = *session;
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    std::string answer;
    char buf[4096];
    int n = tls::send_all(s, request.data(), request.size()) ? 1 : -1;
    while (n > 0 && (n = tls::recv(s, buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
    if (n != 0 || !answer.starts_with("HTTP/1.0 200 ok")) err = "answer: " + answer.substr(0, 40);
    tls::close(s);
  }
  ::close(fd);
  return err;
}

// One private connection made from fresh key pairs, then datagrams each way, each opened and
// compared with what was sealed. Empty when all of it worked.
std::string seal_round(std::uint8_t fill) {
  auto ka = KeyPair::generate();
  auto kb = KeyPair::generate();
  if (!ka || !kb) return ka.error() + kb.error();
  auto a = LinkSeal::agree(*ka, kb->public_key(), {}, Cipher::kAesGcm);
  auto b = LinkSeal::agree(*kb, ka->public_key(), {}, Cipher::kAesGcm);
  if (!a || !b) return a.error() + b.error();
  std::vector<std::uint8_t> in(kHeaderSize + 300, fill), sealed(in.size() + kSealOverhead), out(sealed.size());
  for (int i = 0; i < 8; ++i) {
    in[kHeaderSize + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    LinkSeal& from = i % 2 == 0 ? **a : **b;
    LinkSeal& to = i % 2 == 0 ? **b : **a;
    const std::size_t n = from.seal(in.data(), kHeaderSize, in.size(), sealed.data());
    if (n != sealed.size()) return "sealing failed";
    const auto opened = to.open(sealed.data(), kHeaderSize, n, out.data());
    if (!opened || *opened != in.size() || !std::equal(in.begin(), in.end(), out.begin()))
      return "a datagram did not open as sealed";
  }
  return {};
}

TEST(CryptoThreads, TlsSessionsAndSealingRunAtOnce) {
  TempFolder dir("crypto-threads");
  TestCa ca(dir.path());
  ASSERT_TRUE(ca.ok && ca.issue("localhost", "localhost")) << "openssl could not make the test CA";
  // Read by the first handshake of this process.
  qvn::test::EnvGuard env("SSL_CERT_FILE", ca.ca_pem);

  // A server per TLS thread (s_server answers one client at a time).
  constexpr int kTlsThreads = 2, kTlsRounds = 4, kSealThreads = 2, kMinSealRounds = 10, kMaxSealRounds = 400;
  std::vector<Peer> servers;
  std::vector<int> ports;
  for (int i = 0; i < kTlsThreads; ++i) {
    servers.emplace_back(std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-tls1_2",
                                                  "-cert", ca.cert("localhost"), "-key", ca.key("localhost")},
                         dir.file("s_server" + std::to_string(i) + ".log"));
    std::string line;
    ASSERT_TRUE(servers.back().wait_line("ACCEPT", &line)) << servers.back().log_text();
    ports.push_back(std::atoi(line.substr(line.rfind(':') + 1).c_str()));
  }

  // Every thread starts at once; the sealing threads go on until the TLS threads are done (at
  // least a few rounds, at most a bounded number).
  std::latch start(kTlsThreads + kSealThreads);
  std::atomic<int> tls_left{kTlsThreads};
  std::vector<std::string> failures(kTlsThreads + kSealThreads);
  std::vector<int> seal_rounds(kSealThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kTlsThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kTlsRounds && failures[t].empty(); ++r) failures[t] = tls_round(ports[t]);
      tls_left.fetch_sub(1);
    });
  for (int t = 0; t < kSealThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::string& failure = failures[kTlsThreads + t];
      int& rounds = seal_rounds[t];
      while (failure.empty() && rounds < kMaxSealRounds && (rounds < kMinSealRounds || tls_left.load() > 0))
        failure = seal_round(static_cast<std::uint8_t>(++rounds));
    });
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
  for (int rounds : seal_rounds) EXPECT_GE(rounds, kMinSealRounds);
}

}  // namespace
}  // namespace qvn::net
