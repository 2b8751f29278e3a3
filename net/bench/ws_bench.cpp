// WebSocket round trips to the test lobby (ws:// and wss://), TLS handshakes against
// openssl s_server, and the heap a Conn holds while open. All peers run on loopback.
// Reported as counters: median_us (median of the iterations), bytes_per_conn.
#include "net/tests/peer.h"
#include "net/tls.h"
#include "net/ws.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace qvn::net;
using namespace qvn::net::test;
using Clock = std::chrono::steady_clock;

// Every loopback peer the benchmarks use. Members are built in declaration order, so the temporary
// folder exists before the CA writes into it, and the localhost certificate is issued before
// either lobby or s_server starts with it.
struct Peers {
  TempFolder dir{"bench"};
  TestCa ca{dir.path()};
  std::unique_ptr<Lobby> plain, secure;
  Peer s_server;
  int tls_port = 0;
  Peers() {
    ca.issue("localhost", "localhost");
    // OpenSSL reads SSL_CERT_FILE as its default trust file, so pointing it at the test CA lets
    // client handshakes in this process accept the certificates the CA issued.
    setenv("SSL_CERT_FILE", ca.ca_pem.c_str(), 1);
    plain = std::make_unique<Lobby>(dir.file("lobby.log"));
    secure = std::make_unique<Lobby>(dir.file("lobby-tls.log"),
                                     std::vector<std::string>{"--tls", ca.cert("localhost"), ca.key("localhost")});
    // Port 0 lets the kernel pick a free port; -www makes s_server answer HTTP requests, and
    // -tls1_2 limits it to TLS 1.2.
    s_server = Peer({"openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-tls1_2", "-cert",
                     ca.cert("localhost"), "-key", ca.key("localhost")},
                    dir.file("s_server.log"));
    std::string line;
    // The port is the number after the last ':' of the ACCEPT line, so a line ending in ':40123'
    // gives 40123; without such a line, tls_port stays 0.
    if (s_server.wait_line("ACCEPT", &line)) tls_port = std::atoi(line.substr(line.rfind(':') + 1).c_str());
  }
};

// Started on first use, stopped (and their folder removed) when the program ends.
Peers& peers() {
  static Peers p;
  return p;
}

// Partly reorders v in place, hence the non-const reference. Index size/2 takes the upper middle
// for an even count, so four samples give the third smallest. No samples give 0.
double median_us(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// One connection is opened per benchmark run and reused by every iteration, so each sample times a
// request and its answer, not the connect.
void round_trips(benchmark::State& state, bool tls) {
  Lobby& lobby = tls ? *peers().secure : *peers().plain;
  ws::Conn c;
  if (const qvn::Status opened = c.open(lobby.url(), 5000); !opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  ws::Reader r;
  std::vector<double> us;
  char buf[8192];
  int rid = 1;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string req = "{\"op\":\"echo\",\"rid\":" + std::to_string(++rid) + ",\"text\":\"ping\"}";
    if (!c.send_all(ws::encode_frame(ws::Opcode::kText, req, true))) state.SkipWithError("send failed");
    bool got = false;
    // Waits in 1 s steps until a text message arrives; any text message counts as the answer,
    // whatever its rid. The reader keeps partial frames in its buffer across iterations.
    while (!got && c.readable(1000)) {
      int n = c.recv(buf, sizeof buf);
      if (n <= 0) break;
      r.buf.append(buf, n);
      ws::Opcode op;
      std::string payload;
      while (r.next(op, payload)) got = got || op == ws::Opcode::kText;
    }
    // Leaving the loop here records no sample for the failed round trip.
    if (!got) {
      state.SkipWithError("no answer");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  (void)c.send_all(ws::encode_frame(ws::Opcode::kClose, {}, true));
  state.counters["median_us"] = median_us(us);
}

void BM_WsRoundTrip(benchmark::State& state) { round_trips(state, false); }
void BM_WssRoundTrip(benchmark::State& state) { round_trips(state, true); }

// Each iteration times a new TCP connect plus TLS handshake against s_server and sends no data;
// the session and the socket are closed after the sample is taken.
void BM_TlsHandshake(benchmark::State& state) {
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    int fd = tcp_connect(peers().tls_port);
    const qvn::Result<tls::Session*> session = tls::handshake(fd, "localhost");
    if (!session) {
      state.SkipWithError(session.error().c_str());
      ::close(fd);
      break;
    }
    tls::Session* s = *session;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    tls::close(s);
    ::close(fd);
  }
  state.counters["median_us"] = median_us(us);
}

// Heap held by open connections: opens 32 at once and divides the growth of the allocator's
// in-use bytes (kernel socket buffers are not counted).
void held_per_conn(benchmark::State& state, bool tls) {
  Lobby& lobby = tls ? *peers().secure : *peers().plain;
  constexpr int kConns = 32;
  double per = 0;
  for (auto _ : state) {
    {  // warm up the once-per-process state (CA chain, crypto) outside the measurement
      ws::Conn warm;
      if (const qvn::Status opened = warm.open(lobby.url(), 5000); !opened)
        state.SkipWithError(opened.error().c_str());
    }
    // glibc's count of bytes in allocated heap chunks. All 32 connections are still open at the
    // second reading, so the difference is what they hold, plus the vector's own buffer of
    // pointers.
    std::size_t before = mallinfo2().uordblks;
    std::vector<std::unique_ptr<ws::Conn>> conns;
    for (int i = 0; i < kConns; ++i) {
      auto c = std::make_unique<ws::Conn>();
      if (const qvn::Status opened = c->open(lobby.url(), 5000); !opened) {
        state.SkipWithError(opened.error().c_str());
        return;
      }
      conns.push_back(std::move(c));
    }
    std::size_t after = mallinfo2().uordblks;
    // For example, a growth of 1048576 bytes gives 32768 per connection. The connections close
    // when conns leaves scope.
    per = double(after - before) / kConns;
  }
  state.counters["bytes_per_conn"] = per;
}

void BM_HeldPerWsConn(benchmark::State& state) { held_per_conn(state, false); }
void BM_HeldPerWssConn(benchmark::State& state) { held_per_conn(state, true); }

BENCHMARK(BM_WsRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WssRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TlsHandshake)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeldPerWsConn)->Iterations(1);
BENCHMARK(BM_HeldPerWssConn)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
