// Name look-ups with a deadline. The system's resolver (getaddrinfo) waits as long as its
// configuration says (5 s per nameserver and try, search domains one after the other), so every
// look-up here runs on a thread of its own and the caller waits for it only until its deadline.
// A look-up still running then is abandoned: its thread finishes on its own, holding only its
// own state, and its answer is thrown away. Numeric addresses need no thread.
//
// Several names can be looked up side by side: start each, then wait for each with one deadline.
#pragma once

#include <sys/socket.h>

#include "common/deadline.h"
#include "common/result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvn::net {

using Clock = std::chrono::steady_clock;

struct Address {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
  int socktype = 0;
  int protocol = 0;
};

// One look-up as getaddrinfo does it: 0 with the addresses in *out, else an EAI_ code. May block
// for long; runs on the look-up's own thread, so it must keep to its own data.
using Lookup = std::function<int(const std::string& host, const std::string& service, int family, int socktype,
                                 std::vector<Address>* out)>;

// The system's resolver (getaddrinfo).
int system_lookup(const std::string& host, const std::string& service, int family, int socktype,
                  std::vector<Address>* out);

// The addresses of a look-up (never none), or "cannot resolve HOST" (no such name), or that with
// " (no answer within N s)" when the deadline passed first.
using Resolved = Result<std::vector<Address>>;

// What a look-up's wait goes by: the time, and a wait on the look-up's condition variable (its
// lock held) until `done()` or `deadline`, giving done()'s value. The system's is the steady
// clock and the condition variable's own timed wait; a test passes a clock that jumps to the
// deadline instead of waiting for it.
struct LookupClock {
  std::function<Clock::time_point()> now;
  std::function<bool(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::time_point deadline,
                     const std::function<bool()>& done)>
      wait_until;
};
LookupClock system_lookup_clock();

// A look-up on its way. Waiting for it is the only use; copies share it.
class PendingLookup {
 public:
  struct State;
  PendingLookup() = default;

 private:
  friend PendingLookup start_lookup(const std::string&, std::uint16_t, int, int, const Lookup&, const LookupClock&);
  friend Resolved wait_lookup(const PendingLookup&, Deadline, const LookupClock&);
  std::shared_ptr<State> state_;
  std::string host_;
  Clock::time_point started_{};
};

// Starts looking `host` up (family AF_INET, AF_INET6 or AF_UNSPEC; socktype SOCK_STREAM or
// SOCK_DGRAM) for `port`. A numeric address is answered at once, without a thread.
[[nodiscard]] PendingLookup start_lookup(const std::string& host, std::uint16_t port, int family, int socktype,
                                         const Lookup& lookup = system_lookup,
                                         const LookupClock& clock = system_lookup_clock());
// Waits for the answer until `deadline` at most; then the look-up is abandoned. N in the error
// is the time from the start of the look-up to the deadline, in whole seconds (tenths below 10 s
// when not whole).
Resolved wait_lookup(const PendingLookup& pending, Deadline deadline, const LookupClock& clock = system_lookup_clock());

// start_lookup and wait_lookup in one.
Resolved resolve_within(const std::string& host, std::uint16_t port, int family, int socktype, Deadline deadline,
                        const Lookup& lookup = system_lookup, const LookupClock& clock = system_lookup_clock());

}  // namespace qvn::net
