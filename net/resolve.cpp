/*
 * Runs each name look-up on a detached thread and hands its answer over through a State that the
 * thread and every PendingLookup copy share. An empty host or a numeric address is answered at
 * once, without a thread. Otherwise the thread calls the given Lookup, sets rc, addresses and done
 * under the mutex, and wakes any waiter. wait_lookup waits through the LookupClock until the
 * deadline and turns a time-out, a failure code or an empty list into a failure text.
 */
#include "net/resolve.h"

#include "common/i18n.h"
#include "common/numbers.h"

#include <netdb.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace qvn::net {

// The look-up thread writes this once under the mutex (rc, addresses, then done), and wait_lookup
// reads it under the same mutex. Shared ownership keeps it alive for whichever side ends last.
struct PendingLookup::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  std::vector<Address> addresses;
};

namespace {

// A numeric address of the family asked for, without asking any resolver.
bool numeric(const std::string& host, const std::string& service, int family, int socktype, std::vector<Address>* out) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  // Both numeric flags make getaddrinfo refuse a name instead of asking a resolver, so a false
  // return only means the host needs the threaded look-up.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return false;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    Address x;
    std::memcpy(&x.addr, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof x.addr));
    x.len = static_cast<socklen_t>(std::min<std::size_t>(a->ai_addrlen, sizeof x.addr));
    x.family = a->ai_family;
    x.socktype = a->ai_socktype;
    x.protocol = a->ai_protocol;
    out->push_back(x);
  }
  ::freeaddrinfo(list);
  return !out->empty();
}

}  // namespace

LookupClock system_lookup_clock() {
  return {[] { return Clock::now(); },
          [](std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::time_point deadline,
             const std::function<bool()>& done) { return cv.wait_until(lock, deadline, done); }};
}

int system_lookup(const std::string& host, const std::string& service, int family, int socktype,
                  std::vector<Address>* out) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return rc;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    Address x;
    x.len = static_cast<socklen_t>(std::min<std::size_t>(a->ai_addrlen, sizeof x.addr));
    std::memcpy(&x.addr, a->ai_addr, x.len);
    x.family = a->ai_family;
    x.socktype = a->ai_socktype;
    x.protocol = a->ai_protocol;
    out->push_back(x);
  }
  ::freeaddrinfo(list);
  // A success with no entries is reported as EAI_NONAME, so a zero code always comes with at least
  // one address.
  return out->empty() ? EAI_NONAME : 0;
}

PendingLookup start_lookup(const std::string& host, std::uint16_t port, int family, int socktype,
                           const Lookup& lookup, const LookupClock& clock) {
  PendingLookup p;
  p.host_ = host;
  p.started_ = clock.now();
  // The state is made before the early returns, so every started look-up has one; only a
  // default-constructed PendingLookup lacks it.
  p.state_ = std::make_shared<PendingLookup::State>();
  const std::string service = std::to_string(port);
  if (host.empty()) {
    p.state_->done = true;
    p.state_->rc = EAI_NONAME;
    return p;
  }
  if (numeric(host, service, family, socktype, &p.state_->addresses)) {
    p.state_->done = true;
    return p;
  }
  // The thread holds its own copies and the shared state only: the caller may be gone when
  // it ends.
  try {
    std::thread([state = p.state_, lookup, host, service, family, socktype] {
      std::vector<Address> found;
      // The lookup runs outside the lock, and only the hand-over holds the mutex, so a waiter is
      // never blocked by a slow resolver.
      const int rc = lookup(host, service, family, socktype, &found);
      std::lock_guard lock(state->mutex);
      state->rc = rc;
      state->addresses = std::move(found);
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    p.state_->done = true;  // no thread to be had: the look-up fails at once
    p.state_->rc = EAI_AGAIN;
  }
  return p;
}

Resolved wait_lookup(const PendingLookup& pending, Deadline deadline, const LookupClock& clock) {
  if (!pending.state_) return Failure{tr_text("cannot resolve %s", pending.host_)};
  PendingLookup::State& s = *pending.state_;
  std::unique_lock lock(s.mutex);
  // With the system clock the predicate is checked first, so an answer that came before the wait
  // began is taken even past the deadline. False means done was still unset at the deadline.
  if (!clock.wait_until(lock, s.cv, deadline.when(), [&] { return s.done; })) {
    // The time is measured from start_lookup to the deadline, not from this wait: a look-up
    // started at t with its deadline at t+5 s reports 5 s however late the wait began.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.when() - pending.started_);
    // TRANSLATORS: the host, then the seconds waited ("5", "0.3").
    return Failure{tr_text("cannot resolve %s (no answer within %s s)", pending.host_, seconds_text(waited))};
  }
  if (s.rc != 0 || s.addresses.empty()) return Failure{tr_text("cannot resolve %s", pending.host_)};
  return s.addresses;
}

Resolved resolve_within(const std::string& host, std::uint16_t port, int family, int socktype,
                        Deadline deadline, const Lookup& lookup, const LookupClock& clock) {
  return wait_lookup(start_lookup(host, port, family, socktype, lookup, clock), deadline, clock);
}

}  // namespace qvn::net
