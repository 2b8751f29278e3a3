// Name look-ups with a deadline, against look-ups the test controls: one that answers, one that
// knows no such name, one that does not answer until the test lets it (as a resolver whose
// nameservers swallow the queries), and numeric addresses that need no look-up at all.
#include "net/resolve.h"
#include "net/online_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qvn::net {
namespace {

using namespace std::chrono_literals;

// A gate the silent look-ups wait at until the test opens it; shared with their threads, which
// may outlive the test's wait.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> calls{0}, finished{0};
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

Address ipv4(const char* dotted, std::uint16_t port) {
  Address a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.addr);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, dotted, &in->sin_addr);
  a.len = sizeof(sockaddr_in);
  a.family = AF_INET;
  return a;
}

std::string dotted(const Address& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a.addr)->sin_addr, text, sizeof text);
  return text;
}

// "known.example" is 10.1.2.3, "silent*" waits at the gate, anything else is no name.
Lookup lookup_with(const std::shared_ptr<Gate>& gate) {
  return [gate](const std::string& host, const std::string& service, int, int, std::vector<Address>* out) {
    ++gate->calls;
    if (host.starts_with("silent")) {
      std::unique_lock lock(gate->m);
      gate->cv.wait(lock, [&] { return gate->open; });
      out->push_back(ipv4("10.9.9.9", static_cast<std::uint16_t>(std::stoi(service))));
      ++gate->finished;
      return 0;
    }
    ++gate->finished;
    if (host == "known.example") {
      out->push_back(ipv4("10.1.2.3", static_cast<std::uint16_t>(std::stoi(service))));
      return 0;
    }
    return EAI_NONAME;
  };
}

// A clock that stands still until a wait would block: then it jumps to the wait's deadline.
// With `answer_coming` it first lets a look-up that is about to answer do so (in real time,
// within a bound).
struct VirtualClock {
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  int jumps = 0;
  bool answer_coming = false;
  LookupClock clock() {
    return {[this] { return now; },
            [this](std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::time_point deadline,
                   const std::function<bool()>& done) {
              if (answer_coming) cv.wait_for(lock, 10s, done);
              if (done()) return true;
              if (deadline > now) {
                now = deadline;
                ++jumps;
              }
              return done();
            }};
  }
};

// Waits, in real time and within a bound, until `n` look-ups have come back from the gate's
// function (answering ones come back at once).
void wait_finished(const Gate& gate, int n) {
  for (int i = 0; i < 500 && gate.finished < n; ++i) std::this_thread::sleep_for(10ms);
}

TEST(Resolve, AnswersFailuresAndSilence) {
  auto gate = std::make_shared<Gate>();
  const struct Case {
    std::string host;
    std::chrono::milliseconds wait;
    std::string address;  // empty: fails
    std::string error;
    bool asks;  // the look-up function is called
    bool silent;  // the look-up never answers: the clock jumps to the deadline
  } cases[] = {
      {"known.example", 2000ms, "10.1.2.3", "", true, false},
      {"nosuch.example", 2000ms, "", "cannot resolve nosuch.example", true, false},
      {"silent.example", 300ms, "", "cannot resolve silent.example (no answer within 0.3 s)", true, true},
      {"silent.example", 1000ms, "", "cannot resolve silent.example (no answer within 1 s)", true, true},
      // The production bounds: the release check's wait, the connection test's lobby and STUN steps.
      {"silent.example", 15000ms, "", "cannot resolve silent.example (no answer within 15 s)", true, true},
      {"silent.example", std::chrono::milliseconds(kLobbyTimeoutMs), "",
       "cannot resolve silent.example (no answer within 5 s)", true, true},
      {"silent.example", std::chrono::milliseconds(kStunTimeoutMs), "",
       "cannot resolve silent.example (no answer within 3 s)", true, true},
      {"silent.example", 9950ms, "", "cannot resolve silent.example (no answer within 10 s)", true, true},
      {"127.0.0.1", 2000ms, "127.0.0.1", "", false, false},
      {"192.0.2.7", 0ms, "192.0.2.7", "", false, false},  // a numeric address even after the deadline
      {"", 2000ms, "", "cannot resolve ", false, false},
  };
  for (const Case& c : cases) {
    const int calls = gate->calls;
    VirtualClock v;
    const auto t0 = v.now;
    const PendingLookup p = start_lookup(c.host, 3478, AF_INET, SOCK_DGRAM, lookup_with(gate), v.clock());
    v.answer_coming = c.asks && !c.silent;
    Resolved r = wait_lookup(p, Deadline(t0, c.wait), v.clock());
    EXPECT_EQ(r.error(), c.error) << c.host;
    EXPECT_EQ(r.ok(), !c.address.empty()) << c.host;
    if (!c.address.empty()) {
      ASSERT_TRUE(r && !r->empty()) << c.host;
      EXPECT_EQ(dotted((*r)[0]), c.address) << c.host;
      EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&(*r)[0].addr)->sin_port), 3478) << c.host;
    }
    // The look-up's thread calls the function (a silent one after the wait has already ended).
    for (int i = 0; i < 500 && c.asks && gate->calls == calls; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(gate->calls > calls, c.asks) << c.host;
    // A silent look-up costs its deadline on the clock, an answer nothing.
    EXPECT_EQ(v.now - t0, c.silent ? Clock::duration(c.wait) : Clock::duration::zero()) << c.host;
  }
  // The abandoned look-ups end once their resolver answers; their answers go nowhere.
  gate->release();
  wait_finished(*gate, gate->calls);
  EXPECT_EQ(gate->finished.load(), gate->calls.load());
}

// Three silent names started together and waited for with one deadline cost that deadline once.
TEST(Resolve, SideBySideShareOneDeadline) {
  auto gate = std::make_shared<Gate>();
  const Lookup lookup = lookup_with(gate);
  VirtualClock v;
  const auto t0 = v.now;
  std::vector<PendingLookup> pending;
  for (const char* host : {"silent-1.example", "known.example", "silent-2.example", "silent-3.example"})
    pending.push_back(start_lookup(host, 53, AF_INET, SOCK_DGRAM, lookup, v.clock()));
  const Deadline deadline(t0, 400ms);
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    v.answer_coming = i == 1;  // known.example
    errors.push_back(wait_lookup(pending[i], deadline, v.clock()).error());
  }
  v.answer_coming = false;
  EXPECT_EQ(v.now - t0, Clock::duration(400ms));
  EXPECT_EQ(v.jumps, 1);
  EXPECT_EQ(errors, (std::vector<std::string>{"cannot resolve silent-1.example (no answer within 0.4 s)", "",
                                               "cannot resolve silent-2.example (no answer within 0.4 s)",
                                               "cannot resolve silent-3.example (no answer within 0.4 s)"}));
  // An answer that comes before the wait is taken at once, even past the deadline.
  gate->release();
  wait_finished(*gate, 4);
  Resolved late = Failure{"not asked yet"};
  for (int i = 0; i < 500 && !late.ok(); ++i) {
    late = wait_lookup(pending[0], Deadline(v.now, -1s), v.clock());
    if (!late.ok()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(late.ok()) << late.error();
}

// The system's resolver through the same path: a name from /etc/hosts.
TEST(Resolve, SystemLookup) {
  Resolved r = resolve_within("localhost", 80, AF_INET, SOCK_STREAM, Deadline(Clock::now(), 5s));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(dotted((*r)[0]), "127.0.0.1");
}

}  // namespace
}  // namespace qvn::net
