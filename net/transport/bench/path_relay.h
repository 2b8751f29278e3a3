// A UDP relay that looks like an Internet path: a fixed one-way delay, random loss or bursts of
// loss (two states: a good one that loses nothing, a bad one that loses everything), and
// optionally a bottleneck (a link of fixed rate behind a tail-drop queue of so many datagrams),
// the same in both directions. It counts per direction what was offered, lost at random and
// dropped at the queue, so that every library measured through it sees the same path. Each
// direction draws its losses from its own generator, and restart_pattern() starts both over, so
// that the n-th datagram of a phase meets the same fate whichever library sends it.
#pragma once

#include "common/testing/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace bench {

struct PathShape {
  double delay_ms = 0;     // one way
  double loss = 0;         // share of datagrams lost at random, each direction
  double rate = 0;         // bottleneck in bytes (UDP payload) per second; 0: none
  std::size_t queue = 64;  // datagrams the bottleneck's queue holds
  // Bursts, each direction on its own: a datagram in the good state turns it bad with chance
  // `burst_enter` (0: never), one in the bad state turns it good with chance `burst_leave`.
  // The bad state's share is enter / (enter + leave), its runs last 1 / leave datagrams.
  double burst_enter = 0, burst_leave = 0.2;
};

// Room for a burst of datagrams in each direction's socket buffers.
inline void widen_buffers(int fd) {
  const int size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

class PathRelay {
 public:
  struct Counts {
    std::uint64_t offered = 0, lost = 0, queue_dropped = 0;
  };

  // Side A sends to for_a(), side B to for_b(). A port of 0 is learned from the first datagram
  // that side sends (for peers that pick their own port).
  PathRelay(std::uint16_t a_port, std::uint16_t b_port, PathShape shape, unsigned seed = 42)
      : shape_(shape) {
    seed_directions(seed, 0);
    dirs_[0].to_port = b_port;  // what A sends goes to B
    dirs_[1].to_port = a_port;
    dirs_[0].fd_in = socket_a_.fd();
    dirs_[1].fd_in = socket_b_.fd();
    port_a_ = socket_a_.port();
    port_b_ = socket_b_.port();
    widen_buffers(socket_a_.fd());
    widen_buffers(socket_b_.fd());
    dirs_[0].fd_out = dirs_[1].fd_in;
    dirs_[1].fd_out = dirs_[0].fd_in;
    thread_ = std::thread([this] { run(); });
  }
  ~PathRelay() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t for_a() const { return port_a_; }
  std::uint16_t for_b() const { return port_b_; }
  Counts a_to_b() const { return dirs_[0].counts(); }
  Counts b_to_a() const { return dirs_[1].counts(); }

  // From the next datagram on, each direction's losses (and burst state) start over from `seed`
  // and `phase` (the transfer, the small messages): a phase that starts here sees the same
  // pattern for every library. Returns once the relay's thread has taken it (within its 5 ms poll).
  enum Phase : unsigned { kTransfer = 2, kSmallMessages = 1 };
  void restart_pattern(unsigned seed, Phase phase) {
    const unsigned before = restarts_done_.load();
    restart_seed_ = seed;
    restart_phase_ = phase;
    restart_wanted_ = true;
    while (restarts_done_.load() == before && !stop_) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Item {
    double due;  // s on the relay's clock
    std::vector<std::uint8_t> bytes;
  };
  struct Direction {
    int fd_in = -1, fd_out = -1;
    std::atomic<std::uint16_t> to_port{0};
    std::deque<double> departures;  // of the datagrams still queued at the bottleneck
    double link_free = 0;
    bool bad = false;  // burst state
    std::mt19937_64 rng;
    std::deque<Item> wire;  // in due order: the delay is fixed and the link is FIFO
    std::atomic<std::uint64_t> offered{0}, lost{0}, dropped{0};
    Counts counts() const { return {offered.load(), lost.load(), dropped.load()}; }
  };

  void seed_directions(unsigned seed, unsigned phase) {
    for (unsigned i = 0; i < 2; ++i) {
      std::seed_seq sequence{seed, i, phase};
      dirs_[i].rng.seed(sequence);
      dirs_[i].bad = false;
    }
  }

  double now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  void take(Direction& d, std::vector<std::uint8_t> bytes, double t) {
    ++d.offered;
    if (shape_.burst_enter > 0) d.bad = uniform_(d.rng) < (d.bad ? 1 - shape_.burst_leave : shape_.burst_enter);
    if (d.bad || (shape_.loss > 0 && uniform_(d.rng) < shape_.loss)) {
      ++d.lost;
      return;
    }
    double leaves = t;
    if (shape_.rate > 0) {
      while (!d.departures.empty() && d.departures.front() <= t) d.departures.pop_front();
      if (d.departures.size() >= shape_.queue) {
        ++d.dropped;
        return;
      }
      leaves = std::max(t, d.link_free) + static_cast<double>(bytes.size()) / shape_.rate;
      d.link_free = leaves;
      d.departures.push_back(leaves);
    }
    d.wire.push_back({leaves + shape_.delay_ms / 1000, std::move(bytes)});
  }

  void run() {
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
      double t = now();
      double wait = 0.005;
      for (Direction& d : dirs_)
        if (!d.wire.empty()) wait = std::min(wait, std::max(0.0, d.wire.front().due - t));
      pollfd fds[2] = {{dirs_[0].fd_in, POLLIN, 0}, {dirs_[1].fd_in, POLLIN, 0}};
      const timespec timeout{0, static_cast<long>(wait * 1e9)};
      ::ppoll(fds, 2, &timeout, nullptr);
      if (restart_wanted_.exchange(false)) {
        seed_directions(restart_seed_, restart_phase_);
        ++restarts_done_;
      }
      t = now();
      for (int side = 0; side < 2; ++side) {
        Direction& d = dirs_[side];
        for (int reads = 0; reads < 4096; ++reads) {
          sockaddr_in from{};
          socklen_t length = sizeof from;
          const ssize_t n = ::recvfrom(d.fd_in, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &length);
          if (n < 0) break;
          Direction& back = dirs_[1 - side];
          if (back.to_port == 0) back.to_port = ntohs(from.sin_port);  // learned
          take(d, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n), t);
        }
      }
      t = now();
      for (Direction& d : dirs_) {
        while (!d.wire.empty() && d.wire.front().due <= t) {
          if (d.to_port != 0) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(d.to_port);
            ::sendto(d.fd_out, d.wire.front().bytes.data(), d.wire.front().bytes.size(), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to);
          }
          d.wire.pop_front();
        }
      }
    }
  }

  PathShape shape_;
  std::uniform_real_distribution<double> uniform_{0, 1};
  Clock::time_point start_ = Clock::now();
  Direction dirs_[2];
  qvn::test::LoopbackUdp socket_a_, socket_b_;  // what side A and side B send to
  std::uint16_t port_a_ = 0, port_b_ = 0;
  std::atomic<bool> restart_wanted_{false};
  std::atomic<unsigned> restart_seed_{0}, restart_phase_{0}, restarts_done_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench
