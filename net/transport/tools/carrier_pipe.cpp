// vantorell-carrier-pipe: standard input to a peer and the peer's bytes to standard output, over
// the UDP carrier. Both sides run the same command with each other's address.
//
// On the connection each message starts with one kind byte: 'D' data, 'E' end of input, 'F' this
// side is finished (its input acknowledged and the peer's end seen).
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/stun.h"
#include "net/transport/udp_carrier.h"

namespace {

using qvn::net::CloseReason;

constexpr const char* kUsage =
    "usage: vantorell-carrier-pipe --port LOCAL --peer HOST:PORT [--drop-every N] [--loss PERCENT]\n"
    "                              [--chunk BYTES] [--stats] [--no-capabilities] [--stun HOST[:PORT]]\n"
    "                              [--relay HOST[:PORT] --relay-user NAME [--relay-private]]\n";
constexpr const char* kHelp =
    "Copies standard input to a peer over the Vantorell UDP carrier and what the peer sends to\n"
    "standard output. Both sides run the same command with each other's address; there is no\n"
    "server side. A side ends once the peer has acknowledged all of its input and has reached the\n"
    "end of its own.\n"
    "\n"
    "  --port LOCAL        local UDP port (0: any)\n"
    "  --peer HOST:PORT    the other side (an IPv4 host name or address)\n"
    "  --drop-every N      test aid: every N-th outgoing datagram is not sent\n"
    "  --loss PERCENT      test aid: each outgoing datagram is not sent with this probability\n"
    "  --chunk BYTES       message size read from standard input (default 65536, at most 4194304);\n"
    "                      input that pauses for 100 ms sends what it has at once\n"
    "  --stats             print the transfer's and the connection's statistics at the end\n"
    "  --no-capabilities   test aid: send no capability block, as a carrier of earlier versions\n"
    "  --stun HOST[:PORT]  first learn this side's public endpoint from a STUN server (port 3478\n"
    "                      when none) and print it, for the peer's --peer\n"
    "  --relay HOST[:PORT] go through this TURN relay (port 3478 when none): print the relayed\n"
    "                      address, which the peer gives as its --peer, and connect to --peer (the\n"
    "                      peer's public endpoint: its --stun line) through it\n"
    "  --relay-user NAME   the relay's user. The password comes from $QVN_RELAY_PASSWORD, or with\n"
    "                      $QVN_RELAY_SECRET set the user is \"EXPIRY:NAME\" and the password is made\n"
    "                      from that shared secret (coturn's use-auth-secret); never from the\n"
    "                      command line, where other users of the machine could read it\n"
    "  --relay-private     accept a relayed address in a private range (a relay on the LAN)\n"
    "\n"
    "Exit status: 0 when the transfer completed, 1 when the connection closed or timed out first\n"
    "(the reason on standard error) or the input or output failed, 2 for a bad command line.\n";

constexpr std::uint16_t kChannel = 1;
volatile std::sig_atomic_t g_interrupted = 0;  // SIGINT or SIGTERM: close the connection and leave
constexpr std::size_t kMaxChunk = 4194304;
constexpr std::size_t kSendAhead = 16u << 20;   // bytes queued on the connection at most
constexpr std::size_t kOutputAhead = 32u << 20;  // received bytes waiting for standard output

struct Args {
  long port = -1;
  std::string peer;
  unsigned long drop_every = 0;
  double loss = 0;
  std::size_t chunk = 65536;
  bool stats = false;
  bool no_capabilities = false;
  std::string stun;
  std::string relay;
  std::string relay_user;
  bool relay_private = false;
};

bool parse_number(const char* text, double low, double high, double* out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high)) return false;
  *out = v;
  return true;
}

bool parse_whole(const char* text, unsigned long long high, unsigned long long* out) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > high) return false;
  *out = v;
  return true;
}

// Reads the arguments into `a`, or says what is wrong with them.
qvn::Status parse_args(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--stats" || opt == "--relay-private" || opt == "--no-capabilities") {
      (opt == "--stats" ? a->stats : opt == "--relay-private" ? a->relay_private : a->no_capabilities) = true;
      continue;
    }
    if (opt != "--port" && opt != "--peer" && opt != "--drop-every" && opt != "--loss" && opt != "--chunk" &&
        opt != "--stun" && opt != "--relay" && opt != "--relay-user")
      return qvn::Failure{"unknown option " + opt};
    if (i + 1 >= argc) return qvn::Failure{opt + " needs a value"};
    const char* value = argv[++i];
    unsigned long long whole = 0;
    if (opt == "--port") {
      if (!parse_whole(value, 65535, &whole)) return qvn::Failure{"--port wants a port from 0 to 65535"};
      a->port = static_cast<long>(whole);
    } else if (opt == "--peer") {
      a->peer = value;
    } else if (opt == "--stun") {
      a->stun = value;
    } else if (opt == "--relay") {
      a->relay = value;
    } else if (opt == "--relay-user") {
      a->relay_user = value;
    } else if (opt == "--drop-every") {
      if (!parse_whole(value, 0xFFFFFFFFull, &whole)) return qvn::Failure{"--drop-every wants a whole number"};
      a->drop_every = static_cast<unsigned long>(whole);
    } else if (opt == "--loss") {
      if (!parse_number(value, 0, 100, &a->loss)) return qvn::Failure{"--loss wants a percentage from 0 to 100"};
    } else if (opt == "--chunk") {
      if (!parse_whole(value, kMaxChunk, &whole) || whole == 0) return qvn::Failure{"--chunk wants 1 to 4194304 bytes"};
      a->chunk = static_cast<std::size_t>(whole);
    }
  }
  if (a->port < 0) return qvn::Failure{"--port is missing"};
  if (a->peer.empty()) return qvn::Failure{"--peer is missing"};
  if (!a->relay.empty() && a->relay_user.empty()) return qvn::Failure{"--relay needs --relay-user"};
  return {};
}

// HOST:PORT to an IPv4 endpoint in network byte order.
qvn::Result<qvn::net::PeerAddr> resolve_peer(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  unsigned long long port = 0;
  if (colon == std::string::npos || colon == 0 || !parse_whole(text.c_str() + colon + 1, 65535, &port) || port == 0)
    return qvn::Failure{"--peer wants HOST:PORT with a port from 1 to 65535"};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string host = text.substr(0, colon);
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) return qvn::Failure{"cannot resolve " + host + ": " + gai_strerror(rc)};
  qvn::net::PeerAddr out;
  out.ip = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  out.port = htons(static_cast<std::uint16_t>(port));
  freeaddrinfo(found);
  return out;
}

// Receives on the carrier's worker and hands data to the writer thread.
class PipeSink : public qvn::net::CarrierSink {
 public:
  void on_connected(int) override {}
  void on_message(int, const std::uint8_t* data, std::size_t size) override {
    std::unique_lock lock(mutex_);
    if (size == 0) return;
    if (data[0] == 'D') {
      // Holding the worker here keeps memory bounded when standard output is slow.
      room_.wait(lock, [&] { return pending_bytes_ < kOutputAhead || write_failed_; });
      pending_.emplace_back(data + 1, data + size);
      pending_bytes_ += size - 1;
      received_ += size - 1;
    } else if (data[0] == 'E') {
      peer_end_ = true;
    } else if (data[0] == 'F') {
      peer_finished_ = true;
    }
    changed_.notify_all();
  }
  void on_closed(int, CloseReason reason) override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    reason_ = reason;
    changed_.notify_all();
  }
  void on_side(int, const std::uint8_t*, std::size_t) override {}

  // Writes received data to standard output until told to stop with nothing left.
  void write_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !pending_.empty() || stop_writer_; });
      if (pending_.empty()) return;
      std::vector<std::uint8_t> piece = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      bool ok = true;
      for (std::size_t done = 0; done < piece.size() && ok;) {
        const ssize_t n = ::write(STDOUT_FILENO, piece.data() + done, piece.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) ok = false;
      }
      lock.lock();
      pending_bytes_ -= piece.size();
      if (!ok) write_failed_ = true;
      room_.notify_all();
      changed_.notify_all();
    }
  }
  void stop_writer() {
    std::lock_guard lock(mutex_);
    stop_writer_ = true;
    changed_.notify_all();
  }
  // Waits up to `ms` for `done`, checked under the sink's lock.
  template <typename F>
  bool wait(F done, int ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), done);
  }

  std::mutex mutex_;
  std::condition_variable changed_, room_;
  std::deque<std::vector<std::uint8_t>> pending_;
  std::size_t pending_bytes_ = 0;
  std::uint64_t received_ = 0;
  bool peer_end_ = false, peer_finished_ = false, closed_ = false, write_failed_ = false, stop_writer_ = false;
  CloseReason reason_ = CloseReason::ClosedHere;
};

int fail(const std::string& text) {
  std::fprintf(stderr, "vantorell-carrier-pipe: %s\n", text.c_str());
  return 1;
}

// "--help" or "-h" anywhere on the command line.
bool help_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

// SIGINT and SIGTERM end the pipe (the peer is told); a closed standard output is a write error.
void catch_stop_signals() {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction on_stop {};
  on_stop.sa_handler = [](int) { g_interrupted = 1; };
  sigaction(SIGINT, &on_stop, nullptr);
  sigaction(SIGTERM, &on_stop, nullptr);
}

// The carrier's port and the test aids' datagram drops.
qvn::net::UdpCarrierOptions carrier_options(const Args& args) {
  qvn::net::UdpCarrierOptions options;
  options.port = static_cast<std::uint16_t>(args.port);
  options.drop_every = static_cast<std::uint32_t>(args.drop_every);
  options.capability_block = !args.no_capabilities;
  if (args.loss > 0) {
    auto rng = std::make_shared<std::mt19937_64>(std::random_device{}());
    const double share = args.loss / 100.0;
    options.drop = [rng, share](std::size_t) { return std::uniform_real_distribution<double>(0, 1)(*rng) < share; };
  }
  return options;
}

// One connection of the pipe: its carrier, its id and the sink its messages arrive in.
struct Pipe {
  qvn::net::Carrier& carrier;
  int id;
  PipeSink& sink;

  // The connection is gone, standard output failed, or a signal asked to stop.
  bool closed() {
    std::lock_guard lock(sink.mutex_);
    return sink.closed_ || sink.write_failed_ || g_interrupted;
  }
  // Sends one message, first waiting (bounded by the connection's own time-outs) for room.
  bool send(std::vector<std::uint8_t>& message) {
    while (carrier.queued_bytes(id) > kSendAhead) {
      if (closed()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !closed() && carrier.send(id, message.data(), message.size());
  }
};

// Sends standard input as 'D' messages of up to `chunk` bytes (an input that pauses sends what it
// has), then the end of it ('E'). A failure says what stopped it; `sent` counts the bytes sent.
qvn::Status send_input(Pipe& pipe, std::size_t chunk, std::uint64_t* sent) {
  std::string error;
  std::vector<std::uint8_t> message;
  bool input_done = false;
  while (!input_done && error.empty()) {
    message.assign(1, 'D');
    message.reserve(chunk + 1);
    while (message.size() < chunk + 1) {
      pollfd in{STDIN_FILENO, POLLIN, 0};
      if (::poll(&in, 1, 100) <= 0) {  // a pause, or a signal
        if (pipe.closed() || message.size() > 1) break;  // an input that pauses sends what it has
        continue;
      }
      std::uint8_t buffer[65536];
      const std::size_t want = std::min(sizeof buffer, chunk + 1 - message.size());
      const ssize_t n = ::read(STDIN_FILENO, buffer, want);
      if (n == 0) {
        input_done = true;
        break;
      }
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        error = std::string("cannot read standard input: ") + std::strerror(errno);
        break;
      }
      message.insert(message.end(), buffer, buffer + n);
    }
    if (!error.empty()) break;
    if (pipe.closed()) break;
    if (message.size() > 1) {
      if (!pipe.send(message)) break;
      *sent += message.size() - 1;
    }
  }
  if (error.empty() && !pipe.closed()) {
    message.assign(1, 'E');
    pipe.send(message);
  }
  if (!error.empty()) return qvn::Failure{error};
  return {};
}

// Done: the peer acknowledged everything and reached its own end. Then say so ('F'), and stay a
// little for the peer's resends until it says the same or goes away. True when done.
bool finish(Pipe& pipe) {
  PipeSink& sink = pipe.sink;
  bool finished = false;
  while (!finished) {
    if (sink.wait([&] { return sink.closed_ || sink.write_failed_ || g_interrupted; }, 2)) break;
    std::lock_guard lock(sink.mutex_);
    finished = sink.peer_end_ && pipe.carrier.queued_bytes(pipe.id) == 0;
  }
  if (!finished) return false;
  std::vector<std::uint8_t> message(1, 'F');
  pipe.carrier.send(pipe.id, message.data(), message.size());
  const auto linger_end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < linger_end) {
    if (sink.wait([&] { return sink.closed_ || sink.write_failed_ || g_interrupted; }, 2)) break;
    std::lock_guard lock(sink.mutex_);
    if (sink.peer_finished_ && pipe.carrier.queued_bytes(pipe.id) == 0) break;
  }
  return true;
}

// Why the pipe did not finish: what stopped the sending, else what the sink saw.
qvn::Status outcome(PipeSink& sink, bool finished, const qvn::Status& sending) {
  if (!sending) return sending;
  std::lock_guard lock(sink.mutex_);
  if (sink.write_failed_) return qvn::Failure{"cannot write standard output"};
  if (g_interrupted && !finished) return qvn::Failure{"interrupted; the connection is closed"};
  if (!finished) return qvn::Failure{std::string("the connection ") + qvn::net::close_reason_text(sink.reason_)};
  return {};
}

// "--stats": the bytes each way and the time, then the connection's statistics line.
void print_stats(Pipe& pipe, std::uint64_t sent, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t received = 0;
  {
    std::lock_guard lock(pipe.sink.mutex_);
    received = pipe.sink.received_;
  }
  std::fprintf(stderr, "vantorell-carrier-pipe: sent %llu bytes, received %llu bytes in %.2f s\n",
               static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received), seconds);
  qvn::net::LinkReport link;
  if (qvn::net::link_report(pipe.carrier, pipe.id, &link))
    std::fprintf(stderr, "vantorell-carrier-pipe: agreed ACK ranges %s, windows %u sent / %u received fragments\n",
                 link.ranges ? "on" : "off", link.send_window, link.receive_window);
  pipe.carrier.disconnect(pipe.id);  // writes the connection's statistics line
}

// "--stun": the carrier's public endpoint, printed for the peer. False when no server answered.
bool show_public_endpoint(qvn::net::Carrier& carrier, const std::string& server) {
  carrier.start_stun({server});
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  qvn::net::StunState state = qvn::net::StunState::kRunning;
  while ((state = carrier.stun_result(&ip, &port)) == qvn::net::StunState::kRunning && !g_interrupted)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the STUN run ends by its own deadline
  if (state != qvn::net::StunState::kDone) return false;
  std::fprintf(stderr, "vantorell-carrier-pipe: public endpoint %s:%u\n", qvn::net::stun::ip_str(ip).c_str(),
               ntohs(port));
  return true;
}

// "--relay": an allocation on the relay, its address printed for the peer.
qvn::Status allocate(qvn::net::Carrier& carrier, const Args& args) {
  qvn::net::RelayOptions relay = qvn::net::relay_options_from_environment();
  relay.server = args.relay;
  relay.user = args.relay_user;
  relay.allow_private = relay.allow_private || args.relay_private;
  if (relay.secret.empty() && relay.password.empty())
    return qvn::Failure{"--relay needs $QVN_RELAY_PASSWORD or $QVN_RELAY_SECRET"};
  qvn::net::start_relay(carrier, relay);
  using qvn::net::RelayState;
  qvn::net::PeerAddr relayed;
  qvn::Result<RelayState> state = RelayState::kRunning;
  while ((state = qvn::net::relay_result(carrier, &relayed)) && *state == RelayState::kRunning && !g_interrupted)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // every exchange has its own deadline
  if (!state || *state != RelayState::kDone)
    return qvn::Failure{state.error().empty() ? "interrupted" : state.error()};
  std::fprintf(stderr, "vantorell-carrier-pipe: relayed address %s:%u\n", qvn::net::stun::ip_str(relayed.ip).c_str(),
               ntohs(relayed.port));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (help_asked(argc, argv)) {
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  Args args;
  if (const qvn::Status parsed = parse_args(argc, argv, &args); !parsed) {
    std::fprintf(stderr, "vantorell-carrier-pipe: %s\n%s", parsed.error().c_str(), kUsage);
    return 2;
  }
  const qvn::Result<qvn::net::PeerAddr> resolved = resolve_peer(args.peer);
  if (!resolved) {
    std::fprintf(stderr, "vantorell-carrier-pipe: %s\n%s", resolved.error().c_str(), kUsage);
    return 2;
  }
  const qvn::net::PeerAddr peer = *resolved;
  catch_stop_signals();

  PipeSink sink;
  auto carrier = qvn::net::make_udp_carrier(carrier_options(args), &sink);
  if (!carrier) return fail("cannot open UDP port " + std::to_string(args.port));
  if (!args.stun.empty() && !show_public_endpoint(*carrier, args.stun))
    return fail("no answer from the STUN server " + args.stun);
  if (!args.relay.empty()) {
    if (const qvn::Status allocated = allocate(*carrier, args); !allocated) return fail(allocated.error());
  }
  const int id = args.relay.empty() ? carrier->connect(peer, kChannel)
                                    : qvn::net::connect_relayed(*carrier, peer, kChannel);
  if (id < 0) return fail("cannot connect to " + args.peer);
  std::thread writer([&] { sink.write_loop(); });
  const auto start = std::chrono::steady_clock::now();

  Pipe pipe{*carrier, id, sink};
  std::uint64_t sent = 0;
  const qvn::Status sending = send_input(pipe, args.chunk, &sent);
  const bool finished = sending && finish(pipe);
  sink.stop_writer();
  writer.join();
  const qvn::Status done = outcome(sink, finished, sending);
  if (args.stats) print_stats(pipe, sent, start);
  carrier.reset();
  if (!done) return fail(done.error());
  return 0;
}
