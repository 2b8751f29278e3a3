// Benchmark: the carrier against ENet over the same lossy loopback path.
//
// Both libraries send through one relay thread that drops each datagram (either direction) with
// the given probability, so they see the same path in the same run. Figures per loss rate:
//   throughput: 64 MiB in 64 KiB reliable messages from one side to the other;
//   latency: 1 KiB reliable messages at a steady 500 per second for 4 s, p50 and p99 of the
//   time from send() to delivery.
// Usage: transport_bench [MiB [LOSS_PERCENT...]] (default 64 MiB at 0, 1 and 5 %).
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "net/transport/udp_carrier.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvn::net::Carrier;
using qvn::net::CarrierSink;
using qvn::net::CloseReason;

constexpr std::size_t kMessage = 64 * 1024;
constexpr std::size_t kSmall = 1024;
constexpr int kRate = 500;       // small messages per second
constexpr int kLatencySeconds = 4;
constexpr auto kRunLimit = std::chrono::seconds(120);

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

int udp_socket(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  const int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  *port = ntohs(a.sin_port);
  return fd;
}

// Two sockets: what arrives on one from its side goes out of the other to the other side,
// unless the dice drop it.
class LossyRelay {
 public:
  LossyRelay(std::uint16_t a_port, std::uint16_t b_port, double loss) : a_(a_port), b_(b_port), loss_(loss) {
    fd_a_ = udp_socket(&port_a_);
    fd_b_ = udp_socket(&port_b_);
    thread_ = std::thread([this] { run(); });
  }
  ~LossyRelay() {
    stop_ = true;
    thread_.join();
    ::close(fd_a_);
    ::close(fd_b_);
  }
  std::uint16_t for_a() const { return port_a_; }  // where A sends
  std::uint16_t for_b() const { return port_b_; }

 private:
  void run() {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
      pollfd fds[2] = {{fd_a_, POLLIN, 0}, {fd_b_, POLLIN, 0}};
      if (::poll(fds, 2, 5) <= 0) continue;
      for (int side = 0; side < 2; ++side) {
        if (!(fds[side].revents & POLLIN)) continue;
        for (;;) {
          const ssize_t n = ::recv(side == 0 ? fd_a_ : fd_b_, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (n < 0) break;
          if (u(rng) < loss_) continue;
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          to.sin_port = htons(side == 0 ? b_ : a_);
          ::sendto(side == 0 ? fd_b_ : fd_a_, buffer.data(), static_cast<std::size_t>(n), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
      }
    }
  }
  std::uint16_t a_, b_;
  double loss_;
  int fd_a_ = -1, fd_b_ = -1;
  std::uint16_t port_a_ = 0, port_b_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Result {
  double seconds = -1;  // -1: did not finish
  double p50_ms = -1, p99_ms = -1;
};

void latency_figures(std::vector<double>& samples, Result* r) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  r->p50_ms = samples[samples.size() / 2];
  r->p99_ms = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// ---------------------------------------------------------------- the carrier

class BenchSink : public CarrierSink {
 public:
  void on_connected(int) override { connected = true; }
  void on_message(int, const std::uint8_t* data, std::size_t size) override {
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
};

Result run_carrier(double loss, std::size_t total) {
  Result result;
  BenchSink sa, sb;
  auto a = qvn::net::make_udp_carrier({}, &sa);
  auto b = qvn::net::make_udp_carrier({}, &sb);
  LossyRelay relay(a->local_port(), b->local_port(), loss);
  const int ia = a->connect({htonl(INADDR_LOOPBACK), htons(relay.for_a())}, 1);
  const int ib = b->connect({htonl(INADDR_LOOPBACK), htons(relay.for_b())}, 1);
  (void)ib;
  const auto deadline = Clock::now() + kRunLimit;
  while (!(sa.connected && sb.connected) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<std::uint8_t> message(kMessage, 0x5A);
  const auto start = Clock::now();
  for (std::size_t sent = 0; sent < total && !sa.closed && Clock::now() < deadline; sent += kMessage) {
    while (a->queued_bytes(ia) > (8u << 20) && !sa.closed && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    a->send(ia, message.data(), message.size());
  }
  while (sb.bytes < total && !sb.closed && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (sb.bytes >= total) result.seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // Steady small messages.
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

struct EnetSide {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  std::uint64_t bytes = 0;
  std::vector<double> latencies;
  bool connected = false;
};

void enet_pump(EnetSide& s, int wait_ms) {
  ENetEvent event;
  int rc = enet_host_service(s.host, &event, static_cast<enet_uint32>(wait_ms));
  while (rc > 0) {
    if (event.type == ENET_EVENT_TYPE_CONNECT) {
      s.connected = true;
      s.peer = event.peer;
    } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      if (event.packet->dataLength == kSmall) {
        std::uint64_t sent = 0;
        std::memcpy(&sent, event.packet->data, sizeof sent);
        s.latencies.push_back(static_cast<double>(now_ns() - sent) / 1e6);
      }
      s.bytes += event.packet->dataLength;
      enet_packet_destroy(event.packet);
    }
    rc = enet_host_check_events(s.host, &event);
  }
}

Result run_enet(double loss, std::size_t total) {
  Result result;
  std::uint16_t pa = 0, pb = 0;
  // Reserve two ports, then give them to ENet.
  {
    const int fa = udp_socket(&pa), fb = udp_socket(&pb);
    ::close(fa);
    ::close(fb);
  }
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
  LossyRelay relay(pa, pb, loss);
  ENetAddress to{};
  enet_address_set_host_ip(&to, "127.0.0.1");
  to.port = relay.for_a();
  a.peer = enet_host_connect(a.host, &to, 1, 0);
  // Generous time-outs: a lossy path must not end the run.
  enet_peer_timeout(a.peer, 0, 60000, 120000);

  std::atomic<bool> stop{false};
  std::mutex b_mutex;
  std::thread receiver([&] {
    while (!stop) {
      std::lock_guard lock(b_mutex);
      enet_pump(b, 1);
    }
  });
  const auto deadline = Clock::now() + kRunLimit;
  while (!a.connected && Clock::now() < deadline) enet_pump(a, 1);
  std::vector<std::uint8_t> message(kMessage, 0x5A);
  const auto start = Clock::now();
  auto b_bytes = [&] {
    std::lock_guard lock(b_mutex);
    return b.bytes;
  };
  std::size_t sent = 0;
  while (b_bytes() < total && Clock::now() < deadline) {
    // Keep about as much queued as the carrier run does.
    while (sent < total && sent - std::min<std::size_t>(sent, b_bytes()) < (8u << 20)) {
      enet_peer_send(a.peer, 0, enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
      sent += kMessage;
    }
    enet_pump(a, 1);
  }
  if (b_bytes() >= total) result.seconds = std::chrono::duration<double>(Clock::now() - start).count();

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
    {
      std::lock_guard lock(b_mutex);
      if (b.latencies.size() >= static_cast<std::size_t>(count)) break;
    }
    enet_pump(a, 1);
  }
  stop = true;
  receiver.join();
  latency_figures(b.latencies, &result);
  enet_host_destroy(a.host);
  enet_host_destroy(b.host);
  return result;
}

void print(const char* name, double loss, std::size_t total, const Result& r) {
  if (r.seconds > 0)
    std::printf("%-8s %4.0f %%  %8.2f s  %8.1f MB/s", name, loss * 100, r.seconds,
                static_cast<double>(total) / (1 << 20) / r.seconds);
  else
    std::printf("%-8s %4.0f %%  did not finish in %lld s", name, loss * 100, static_cast<long long>(kRunLimit.count()));
  std::printf("   1 KiB at %d/s: p50 %7.2f ms  p99 %7.2f ms\n", kRate, r.p50_ms, r.p99_ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::size_t total = (mib > 0 ? mib : 64) << 20;
  if (enet_initialize() != 0) return 1;
  std::printf("%zu MiB in %zu KiB messages over a lossy loopback relay (MB = 2^20 bytes)\n", total >> 20,
              kMessage / 1024);
  std::vector<double> losses;
  for (int i = 2; i < argc; ++i) losses.push_back(std::strtod(argv[i], nullptr) / 100);
  if (losses.empty()) losses = {0.0, 0.01, 0.05};
  for (double loss : losses) {
    print("carrier", loss, total, run_carrier(loss, total));
    print("ENet", loss, total, run_enet(loss, total));
  }
  enet_deinitialize();
  return 0;
}
