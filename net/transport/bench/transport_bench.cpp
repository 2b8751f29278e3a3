// Benchmark: the carrier against ENet and KCP over the same emulated paths.
//
// Every library sends through one relay (path_relay.h) with a fixed one-way delay, random loss
// or bursts of loss, and optionally a bottleneck (rate and tail-drop queue), so all see the same
// path in one run. Per path and library:
//   throughput: N MiB in 64 KiB reliable messages from A to B (at most 20 s; then what arrived);
//   drop: datagrams A sent that the bottleneck's queue dropped, as a share of all A sent;
//   dg/frag: datagrams A sent per 1200 bytes delivered (1.00 is one datagram per fragment);
//   t/o: the carrier's whole-flight timeouts during the transfer;
//   stall: the longest time B received nothing during the transfer, in ms;
//   latency: 1 KiB reliable messages at a steady 500 per second for 4 s, p50 and p99 of the
//   time from send() to delivery.
// After the table, the small messages again over the lossy paths with three more loss
// patterns (relay seeds), for the carrier and KCP.
// Libraries: the carrier (its paced sender, private as two carriers of this version are; the
// same in plaintext, to see what sealing costs; the same without the capability block, as the
// previous carrier was; its fixed-window sender as the first carrier had it), ENet 1.3.17
// (libenet-dev) and KCP through Debian's kcptun (fast3, no encryption, no FEC, windows of 1024),
// fed by a TCP socket on each side.
// Method, the same for every library: each side's threads on a core of their own (placement.h:
// A's application and carrier worker, or ENet's sending loop, or kcptun's client and the TCP
// writer, on the first core; B's, and the relay, on the second); an untimed warm-up of 4 MiB on
// the connection before the timed transfer (QVN_BENCH_WARMUP_MIB; 0 times the start-up too),
// whose losses then start over from the same seed, so that the n-th datagram of every transfer
// meets the same fate; the transfer repeated (three times unless QVN_BENCH_RUNS says), the
// libraries taking turns and each repetition starting with the next one; the row shows the
// repetition of median throughput, every repetition's MB/s in brackets, and the small messages
// of the last repetition (the only one that sends them). Ratios between libraries are meant
// from one run of the bench, where they met the same machine.
// Usage: transport_bench [PATH...] with PATH among the names printed (default: all);
// QVN_BENCH_LIBRARIES=carrier,KCP (names as printed) runs only those libraries;
// QVN_BENCH_SEEDS=FIRST-LAST runs only the small messages over the lossy paths, with those relay
// seeds (the worst of many patterns shows what three hide).
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/env.h"
#include "net/transport/bench/cpu_time.h"
#include "net/transport/bench/path_relay.h"
#include "net/transport/bench/placement.h"
#include "net/transport/udp_carrier.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using bench::PathRelay;
using bench::PathShape;
using bench::Placement;
using qvn::net::Carrier;
using qvn::net::CarrierSink;
using qvn::net::CloseReason;
using qvn::net::SendControl;

constexpr std::size_t kMessage = 64 * 1024;
constexpr std::size_t kSmall = 1024;
constexpr int kRate = 500;  // small messages per second
constexpr int kLatencySeconds = 4;
constexpr auto kThroughputLimit = std::chrono::seconds(20);
constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr std::size_t kWarmUpMiB = 4;  // moved before the timed transfer, untimed (QVN_BENCH_WARMUP_MIB)

// How one library's run is made: where its threads go, and whether the small messages follow
// the transfer (only in the last of the repetitions).
struct Setting {
  const Placement* placement;
  bool small_messages = true;
  std::size_t warm_up = kWarmUpMiB << 20;  // bytes moved untimed before the transfer
  std::chrono::milliseconds trace_every{0};  // the carrier's model on standard error this often; 0: never
};

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// The longest time without a delivery, from the first one on.
class StallClock {
 public:
  void mark() {
    std::lock_guard lock(mutex_);
    const std::uint64_t t = now_ns();
    if (last_ != 0) longest_ = std::max(longest_, t - last_);
    last_ = t;
  }
  // From the next delivery on (after the warm-up).
  void restart() {
    std::lock_guard lock(mutex_);
    last_ = longest_ = 0;
  }
  // Up to now (a transfer cut short stalls until its end).
  double longest_ms() {
    std::lock_guard lock(mutex_);
    const std::uint64_t t = now_ns();
    return static_cast<double>(std::max(longest_, last_ != 0 ? t - last_ : 0)) / 1e6;
  }

 private:
  std::mutex mutex_;
  std::uint64_t last_ = 0, longest_ = 0;
};

struct Result {
  double seconds = -1;  // -1: nothing measured
  long long timeouts = -1;  // the carrier's whole-flight timeouts; -1: not known
  double stall_ms = -1;
  double cpu_ms = -1;  // CPU time of both sides and the relay during the transfer
  std::uint64_t bytes = 0;
  bool capped = false;
  PathRelay::Counts sent;  // A to B during the throughput phase
  double p50_ms = -1, p99_ms = -1;
  std::size_t late = 0;  // small messages not delivered in time
};

void latency_figures(std::vector<double>& samples, Result* r) {
  r->late = static_cast<std::size_t>(kRate * kLatencySeconds) - std::min<std::size_t>(samples.size(), kRate * kLatencySeconds);
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  r->p50_ms = samples[samples.size() / 2];
  r->p99_ms = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

PathRelay::Counts minus(PathRelay::Counts a, PathRelay::Counts b) {
  return {a.offered - b.offered, a.lost - b.lost, a.queue_dropped - b.queue_dropped};
}

// ---------------------------------------------------------------- the carrier

class BenchSink : public CarrierSink {
 public:
  void on_connected(int) override { connected = true; }
  void on_message(int, const std::uint8_t* data, std::size_t size) override {
    stall.mark();
    if (size == kSmall) {
      std::uint64_t sent = 0;
      std::memcpy(&sent, data, sizeof sent);
      std::lock_guard lock(mutex);
      latencies.push_back(static_cast<double>(now_ns() - sent) / 1e6);
    }
    bytes += size;
  }
  void on_closed(int, CloseReason) override { closed = true; }
  void on_side(int, const std::uint8_t*, std::size_t) override {}
  std::atomic<bool> connected{false}, closed{false};
  std::atomic<std::uint64_t> bytes{0};
  std::mutex mutex;
  std::vector<double> latencies;
  StallClock stall;
};

struct CarrierKind {
  SendControl control;
  bool block;  // the capability block (false: as the previous carrier)
  bool private_link = true;  // offers privacy (with the block only)
};

// `total` 0: the small messages alone.
Result run_carrier(CarrierKind kind, const PathShape& shape, std::size_t total, unsigned seed, const Setting& setting) {
  Result result;
  const Placement& placement = *setting.placement;
  const Placement::Here here(placement, Placement::kA);  // this thread sends as A's application
  BenchSink sa, sb;
  qvn::net::UdpCarrierOptions options;
  options.send_control = kind.control;
  options.capability_block = kind.block;
  if (!kind.private_link) options.features &= ~qvn::net::kFeaturePrivate;
  options.idle_timeout_ms = 60000;
  auto before_threads = bench::thread_ids();
  auto a = qvn::net::make_udp_carrier(options, &sa);
  placement.pin_started(before_threads, Placement::kA);
  before_threads = bench::thread_ids();
  auto b = qvn::net::make_udp_carrier(options, &sb);  // B's application runs in its sink calls
  placement.pin_started(before_threads, Placement::kB);
  before_threads = bench::thread_ids();
  PathRelay relay(a->local_port(), b->local_port(), shape, seed);
  placement.pin_started(before_threads, Placement::kB);
  const int ia = a->connect({htonl(INADDR_LOOPBACK), htons(relay.for_a())}, 1);
  const int ib = b->connect({htonl(INADDR_LOOPBACK), htons(relay.for_b())}, 1);
  const auto connect_end = Clock::now() + kConnectLimit;
  while (!(sa.connected && sb.connected) && Clock::now() < connect_end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<std::uint8_t> message(kMessage, 0x5A);
  const std::size_t warm = total > 0 ? setting.warm_up : 0;
  const auto warm_end = Clock::now() + kThroughputLimit;
  for (std::size_t sent = 0; sent < warm; sent += kMessage) a->send(ia, message.data(), message.size());
  while (sb.bytes < warm && !sb.closed && Clock::now() < warm_end)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const std::uint64_t warmed = sb.bytes;
  if (total > 0) relay.restart_pattern(seed, PathRelay::kTransfer);  // the same losses for every library's transfer
  sb.stall.restart();
  const auto before = relay.a_to_b();
  const double cpu_before = bench::own_cpu_ms();
  const auto start = Clock::now();
  const auto deadline = start + kThroughputLimit;
  std::atomic<bool> tracing{setting.trace_every.count() > 0 && total > 0};
  std::thread tracer([&] {
    while (tracing) {
      std::this_thread::sleep_for(setting.trace_every);
      qvn::net::LinkReport r, rb;
      if (!qvn::net::link_report(*a, ia, &r) || !qvn::net::link_report(*b, ib, &rb)) continue;
      std::fprintf(stderr,
                   "trace %5.0f ms %.1f MB, held at B %zu, flight %zu pipe %zu window %zu rate %.1f pacing %.1f "
                   "srtt %.1f min %.1f hold %.0f t/o %llu fast %llu timed %llu\n",
                   std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                   static_cast<double>(sb.bytes) / 1e6, rb.stored_ahead, r.in_flight, r.pipe, r.window,
                   r.bottleneck_rate, r.pacing_rate, r.srtt, r.min_rtt, r.loss_hold,
                   static_cast<unsigned long long>(r.stats.timeouts), static_cast<unsigned long long>(r.stats.resends_fast),
                   static_cast<unsigned long long>(r.stats.resends_timed));
    }
  });
  for (std::size_t sent = 0; sent < total && !sa.closed && Clock::now() < deadline; sent += kMessage) {
    while (a->queued_bytes(ia) > (16u << 20) && !sa.closed && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    a->send(ia, message.data(), message.size());
  }
  while (sb.bytes < warmed + total && !sb.closed && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  tracing = false;
  tracer.join();
  if (total > 0) {
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpu_ms = bench::own_cpu_ms() - cpu_before;
    result.bytes = sb.bytes - warmed;
    result.capped = result.bytes < total;
    result.sent = minus(relay.a_to_b(), before);
    result.stall_ms = sb.stall.longest_ms();
    qvn::net::LinkReport report;
    if (qvn::net::link_report(*a, ia, &report)) result.timeouts = static_cast<long long>(report.stats.timeouts);
  }
  // What is still queued is not part of the latency phase.
  while (a->queued_bytes(ia) > 0 && !sa.closed && Clock::now() < deadline + std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!setting.small_messages) {
    a->disconnect(ia);
    return result;
  }

  relay.restart_pattern(seed, PathRelay::kSmallMessages);  // the same losses for every library's small messages
  std::vector<std::uint8_t> small(kSmall, 1);
  const int count = kRate * kLatencySeconds;
  auto next = Clock::now();
  for (int i = 0; i < count && !sa.closed; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::microseconds(1000000 / kRate);
    const std::uint64_t t = now_ns();
    std::memcpy(small.data(), &t, sizeof t);
    a->send(ia, small.data(), small.size());
  }
  const auto settle = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < settle) {
    {
      std::lock_guard lock(sb.mutex);
      if (sb.latencies.size() >= static_cast<std::size_t>(count)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  a->disconnect(ia);  // its statistics line on standard error
  std::lock_guard lock(sb.mutex);
  latency_figures(sb.latencies, &result);
  return result;
}

// ---------------------------------------------------------------- ENet

// One side's host, served by one thread; `bytes` and `latencies` are read by the other one too.
// The serving thread holds no lock while it waits for datagrams: the reader would starve on it.
struct EnetSide {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  std::atomic<std::uint64_t> bytes{0};
  std::mutex mutex;  // for `latencies`
  std::vector<double> latencies;
  bool connected = false;

  std::size_t latency_count() {
    std::lock_guard lock(mutex);
    return latencies.size();
  }
};

void enet_pump(EnetSide& s, int wait_ms, StallClock* stall = nullptr) {
  ENetEvent event;
  int rc = enet_host_service(s.host, &event, static_cast<enet_uint32>(wait_ms));
  while (rc > 0) {
    if (event.type == ENET_EVENT_TYPE_CONNECT) {
      s.connected = true;
      s.peer = event.peer;
    } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      if (stall != nullptr) stall->mark();
      if (event.packet->dataLength == kSmall) {
        std::uint64_t sent = 0;
        std::memcpy(&sent, event.packet->data, sizeof sent);
        std::lock_guard lock(s.mutex);
        s.latencies.push_back(static_cast<double>(now_ns() - sent) / 1e6);
      }
      s.bytes += event.packet->dataLength;
      enet_packet_destroy(event.packet);
    }
    rc = enet_host_check_events(s.host, &event);
  }
}

std::uint16_t udp_port() { return static_cast<std::uint16_t>(qvn::test::free_port(true)); }
std::uint16_t tcp_port() { return static_cast<std::uint16_t>(qvn::test::free_port(false)); }

Result run_enet(const PathShape& shape, std::size_t total, unsigned seed, const Setting& setting) {
  Result result;
  const Placement& placement = *setting.placement;
  const Placement::Here here(placement, Placement::kA);  // this thread is A, the receiver thread B
  const std::uint16_t pa = udp_port(), pb = udp_port();
  ENetAddress aa{}, ab{};
  enet_address_set_host_ip(&aa, "127.0.0.1");
  enet_address_set_host_ip(&ab, "127.0.0.1");
  aa.port = pa;
  ab.port = pb;
  EnetSide a, b;
  a.host = enet_host_create(&aa, 1, 1, 0, 0);
  b.host = enet_host_create(&ab, 1, 1, 0, 0);
  if (!a.host || !b.host) {
    std::fprintf(stderr, "enet_host_create failed\n");
    return result;
  }
  const auto before_threads = bench::thread_ids();
  PathRelay relay(pa, pb, shape, seed);
  placement.pin_started(before_threads, Placement::kB);
  ENetAddress to{};
  enet_address_set_host_ip(&to, "127.0.0.1");
  to.port = relay.for_a();
  a.peer = enet_host_connect(a.host, &to, 1, 0);
  enet_peer_timeout(a.peer, 0, 60000, 120000);  // a lossy path must not end the run

  std::atomic<bool> stop{false};
  StallClock stall;
  std::atomic<bool> transferring{true};
  std::thread receiver([&] {
    placement.pin(0, Placement::kB);
    while (!stop) enet_pump(b, 1, transferring ? &stall : nullptr);
  });
  const auto connect_end = Clock::now() + kConnectLimit;
  while (!a.connected && Clock::now() < connect_end) enet_pump(a, 1);
  std::vector<std::uint8_t> message(kMessage, 0x5A);
  auto b_bytes = [&] { return b.bytes.load(); };
  std::size_t sent = 0;
  // Sends until B has `target` bytes (or `until`).
  auto transfer = [&](std::size_t target, Clock::time_point until) {
    while (b_bytes() < target && Clock::now() < until) {
      while (sent < target && sent - std::min<std::size_t>(sent, b_bytes()) < (8u << 20)) {
        enet_peer_send(a.peer, 0, enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
        sent += kMessage;
      }
      enet_pump(a, 1);
    }
  };
  const std::size_t warm = total > 0 ? setting.warm_up : 0;
  transfer(warm, Clock::now() + kThroughputLimit);
  const std::uint64_t warmed = b_bytes();
  if (total > 0) relay.restart_pattern(seed, PathRelay::kTransfer);  // the same losses for every library's transfer
  stall.restart();
  const auto before = relay.a_to_b();
  const double cpu_before = bench::own_cpu_ms();
  const auto start = Clock::now();
  const auto deadline = start + kThroughputLimit;
  transfer(warmed + total, deadline);
  if (total > 0) {
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpu_ms = bench::own_cpu_ms() - cpu_before;
    result.bytes = b_bytes() - warmed;
    result.capped = result.bytes < total;
    result.sent = minus(relay.a_to_b(), before);
    result.stall_ms = stall.longest_ms();
  }
  transferring = false;
  while (b_bytes() < sent && Clock::now() < deadline + std::chrono::seconds(20)) enet_pump(a, 1);
  if (!setting.small_messages) {
    stop = true;
    receiver.join();
    enet_host_destroy(a.host);
    enet_host_destroy(b.host);
    return result;
  }

  relay.restart_pattern(seed, PathRelay::kSmallMessages);  // the same losses for every library's small messages
  std::vector<std::uint8_t> small(kSmall, 1);
  const int count = kRate * kLatencySeconds;
  auto next = Clock::now();
  for (int i = 0; i < count; ++i) {
    while (Clock::now() < next) enet_pump(a, 0), std::this_thread::sleep_for(std::chrono::microseconds(200));
    next += std::chrono::microseconds(1000000 / kRate);
    const std::uint64_t t = now_ns();
    std::memcpy(small.data(), &t, sizeof t);
    enet_peer_send(a.peer, 0, enet_packet_create(small.data(), small.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(a.host);
  }
  const auto settle = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < settle) {
    if (b.latency_count() >= static_cast<std::size_t>(count)) break;
    enet_pump(a, 1);
  }
  stop = true;
  receiver.join();
  latency_figures(b.latencies, &result);
  enet_host_destroy(a.host);
  enet_host_destroy(b.host);
  return result;
}

// ---------------------------------------------------------------- KCP (kcptun)

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 2000; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool read_full(int fd, std::uint8_t* data, std::size_t size, Clock::time_point until) {
  std::size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    if (Clock::now() > until) return false;
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, data + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

Result run_kcp(const PathShape& shape, std::size_t total, unsigned seed, const Setting& setting) {
  Result result;
  const Placement& placement = *setting.placement;
  // B: our TCP listener behind kcptun-server; A: kcptun-client's TCP port we connect to.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in la{};
  la.sin_family = AF_INET;
  la.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof la);
  ::listen(listener, 4);
  socklen_t ln = sizeof la;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&la), &ln);
  const std::uint16_t target = ntohs(la.sin_port);
  const std::uint16_t server_udp = udp_port(), client_tcp = tcp_port();
  const auto before_threads = bench::thread_ids();
  PathRelay relay(0, server_udp, shape, seed);
  placement.pin_started(before_threads, Placement::kB);
  const std::vector<std::string> common = {"--mode", "fast3", "--crypt", "none", "--nocomp", "--ds", "0", "--ps", "0",
                                           "--sndwnd", "1024", "--rcvwnd", "1024", "--key", "bench", "--quiet"};
  std::vector<std::string> server = {"kcptun-server", "-l", "127.0.0.1:" + std::to_string(server_udp), "-t",
                                     "127.0.0.1:" + std::to_string(target)};
  std::vector<std::string> client = {"kcptun-client", "-l", "127.0.0.1:" + std::to_string(client_tcp), "-r",
                                     "127.0.0.1:" + std::to_string(relay.for_a())};
  server.insert(server.end(), common.begin(), common.end());
  client.insert(client.end(), common.begin(), common.end());
  // kcptun's threads take the core of the thread that starts it: the client is A's, the server
  // B's, and so is this thread from here on (it reads as B's application).
  placement.pin(0, Placement::kA);
  const pid_t client_pid = spawn(client);
  const Placement::Here here(placement, Placement::kB);
  const pid_t server_pid = spawn(server);
  int out = -1, in = -1;
  const auto connect_end = Clock::now() + kConnectLimit;
  while (out < 0 && Clock::now() < connect_end) {
    out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in ca{};
    ca.sin_family = AF_INET;
    ca.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ca.sin_port = htons(client_tcp);
    if (::connect(out, reinterpret_cast<sockaddr*>(&ca), sizeof ca) != 0) {
      ::close(out);
      out = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (out >= 0) {
    const std::uint8_t hello = 0;  // kcptun opens its stream to B on the first bytes
    ::send(out, &hello, 1, MSG_NOSIGNAL);
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) > 0) in = ::accept(listener, nullptr, nullptr);
  }
  std::uint8_t first = 1;
  if (in < 0 || !read_full(in, &first, 1, Clock::now() + std::chrono::seconds(10))) {
    std::fprintf(stderr, "kcptun did not connect\n");
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    ::close(listener);
    stop_process(client_pid);
    stop_process(server_pid);
    return result;
  }
  const int one = 1;
  setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  // The writer (A's application) puts the warm-up and the transfer in; this thread reads both.
  const std::size_t warm = total > 0 ? setting.warm_up : 0;
  std::atomic<bool> writing{true}, cut{false};
  std::thread writer([&] {
    placement.pin(0, Placement::kA);
    std::vector<std::uint8_t> message(kMessage, 0x5A);
    for (std::size_t sent = 0; sent < warm + total && !cut;) {
      pollfd p{out, POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n =
          ::send(out, message.data(), std::min(kMessage, warm + total - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN) break;
    }
    writing = false;
  });
  std::vector<std::uint8_t> buffer(1 << 16);
  std::uint64_t got = 0;
  StallClock stall;
  auto read_until = [&](std::uint64_t target, Clock::time_point until, StallClock* marks) {
    while (got < target && Clock::now() < until) {
      pollfd p{in, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(in, buffer.data(), std::min<std::uint64_t>(buffer.size(), target - got), 0);
      if (n <= 0) return;
      if (marks != nullptr) marks->mark();
      got += static_cast<std::uint64_t>(n);
    }
  };
  read_until(warm, Clock::now() + kThroughputLimit, nullptr);
  const std::uint64_t warmed = got;
  // The writer goes on: the pattern restarts within a few ms of the transfer's first datagram.
  if (total > 0) relay.restart_pattern(seed, PathRelay::kTransfer);
  const auto before = relay.a_to_b();
  auto cpu_now = [&] {
    return bench::own_cpu_ms() + bench::process_cpu_ms(client_pid) + bench::process_cpu_ms(server_pid);
  };
  const double cpu_before = cpu_now();
  const auto start = Clock::now();
  const auto deadline = start + kThroughputLimit;
  read_until(warm + total, deadline, &stall);
  cut = true;  // a transfer cut short: the writer stops too
  if (total > 0) {
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpu_ms = cpu_now() - cpu_before;
    result.bytes = got - warmed;
    result.capped = result.bytes < total;
    result.sent = minus(relay.a_to_b(), before);
    result.stall_ms = stall.longest_ms();
  }
  writer.join();
  // Drain what the writer still put in, so that the small messages start on a frame boundary.
  const auto drain_end = Clock::now() + std::chrono::seconds(20);
  std::uint64_t expected = got;
  if (result.capped) expected = warm + total;  // the writer may have stopped short: read what is there
  while (got < expected && Clock::now() < drain_end) {
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) {
      if (!writing) break;
      continue;
    }
    const ssize_t n = ::recv(in, buffer.data(), std::min<std::uint64_t>(buffer.size(), expected - got), 0);
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }

  std::vector<double> latencies;
  const int count = setting.small_messages ? kRate * kLatencySeconds : 0;
  std::thread reader([&] {
    std::uint8_t frame[kSmall];
    const auto end = Clock::now() + std::chrono::seconds(kLatencySeconds + 12);
    for (int i = 0; i < count && read_full(in, frame, kSmall, end); ++i) {
      std::uint64_t sent = 0;
      std::memcpy(&sent, frame, sizeof sent);
      latencies.push_back(static_cast<double>(now_ns() - sent) / 1e6);
    }
  });
  if (!result.capped && count > 0) {
    relay.restart_pattern(seed, PathRelay::kSmallMessages);  // the same losses for every library's small messages
    placement.pin(0, Placement::kA);  // this thread sends them as A's application
    std::vector<std::uint8_t> small(kSmall, 1);
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(1000000 / kRate);
      const std::uint64_t t = now_ns();
      std::memcpy(small.data(), &t, sizeof t);
      if (::send(out, small.data(), small.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(small.size())) break;
    }
  }
  ::shutdown(out, SHUT_WR);
  reader.join();
  latency_figures(latencies, &result);
  ::close(out);
  ::close(in);
  ::close(listener);
  stop_process(client_pid);
  stop_process(server_pid);
  return result;
}

// ---------------------------------------------------------------- table

double throughput(const Result& r) { return r.seconds > 0 ? static_cast<double>(r.bytes) / 1e6 / r.seconds : 0; }

// One library's repetitions as one row: the transfer of median throughput, the small messages of
// the last repetition (the only one that sends them), and every repetition's MB/s.
struct Row {
  Result median;
  std::vector<double> runs;
};

Row median_row(std::vector<Result> results) {
  Row row;
  for (const Result& r : results) row.runs.push_back(throughput(r));
  const Result last = results.back();
  std::sort(results.begin(), results.end(),
            [](const Result& x, const Result& y) { return throughput(x) < throughput(y); });
  row.median = results[results.size() / 2];
  row.median.p50_ms = last.p50_ms;
  row.median.p99_ms = last.p99_ms;
  row.median.late = last.late;
  return row;
}

void print(const char* path, const char* name, const Result& r, const std::vector<double>& runs = {}) {
  std::printf("%-10s %-14s", path, name);
  if (r.seconds > 0) {
    const double mbps = throughput(r);
    const double frags = static_cast<double>(r.bytes) / 1200;
    const double offered = static_cast<double>(r.sent.offered);
    std::printf(" %7.2f%s %6.2f %%  %5.2f", mbps, r.capped ? "*" : " ",
                offered > 0 ? 100.0 * static_cast<double>(r.sent.queue_dropped) / offered : 0.0,
                frags > 0 ? offered / frags : 0.0);
  } else {
    std::printf(" %8s %8s  %5s", "-", "-", "-");
  }
  if (r.timeouts >= 0) std::printf("  %4lld", r.timeouts);
  else std::printf("  %4s", "-");
  if (r.stall_ms >= 0) std::printf(" %7.0f", r.stall_ms);
  else std::printf(" %7s", "-");
  if (r.cpu_ms >= 0 && r.bytes > 0) std::printf(" %6.2f", r.cpu_ms / (static_cast<double>(r.bytes) / 1e6));
  else std::printf(" %6s", "-");
  std::printf("  %7.2f %7.2f", r.p50_ms, r.p99_ms);
  if (r.late > 0) std::printf("  (%zu late)", r.late);
  if (runs.size() > 1) {
    std::printf("  [");
    for (std::size_t i = 0; i < runs.size(); ++i) std::printf(i == 0 ? "%.1f" : " %.1f", runs[i]);
    std::printf("]");
  }
  std::printf("\n");
  std::fflush(stdout);
}

struct Path {
  const char* name;
  PathShape shape;
  std::size_t mib;
};

// Bursts: 2 % of the datagrams lost, in runs of five on average.
constexpr double kBurstLeave = 0.2;
constexpr double kBurstEnter = 0.02 * kBurstLeave / (1 - 0.02);

}  // namespace

int main(int argc, char** argv) {
  const Path paths[] = {
      {"loopback", {0, 0, 0, 64}, 64},
      {"10ms", {10, 0, 0, 64}, 64},
      {"10ms-1%", {10, 0.01, 0, 64}, 32},
      {"10ms-5%", {10, 0.05, 0, 64}, 16},
      {"10ms-10%", {10, 0.10, 0, 64}, 8},
      {"10ms-burst", {10, 0, 0, 64, kBurstEnter, kBurstLeave}, 32},
      {"50ms-1%", {50, 0.01, 0, 64}, 32},
      {"100ms", {100, 0, 0, 64}, 64},
      {"100ms-1%", {100, 0.01, 0, 64}, 32},
      {"2.5MB/s", {10, 0, 2.5e6, 64}, 16},
      {"12.5MB/s", {10, 0, 12.5e6, 64}, 32},
  };
  const struct {
    const char* name;
    CarrierKind kind;
  } carriers[] = {
      {"carrier", {SendControl::kPaced, true}},
      {"carrier-plain", {SendControl::kPaced, true, false}},
      {"carrier-prev", {SendControl::kPaced, false}},
      {"carrier-fixed", {SendControl::kFixed, false}},
  };
  constexpr unsigned kSeed = 42;
  std::vector<unsigned> latency_seeds = {1, 2, 3};
  unsigned first_seed = 0, last_seed = 0;
  const char* seeds = std::getenv("QVN_BENCH_SEEDS");
  const bool seeds_only = seeds != nullptr && std::sscanf(seeds, "%u-%u", &first_seed, &last_seed) == 2 &&
                          first_seed <= last_seed;
  if (seeds_only) {
    latency_seeds.clear();
    for (unsigned seed = first_seed; seed <= last_seed; ++seed) latency_seeds.push_back(seed);
  }
  std::vector<std::string> wanted(argv + 1, argv + argc);
  auto chosen = [&](const Path& p) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), p.name) != wanted.end();
  };
  // QVN_BENCH_LIBRARIES=carrier,KCP runs only those (default: all).
  const char* only = std::getenv("QVN_BENCH_LIBRARIES");
  auto library = [&](const std::string& name) {
    if (only == nullptr || *only == '\0') return true;
    const std::string list = std::string(",") + only + ",";
    return list.find("," + name + ",") != std::string::npos;
  };
  // QVN_BENCH_RUNS=N repetitions of each transfer (default 3, 1 to 15).
  int runs = 3;
  if (const char* text = std::getenv("QVN_BENCH_RUNS")) runs = std::clamp(std::atoi(text), 1, 15);
  // QVN_BENCH_WARMUP_MIB=N untimed MiB before each transfer (default 4, 0 to 64); 0 times the
  // connection's start-up too, as earlier figures did.
  std::size_t warm_mib = kWarmUpMiB;
  if (const char* text = std::getenv("QVN_BENCH_WARMUP_MIB"))
    warm_mib = static_cast<std::size_t>(std::clamp(std::atoi(text), 0, 64));
  // QVN_BENCH_TRACE=MS: the carrier sender's model on standard error every MS ms of a transfer
  // (100 when set to nothing or to what is not a number of milliseconds, which is refused).
  std::chrono::milliseconds trace_every{0};
  if (std::getenv("QVN_BENCH_TRACE") != nullptr)
    trace_every = qvn::env_milliseconds("QVN_BENCH_TRACE", std::chrono::milliseconds(100), 1);
  const Placement placement;
  using Run = std::function<Result(const PathShape&, std::size_t, unsigned, const Setting&)>;
  std::vector<std::pair<std::string, Run>> libraries;
  for (const auto& c : carriers)
    if (library(c.name))
      libraries.emplace_back(c.name, [kind = c.kind](const PathShape& shape, std::size_t total, unsigned seed,
                                                     const Setting& setting) {
        return run_carrier(kind, shape, total, seed, setting);
      });
  if (library("ENet")) libraries.emplace_back("ENet", run_enet);
  if (library("KCP")) libraries.emplace_back("KCP", run_kcp);
  if (enet_initialize() != 0) return 1;
  std::printf("Paths: one-way delay, random loss each way (burst: 2 %% in runs of 5 on average, each way),\n"
              "bottleneck rate with a 64-datagram tail-drop queue. MB = 10^6 bytes; * = cut at %lld s (what\n"
              "arrived by then); drop = datagrams dropped at the queue; dg/frag = datagrams sent A->B per\n"
              "1200 bytes delivered; t/o = the carrier's whole-flight timeouts; stall = the longest time B\n"
              "received nothing (ms); cpu/MB = ms of CPU (both sides and the relay) per MB delivered;\n"
              "1 KiB messages at %d/s, p50/p99 in ms. carrier: private (sealed);\n"
              "carrier-plain: the same in plaintext; carrier-prev: the paced sender without the capability\n"
              "block (the previous carrier); carrier-fixed: the first carrier's sender.\n"
              "Each transfer follows an untimed warm-up of %zu MiB on its connection; the libraries take turns,\n"
              "%d repetitions (each starting with the next library); the row is the repetition of median\n"
              "MB/s (every one's in brackets), the small messages those of the last.\nThreads: %s.\n",
              static_cast<long long>(kThroughputLimit.count()), kRate, warm_mib, runs,
              placement.describe().c_str());
  std::printf("%-10s %-14s %8s %8s  %5s  %4s %7s %6s  %7s %7s\n", "path", "library", "MB/s", "drop", "dg/fr", "t/o",
              "stall", "cpu/MB", "p50", "p99");
  for (const Path& p : paths) {
    if (!chosen(p) || seeds_only) continue;
    const std::size_t total = p.mib << 20;
    std::vector<std::vector<Result>> results(libraries.size());
    for (int r = 0; r < runs; ++r) {
      const Setting setting{&placement, r == runs - 1, warm_mib << 20, trace_every};
      for (std::size_t k = 0; k < libraries.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(r)) % libraries.size();
        results[i].push_back(libraries[i].second(p.shape, total, kSeed, setting));
      }
    }
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      const Row row = median_row(results[i]);
      print(p.name, libraries[i].first.c_str(), row.median, row.runs);
    }
  }
  const Setting small_alone{&placement, true, warm_mib << 20, trace_every};
  bool header = false;
  for (const Path& p : paths) {
    if (!chosen(p) || p.shape.delay_ms != 10 || p.shape.rate > 0 || (p.shape.loss == 0 && p.shape.burst_enter == 0))
      continue;
    if (!header) {
      std::printf("\nSmall messages alone over other loss patterns (relay seeds %u to %u):\n", latency_seeds.front(),
                  latency_seeds.back());
      header = true;
    }
    for (unsigned seed : latency_seeds) {
      const std::string name = std::string(p.name) + "/" + std::to_string(seed);
      if (library("carrier"))
        print(name.c_str(), "carrier", run_carrier(carriers[0].kind, p.shape, 0, seed, small_alone));
      if (library("KCP")) print(name.c_str(), "KCP", run_kcp(p.shape, 0, seed, small_alone));
    }
  }
  enet_deinitialize();
  return 0;
}
