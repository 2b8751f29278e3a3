// A carrier in a process of its own for the two-process tests: connects to 127.0.0.1:PEER on
// CHANNEL from PORT, sends every message it receives back, and writes "connected" and
// "closed REASON" lines on standard output. Ends when the connection closes or on SIGTERM.
// Usage: transport_echo_peer PORT PEER CHANNEL [DROP_EVERY [LOSS_PERCENT]]
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "net/transport/udp_carrier.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

class EchoSink : public qvn::net::CarrierSink {
 public:
  qvn::net::Carrier* carrier = nullptr;
  void on_connected(int) override {
    std::printf("connected\n");
    std::fflush(stdout);
  }
  void on_message(int id, const std::uint8_t* data, std::size_t size) override { carrier->send(id, data, size); }
  void on_closed(int, qvn::net::CloseReason reason) override {
    std::printf("closed %s\n", qvn::net::close_reason_text(reason));
    std::fflush(stdout);
    std::lock_guard lock(mutex);
    closed = true;
    done.notify_all();
  }
  void on_side(int id, const std::uint8_t* data, std::size_t size) override { carrier->send_side(id, data, size); }
  std::mutex mutex;
  std::condition_variable done;
  bool closed = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: transport_echo_peer PORT PEER CHANNEL [DROP_EVERY [LOSS_PERCENT]]\n");
    return 2;
  }
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  qvn::net::UdpCarrierOptions options;
  options.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  if (argc > 4) options.drop_every = static_cast<std::uint32_t>(std::atoi(argv[4]));
  if (argc > 5) {
    auto rng = std::make_shared<std::mt19937>(std::random_device{}());
    const double share = std::atof(argv[5]) / 100;
    options.drop = [rng, share](std::size_t) { return std::uniform_real_distribution<double>(0, 1)(*rng) < share; };
  }
  EchoSink sink;
  auto carrier = qvn::net::make_udp_carrier(std::move(options), &sink);
  if (!carrier) {
    std::fprintf(stderr, "transport_echo_peer: cannot open UDP port %s\n", argv[1]);
    return 1;
  }
  sink.carrier = carrier.get();
  carrier->connect({htonl(INADDR_LOOPBACK), htons(static_cast<std::uint16_t>(std::atoi(argv[2])))},
                   static_cast<std::uint16_t>(std::atoi(argv[3])));
  std::unique_lock lock(sink.mutex);
  while (!sink.closed && !g_stop) sink.done.wait_for(lock, std::chrono::milliseconds(20));
  return 0;
}
