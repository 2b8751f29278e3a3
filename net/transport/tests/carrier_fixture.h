// Test helpers: a recording sink with bounded waits, loopback addresses, a raw UDP socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/testing/udp.h"
#include "net/transport/net.h"

namespace qvn::net::test {

inline std::uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// Polls `done` until it holds or `ms` pass (for carrier state no sink call announces).
inline bool eventually(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class RecordingSink : public CarrierSink {
 public:
  struct Closed {
    int id;
    CloseReason reason;
  };
  void on_connected(int id) override {
    std::lock_guard lock(mutex_);
    connected.push_back(id);
    changed_.notify_all();
  }
  void on_message(int id, const std::uint8_t* data, std::size_t size) override {
    std::lock_guard lock(mutex_);
    messages[id].emplace_back(data, data + size);
    changed_.notify_all();
  }
  void on_closed(int id, CloseReason reason) override {
    std::lock_guard lock(mutex_);
    closed.push_back({id, reason});
    changed_.notify_all();
  }
  void on_side(int id, const std::uint8_t* data, std::size_t size) override {
    std::lock_guard lock(mutex_);
    sides[id].emplace_back(data, data + size);
    changed_.notify_all();
  }
  // Waits up to `ms` for `done` (called under the sink's lock) to hold.
  bool wait(const std::function<bool()>& done, int ms = 10000) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), done);
  }
  bool wait_connected(int id, int ms = 10000) {
    return wait([&] { return std::find(connected.begin(), connected.end(), id) != connected.end(); }, ms);
  }
  bool wait_closed(int id, CloseReason* reason, int ms = 10000) {
    return wait([&] {
      for (const Closed& c : closed)
        if (c.id == id) {
          *reason = c.reason;
          return true;
        }
      return false;
    }, ms);
  }
  // Runs `f` under the sink's lock and returns its answer: how to look at the fields below while
  // a carrier lives.
  template <class F>
  auto read(F f) {
    std::lock_guard lock(mutex_);
    return f();
  }
  std::size_t message_count(int id) {
    std::lock_guard lock(mutex_);
    return messages[id].size();
  }

  // Read under wait() or after the carrier is gone.
  std::vector<int> connected;
  std::map<int, std::vector<std::vector<std::uint8_t>>> messages;
  std::vector<Closed> closed;
  std::map<int, std::vector<std::vector<std::uint8_t>>> sides;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// A UDP socket on 127.0.0.1 at any port, with its port in network byte order as the carrier's
// own functions take it.
class RawSocket {
 public:
  std::uint16_t port() const { return htons(socket_.port()); }  // network byte order
  int fd() const { return socket_.fd(); }
  void send_to(std::uint16_t port, const void* data, std::size_t size) const {
    (void)socket_.send_to(ntohs(port), data, size);
  }
  // One datagram within `ms`, or an empty vector.
  std::vector<std::uint8_t> receive(int ms, std::uint16_t* from_port = nullptr) const {
    std::uint16_t from = 0;
    std::vector<std::uint8_t> got = socket_.receive(ms, &from);
    if (from_port && from) *from_port = htons(from);
    return got;
  }

 private:
  qvn::test::LoopbackUdp socket_;
};

}  // namespace qvn::net::test
