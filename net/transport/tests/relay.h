// A UDP relay for tests: forwards between two sides through two sockets on loopback, holding
// some datagrams back for 1 to 13 ms (so they arrive out of order) and sending some twice. An
// attacker in the middle can be written as its tamper function, which sees every datagram first.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "net/transport/tests/carrier_fixture.h"

namespace qvn::net::test {

// Forwards between two carriers through two sockets, holding some datagrams back (reordering)
// and sending some twice.
class Relay {
 public:
  // Called on the relay's thread with each datagram (`to_b`: it goes from A to B) before it is
  // forwarded; it may change the bytes, and false drops the datagram.
  using Tamper = std::function<bool(bool to_b, std::vector<std::uint8_t>& bytes)>;
  Relay(std::uint16_t a_port, std::uint16_t b_port, double hold, double dup, Tamper tamper = {})
      : a_port_(a_port), b_port_(b_port), hold_(hold), dup_(dup), tamper_(std::move(tamper)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port_for_a() const { return for_a_.port(); }
  std::uint16_t port_for_b() const { return for_b_.port(); }
  int held() const { return held_count_; }
  int doubled() const { return dup_count_; }
  // Sends `bytes` on as if A (to_b) or B had sent them: from the relay's socket for that side.
  void inject(bool to_b, const std::vector<std::uint8_t>& bytes) { forward(to_b, bytes); }
  // From now on A's datagrams reach B from another port (A's router changed its mapping), and
  // only that port is read for B's.
  void move_b_side() { moved_ = true; }

 private:
  struct Held {
    std::chrono::steady_clock::time_point at;
    bool to_b;
    std::vector<std::uint8_t> bytes;
  };
  const RawSocket& b_side() const { return moved_ ? for_b_moved_ : for_b_; }
  void forward(bool to_b, const std::vector<std::uint8_t>& bytes) {
    if (to_b) b_side().send_to(b_port_, bytes.data(), bytes.size());
    else for_a_.send_to(a_port_, bytes.data(), bytes.size());
  }
  void run() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Held> held;
    while (!stop_) {
      pollfd fds[2] = {{for_a_.fd(), POLLIN, 0}, {b_side().fd(), POLLIN, 0}};
      ::poll(fds, 2, 1);
      for (int side = 0; side < 2; ++side) {
        if (!(fds[side].revents & POLLIN)) continue;
        const bool to_b = side == 0;
        auto bytes = (to_b ? for_a_ : b_side()).receive(0);
        if (bytes.empty()) continue;
        if (tamper_ && !tamper_(to_b, bytes)) continue;
        if (u(rng) < dup_) {
          forward(to_b, bytes);
          ++dup_count_;
        }
        if (u(rng) < hold_) {
          const auto delay = std::chrono::milliseconds(1 + static_cast<int>(u(rng) * 12));
          held.push_back({std::chrono::steady_clock::now() + delay, to_b, std::move(bytes)});
          ++held_count_;
        } else {
          forward(to_b, bytes);
        }
      }
      const auto now = std::chrono::steady_clock::now();
      for (auto it = held.begin(); it != held.end();) {
        if (it->at > now) {
          ++it;
          continue;
        }
        forward(it->to_b, it->bytes);
        it = held.erase(it);
      }
    }
  }
  RawSocket for_a_, for_b_, for_b_moved_;
  std::atomic<bool> moved_{false};
  std::uint16_t a_port_, b_port_;
  double hold_, dup_;
  Tamper tamper_;
  std::atomic<bool> stop_{false};
  std::atomic<int> held_count_{0}, dup_count_{0};
  std::thread thread_;
};

}  // namespace qvn::net::test
