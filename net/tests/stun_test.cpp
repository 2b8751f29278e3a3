// The STUN client: message functions on crafted bytes, and queries against coturn on loopback
// and a small fake server for what coturn never sends.
#include "net/stun.h"
#include "net/tests/fake_udp.h"
#include "net/tests/lab.h"
#include "net/tests/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace qvn::net {
namespace {

using namespace test;

// Concatenates the parts in the order given. An empty list or empty parts add nothing, so join({})
// is an empty body.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copies the encoded request into a Bytes so it can be compared, edited and decoded like any other
// message.
Bytes request_bytes(const stun::TxId& id) {
  auto r = stun::encode_binding_request(id);
  return Bytes(r.begin(), r.end());
}

// Transaction id words 0x0807060504030201 and 0x0C0B0A09 come out as bytes 1 to 12 after the type
// 0x0001, the zero length and the cookie 0x2112A442. Any change to how the id is laid out shows up
// here.
TEST(Stun, RequestEncoding) {
  stun::TxId id{0x0807060504030201ull, 0x0C0B0A09u};
  Bytes r = request_bytes(id);
  // Little-endian words copied in memory order.
  EXPECT_EQ(r, (Bytes{0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_TRUE(stun::looks_like_stun(r.data(), r.size()));
  // Two fresh ids must differ; an id generator that repeats would let one query take another's
  // answer.
  stun::TxId a = stun::new_txid(), b = stun::new_txid();
  EXPECT_NE(a, b);
}

TEST(Stun, LooksLikeStun) {
  Bytes good = request_bytes(stun::new_txid());
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    bool ok;
  };
  // Each case edits a copy of a valid request. The first byte 0x40 is refused while 63 (0x3F)
  // passes, so only a first byte with its top two bits clear is accepted. Declared lengths are
  // checked against the bytes present: 4 with four trailing bytes passes, 8 with only four fails,
  // and 2 is refused even though the bytes are there.
  const Case cases[] = {
      {"a request", [](Bytes&) {}, true},
      {"19 bytes", [](Bytes& m) { m.pop_back(); }, false},
      {"first byte 0x40", [](Bytes& m) { m[0] = 0x40; }, false},
      {"first byte 63", [](Bytes& m) { m[0] = 63; }, true},
      {"wrong cookie", [](Bytes& m) { m[7] = 0x43; }, false},
      {"declared length 2", [](Bytes& m) { m[3] = 2; m.resize(24); }, false},
      {"declared length past the end", [](Bytes& m) { m[3] = 8; m.resize(24); }, false},
      {"declared length 4 present", [](Bytes& m) { m[3] = 4; m.resize(24); }, true},
  };
  for (const Case& c : cases) {
    Bytes m = good;
    c.change(m);
    EXPECT_EQ(stun::looks_like_stun(m.data(), m.size()), c.ok) << c.what;
  }
  // A null pointer with size zero must be answered false rather than read.
  EXPECT_FALSE(stun::looks_like_stun(nullptr, 0));
}

TEST(Stun, DecodeAnswers) {
  stun::TxId id = stun::new_txid();
  Bytes req = request_bytes(id);
  Bytes xor_a = addr_attr(0x0020, "203.0.113.7", 40000);
  Bytes mapped_b = addr_attr(0x0001, "198.51.100.9", 5000);
  // An XOR-MAPPED-ADDRESS of length 20 with family 2 (IPv6), filled to 24 bytes; the decoder has
  // no IPv4 address to give from it.
  Bytes v6 = {0, 0x20, 0, 20, 0, 2};
  v6.resize(24, 0x11);
  // SOFTWARE with length 5 padded to 8, so the decoder must skip by the padded length to reach the
  // MAPPED-ADDRESS after it.
  Bytes unknown = {0x80, 0x22, 0, 5, 'c', 'o', 't', 'u', 'r', 0, 0, 0};  // SOFTWARE, padded
  struct Case {
    const char* what;
    Bytes msg;
    stun::Decoded result;
    const char* ip;
    std::uint16_t port;
  };
  Bytes other_tx = answer(req, 0x0101, xor_a);
  // Byte 19 is the last byte of the transaction id (bytes 8 to 19), so one flipped bit makes it
  // another transaction's answer.
  other_tx[19] ^= 1;
  Bytes runs_past = answer(req, 0x0101, xor_a);
  using D = stun::Decoded;
  // Byte 23 is the low byte of the first attribute's length, at offsets 22 and 23 after the
  // 20-byte header.
  runs_past[23] = 12;  // the attribute claims 12 bytes of 8
  // Whatever the order, XOR-MAPPED-ADDRESS wins over MAPPED-ADDRESS. An error class (0x0111), a
  // missing address or a broken attribute gives kUnusable rather than kMapped.
  const Case cases[] = {
      {"XOR-MAPPED-ADDRESS", answer(req, 0x0101, xor_a), D::kMapped, "203.0.113.7", 40000},
      {"MAPPED-ADDRESS", answer(req, 0x0101, mapped_b), D::kMapped, "198.51.100.9", 5000},
      {"XOR then MAPPED", answer(req, 0x0101, join({xor_a, mapped_b})), D::kMapped, "203.0.113.7", 40000},
      {"MAPPED then XOR", answer(req, 0x0101, join({mapped_b, xor_a})), D::kMapped, "203.0.113.7", 40000},
      {"unknown attribute first", answer(req, 0x0101, join({unknown, mapped_b})), D::kMapped, "198.51.100.9", 5000},
      {"IPv6 XOR alone", answer(req, 0x0101, v6), D::kUnusable, nullptr, 0},
      {"error answer", answer(req, 0x0111, xor_a), D::kUnusable, nullptr, 0},
      {"success without attributes", answer(req, 0x0101, {}), D::kUnusable, nullptr, 0},
      {"attribute runs past the end", runs_past, D::kUnusable, nullptr, 0},
      {"another transaction", other_tx, D::kOtherTransaction, nullptr, 0},
      {"not STUN", Bytes(40, 0xEE), D::kNotStun, nullptr, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    EXPECT_EQ(stun::decode_binding_response(c.msg.data(), c.msg.size(), id, &ip, &port), c.result) << c.what;
    if (c.result == D::kMapped) {
      EXPECT_EQ(stun::ip_str(ip), c.ip) << c.what;
      EXPECT_EQ(ntohs(port), c.port) << c.what;
      // Null outputs must still decode to kMapped, for callers that only want to know an answer
      // came.
      EXPECT_EQ(stun::decode_binding_response(c.msg.data(), c.msg.size(), id, nullptr, nullptr), D::kMapped);
    }
  }
}

TEST(Stun, ConfiguredServers) {
  using V = std::vector<std::string>;
  struct Case {
    const char* value;  // null: unset
    V want;
  };
  // Entries split on commas with empty pieces dropped and spaces kept. Only the exact words "off",
  // "none" and "0" turn STUN off; "OFF" is taken as a host name.
  const Case cases[] = {
      {"host-a,,host-b:5000", {"host-a", "host-b:5000"}},
      {"off", {}},
      {"none", {}},
      {"0", {}},
      {"OFF", {"OFF"}},
      {" a , b", {" a ", " b"}},
      {",", {}},
  };
  for (const Case& c : cases) {
    setenv("QVN_STUN", c.value, 1);
    EXPECT_EQ(stun::configured_servers(), c.want) << c.value;
  }
  // An empty value and an unset variable both give the two built-in servers, one on port 3478 and
  // one on 19302.
  for (const char* unset : {"", static_cast<const char*>(nullptr)}) {
    if (unset != nullptr) setenv("QVN_STUN", unset, 1);
    else unsetenv("QVN_STUN");
    V d = stun::configured_servers();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_TRUE(d[0].ends_with(":3478")) << d[0];
    EXPECT_TRUE(d[1].ends_with(":19302")) << d[1];
  }
  // Leaves the variable unset so later tests in the process see the defaults.
  unsetenv("QVN_STUN");
}

TEST(Stun, ResolveAndAddressRanges) {
  struct Case {
    const char* entry;
    bool ok;
    const char* ip;
    std::uint16_t port;
  };
  // With no port, 3478 is used. Port 0, ports above 65535, negative ports and an empty host are
  // refused; a name such as localhost is looked up.
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1", 3478}, {"localhost:5000", true, "127.0.0.1", 5000},
      {"127.0.0.9:65535", true, "127.0.0.9", 65535}, {"host:0", false, nullptr, 0},
      {"host:70000", false, nullptr, 0},       {":3478", false, nullptr, 0},
      {"", false, nullptr, 0},                 {"127.0.0.1:-1", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    EXPECT_EQ(stun::resolve(c.entry, ip, port).ok(), c.ok) << c.entry;
    if (c.ok) {
      EXPECT_EQ(stun::ip_str(ip), c.ip) << c.entry;
      EXPECT_EQ(ntohs(port), c.port) << c.entry;
    }
  }
  struct Range {
    const char* ip;
    bool private_or_loopback, rfc1918;
  };
  const Range ranges[] = {
      {"0.0.0.0", true, false},       {"10.1.2.3", true, true},       {"127.0.0.1", true, false},
      {"172.16.0.1", true, true},     {"172.31.255.255", true, true}, {"172.32.0.1", false, false},
      {"169.254.3.4", true, false},   {"192.168.1.1", true, true},    {"100.64.0.1", true, false},
      {"100.127.255.255", true, false}, {"100.128.0.1", false, false}, {"11.0.0.2", false, false},
      {"8.8.8.8", false, false},
  };
  for (const Range& r : ranges) {
    EXPECT_EQ(stun::is_private_or_loopback(addr(r.ip)), r.private_or_loopback) << r.ip;
    EXPECT_EQ(stun::is_rfc1918(addr(r.ip)), r.rfc1918) << r.ip;
    // ip_str must give back the dotted text the address was made from.
    EXPECT_EQ(stun::ip_str(addr(r.ip)), r.ip);
  }
}

// Monotonic milliseconds, used to time real sends and waits.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A clock that moves only when the query waits: each wait takes its whole length (checking the
// socket without blocking) and is noted as (start, length).
struct VirtualClock {
  // Starts away from zero so the expected waits are compared as offsets from the start, not from
  // zero.
  std::int64_t now = 1000;
  std::vector<std::pair<std::int64_t, std::int64_t>> waits;
  stun::QueryClock clock() {
    return {[this] { return now; },
            [this](int fd, int ms) {
              // Each wait is recorded before time moves, giving (start, length) pairs for the
              // schedule checks.
              waits.emplace_back(now, ms);
              now += ms;
              pollfd p{fd, POLLIN, 0};
              // A zero poll timeout never blocks; it only reports whether an answer is already
              // queued.
              return poll(&p, 1, 0) > 0;
            }};
  }
};

// The resend schedule on the virtual clock: requests at 0, 250, 750 and 1750 ms, each wait up to
// the next send or the time-out, then failure at the time-out. Nothing waits two seconds.
TEST(StunQuery, SilentServerGetsTheResendScheduleThenFails) {
  FakeUdpServer silent([](const Bytes&) { return std::vector<Bytes>{}; });
  std::uint32_t sip = 0;
  std::uint16_t sport = 0;
  ASSERT_TRUE(stun::resolve(silent.entry(), sip, sport));
  const qvn::test::LoopbackUdp sock;
  const struct Case {
    int timeout_ms;
    std::vector<std::pair<std::int64_t, std::int64_t>> waits;  // from the query's start
    std::size_t requests;
  } cases[] = {
      {2000, {{0, 250}, {250, 500}, {750, 1000}, {1750, 250}}, 4},
      {600, {{0, 250}, {250, 350}}, 2},
      {250, {{0, 250}}, 1},
      {1, {{0, 1}}, 1},
  };
  // The silent server's arrivals add up over all cases, so the expected count is a running total.
  std::size_t sent = 0;
  // With 2000 ms the waits are 250, 500, 1000 and then 250 (cut at the time-out). With 600 ms the
  // second wait is cut to 350. With 1 ms a single send waits 1 ms.
  for (const Case& c : cases) {
    VirtualClock v;
    const std::int64_t t0 = v.now;
    EXPECT_FALSE(stun::query_one(sock.fd(), sip, sport, c.timeout_ms, nullptr, nullptr, v.clock())) << c.timeout_ms;
    for (auto& [at, ms] : v.waits) at -= t0;
    EXPECT_EQ(v.waits, c.waits) << c.timeout_ms;
    EXPECT_EQ(v.now - t0, c.timeout_ms);
    sent += c.requests;
    // Datagrams reach the fake server in real time, so the count is polled for up to five seconds.
    for (int i = 0; i < 500 && silent.arrivals().size() < sent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(silent.arrivals().size(), sent) << c.timeout_ms;
  }
}

// The system's clock: the same schedule in real time, never early.
TEST(StunQuery, SilentServerInRealTime) {
  FakeUdpServer silent([](const Bytes&) { return std::vector<Bytes>{}; });
  std::int64_t t0 = now_ms();
  EXPECT_FALSE(stun::query_blocking({silent.entry()}, 800, 0));
  std::int64_t took = now_ms() - t0;
  auto at = silent.arrivals();
  // An 800 ms time-out leaves room for sends at 0, 250 and 750 ms only; the next, at 1750, is past
  // it.
  ASSERT_EQ(at.size(), 3u);
  const std::int64_t planned[] = {0, 250, 750};
  for (std::size_t i = 0; i < 3; ++i) {
    // Never early (the clock is the same; 1 ms for rounding), and not much late.
    EXPECT_GE(at[i] - t0, planned[i] - 1) << "request " << i;
    EXPECT_LE(at[i] - t0, planned[i] + 250) << "request " << i;
  }
  EXPECT_GE(took, 800);
  EXPECT_LT(took, 1800);
}

TEST(StunQuery, FakeUdpServerAnswers) {
  // Noise first (not STUN, another transaction), then the answer: the query waits it out.
  FakeUdpServer noisy([](const Bytes& req) {
    Bytes other = answer(req, 0x0101, addr_attr(0x0020, "9.9.9.9", 9));
    // Byte 8 is the first byte of the transaction id, so this answer belongs to another
    // transaction and must be skipped.
    other[8] ^= 0xFF;
    return std::vector<Bytes>{Bytes(32, 0xAB), other, answer(req, 0x0101, addr_attr(0x0020, "203.0.113.5", 41000))};
  });
  // Error answers and answers without an address end the query at once.
  FakeUdpServer refusing([](const Bytes& req) { return std::vector<Bytes>{answer(req, 0x0111, {})}; });
  FakeUdpServer v6_only([](const Bytes& req) {
    Bytes v6 = {0, 0x20, 0, 20, 0, 2};
    v6.resize(24, 0x11);
    return std::vector<Bytes>{answer(req, 0x0101, v6)};
  });
  // A well-formed answer from another port than the one asked is not the server's.
  FakeUdpServer elsewhere([](const Bytes& req) {
    return std::vector<Bytes>{answer(req, 0x0101, addr_attr(0x0020, "203.0.113.5", 41000))};
  }, true);

  // The query must pass over the 32 bytes of 0xAB and the foreign answer and take the third
  // datagram.
  const Result<stun::Mapping> m = stun::query_blocking({noisy.entry()}, 2000, 0, true);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(stun::ip_str(m->ip), "203.0.113.5");
  EXPECT_EQ(ntohs(m->port), 41000);
  EXPECT_EQ(m->server, noisy.entry());
  EXPECT_EQ(m->same, stun::SameMapping::kNotChecked);

  // One arrival and under a second of real time show that an unusable answer ends the query with
  // no resend.
  for (FakeUdpServer* s : {&refusing, &v6_only}) {
    std::int64_t t0 = now_ms();
    const Result<stun::Mapping> none = stun::query_blocking({s->entry()}, 2000, 0);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.error(), "no STUN server answered (UDP blocked?)");
    EXPECT_LT(now_ms() - t0, 1000) << "an unusable answer ends the query at once";
    EXPECT_EQ(s->arrivals().size(), 1u);
  }
  EXPECT_FALSE(stun::query_blocking({elsewhere.entry()}, 600, 0));
  EXPECT_EQ(elsewhere.arrivals().size(), 2u);  // sent at 0 and 250 ms; 750 is past the time-out
}

TEST(StunQuery, CoturnSeesTheSocketAndTheSameMapping) {
  TempFolder dir("stun");
  Coturn a(dir, "a"), b(dir, "b");
  ASSERT_TRUE(a.ready()) << a.peer.log_text();
  ASSERT_TRUE(b.ready()) << b.peer.log_text();

  // On loopback there is no NAT, so the mapped port must equal the local port the query binds.
  int local = free_port(true);
  using Same = stun::SameMapping;
  // The first server gives the mapping and the second is asked whether it sees the same one.
  Result<stun::Mapping> m = stun::query_blocking({a.entry(), b.entry()}, 3000, static_cast<std::uint16_t>(local), true);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(stun::ip_str(m->ip), "127.0.0.1");
  EXPECT_EQ(ntohs(m->port), local);
  EXPECT_EQ(m->server, a.entry());
  EXPECT_EQ(m->same, Same::kSame);

  // One server: the mapping is not checked.
  m = stun::query_blocking({b.entry()}, 3000, 0, true);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->same, Same::kNotChecked);

  // A dead first entry and an unresolvable one are passed over.
  int dead = free_port(true);
  m = stun::query_blocking({"127.0.0.1:0", "127.0.0.1:" + std::to_string(dead), b.entry(), a.entry()}, 500, 0, true);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->server, b.entry());
  EXPECT_EQ(m->same, Same::kSame);

  // A second server that sees another endpoint: symmetric NAT.
  FakeUdpServer symmetric([](const Bytes& req) {
    // Reporting port 1, unlike the socket's real port, makes the two mappings differ.
    return std::vector<Bytes>{answer(req, 0x0101, addr_attr(0x0020, "127.0.0.1", 1))};
  });
  m = stun::query_blocking({a.entry(), symmetric.entry()}, 3000, 0, true);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->same, Same::kDiffers);
  // The second server silent: not checked.
  FakeUdpServer silent([](const Bytes&) { return std::vector<Bytes>{}; });
  m = stun::query_blocking({a.entry(), silent.entry()}, 300, 0, true);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->same, Same::kNotChecked);
  // An empty server list must fail rather than succeed with nothing.
  EXPECT_FALSE(stun::query_blocking({}, 300, 0, true));
  // Not one name looked up: the look-up's failure is the reason.
  const Result<stun::Mapping> unresolved = stun::query_blocking({"127.0.0.1:0"}, 300, 0);
  // When no entry resolves, the resolve failure is reported instead of the "UDP blocked" message.
  EXPECT_EQ(unresolved.error(), "bad STUN server entry");

  // The first entry misses its first transaction and the second answers: the same-mapping
  // question then goes to the first entry too (the others, in list order), which answers it.
  const int local2 = free_port(true);
  // Guards first_txid across calls of the server's callback.
  std::mutex seen_mutex;
  Bytes first_txid;
  FakeUdpServer late([&](const Bytes& req) {
    std::lock_guard lock(seen_mutex);
    Bytes txid(req.begin() + 8, req.begin() + 20);
    if (first_txid.empty()) first_txid = txid;
    // Only the very first transaction is dropped, so late stays silent for the first round and
    // answers every later request.
    if (txid == first_txid) return std::vector<Bytes>{};
    return std::vector<Bytes>{answer(req, 0x0101, addr_attr(0x0020, "127.0.0.1", std::uint16_t(local2)))};
  });
  // late misses its first transaction and a answers first, so a is the reported server. The
  // same-mapping question then goes to late, which answers with local2.
  m = stun::query_blocking({late.entry(), a.entry()}, 400, static_cast<std::uint16_t>(local2), true);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->server, a.entry());
  EXPECT_EQ(m->same, Same::kSame);

  // The message functions on a socket of the caller's own.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  std::uint32_t sip;
  std::uint16_t sport;
  ASSERT_TRUE(stun::resolve(a.entry(), sip, sport));
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  // A socket the caller made and never bound must work with query_one, which reports the mapping
  // through the output pointers.
  EXPECT_TRUE(stun::query_one(fd, sip, sport, 3000, &ip, &port));
  ::close(fd);
}

TEST(StunQuery, LocalPortInUseFails) {
  const qvn::test::LoopbackUdp taken;
  // The local port is held by another socket, so the query fails before any server answers.
  EXPECT_FALSE(stun::query_blocking({"127.0.0.1:3478"}, 300, taken.port()));
}

}  // namespace
}  // namespace qvn::net
