// TURN messages and the client's exchanges against a scripted server, on a pretended clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "net/transport/turn.h"
#include "net/transport/turn_client.h"

namespace qvn::net {
namespace {

// Returns the address as inet_pton stores it, in network byte order, so it compares directly with
// the parsed peer and relayed addresses and with kServer.
std::uint32_t ip4(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

TEST(TurnMessageTest, CredentialsFollowTheRestSchemeAndTheLongTermKey) {
  // Expected values from openssl dgst -sha1 -hmac and md5sum.
  const turn::Credentials c = turn::rest_credentials("north-wind", "alice", 1700000000);
  EXPECT_EQ(c.user, "1700000000:alice");
  EXPECT_EQ(c.password, "Okr1mj6z/UsFLbFTLNZSOz/bANg=");
  // The long-term key is 16 bytes and is checked byte for byte against the fixed table below.
  const turn::Key key = turn::long_term_key({"alice", "pw"}, "lab");
  const std::uint8_t want[16] = {0x56, 0x55, 0xfc, 0xab, 0x75, 0xe6, 0x59, 0xff,
                                 0x10, 0x5a, 0x57, 0x14, 0x1b, 0xfe, 0xe7, 0xaf};
  EXPECT_EQ(0, std::memcmp(key.data(), want, 16));
}

// A ChannelBind signed with the long-term key is parsed back, and every field must survive the
// round trip.
TEST(TurnMessageTest, IntegrityCoversTheMessageAndAddressesRoundTrip) {
  turn::Auth auth{"alice", "lab", "n0nce", turn::long_term_key({"alice", "pw"}, "lab")};
  const stun::TxId id = stun::new_txid();
  // The channel number attribute carries the channel in its top 16 bits, so 0x40010000 must parse
  // as channel 0x4001.
  std::vector<std::uint8_t> bytes = turn::Builder(turn::kChannelBind, turn::kRequest, id)
                                        .add_u32(turn::kAttrChannelNumber, 0x40010000)
                                        .add_address(turn::kAttrXorPeer, ip4("11.0.0.7"), htons(40000))
                                        .finish(&auth);
  auto m = turn::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->method, turn::kChannelBind);
  EXPECT_EQ(m->message_class, turn::kRequest);
  EXPECT_EQ(m->id, id);
  EXPECT_EQ(m->channel, 0x4001);
  EXPECT_EQ(m->peer_ip, ip4("11.0.0.7"));
  // Ports travel and parse in network order, hence the ntohs.
  EXPECT_EQ(ntohs(m->peer_port), 40000);
  EXPECT_EQ(m->realm, "lab");
  EXPECT_EQ(m->nonce, "n0nce");
  EXPECT_TRUE(turn::integrity_ok(bytes.data(), *m, auth.key));
  // A key from any other password must fail the same check.
  EXPECT_FALSE(turn::integrity_ok(bytes.data(), *m, turn::long_term_key({"alice", "px"}, "lab")));
  bytes[35] ^= 1;  // inside the peer address: its port
  // The message still parses after the flip; only the integrity check notices the changed byte.
  m = turn::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(m);
  EXPECT_FALSE(turn::integrity_ok(bytes.data(), *m, auth.key));
}

// Builds an unauthenticated Allocate error answer with one attribute. A `declared` of 0 or more
// overwrites bytes 22 and 23, the first attribute's length field after the 20-byte STUN header and
// the 2-byte type, big-endian. For example, 9 over a 4-byte value makes the attribute claim more
// than the message holds; -1 keeps the builder's length.
std::vector<std::uint8_t> with_attribute(std::uint16_t type, std::vector<std::uint8_t> value, int declared = -1) {
  std::vector<std::uint8_t> bytes = turn::Builder(turn::kAllocate, turn::kError, stun::new_txid())
                                        .add(type, value.data(), value.size())
                                        .finish(nullptr);
  if (declared >= 0) {
    bytes[22] = static_cast<std::uint8_t>(declared >> 8);
    bytes[23] = static_cast<std::uint8_t>(declared);
  }
  return bytes;
}

// The error code's third byte is the class and its fourth the number, so {2, 99} reads as 299 and
// {7, 0} as 700. The lifetime must be 4 bytes and the integrity 20.
TEST(TurnMessageTest, MalformedAnswersAreRejectedAndTextsCleaned) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"attribute longer than the message", with_attribute(turn::kAttrRealm, {'a', 'b', 'c', 'd'}, 9)},
      {"error code below 300", with_attribute(turn::kAttrErrorCode, {0, 0, 2, 99})},
      {"error code above 699", with_attribute(turn::kAttrErrorCode, {0, 0, 7, 0})},
      {"short error code", with_attribute(turn::kAttrErrorCode, {0, 0})},
      {"realm over 763 bytes", with_attribute(turn::kAttrRealm, std::vector<std::uint8_t>(764, 'r'))},
      {"lifetime of 2 bytes", with_attribute(turn::kAttrLifetime, {0, 1})},
      {"integrity of 16 bytes", with_attribute(turn::kAttrIntegrity, std::vector<std::uint8_t>(16))},
  };
  for (const Case& c : cases) EXPECT_FALSE(turn::parse(c.bytes.data(), c.bytes.size())) << c.what;
  auto cut = with_attribute(turn::kAttrNonce, {'a', 'b', 'c', 'd'});
  // One byte short of the length the header declares.
  EXPECT_FALSE(turn::parse(cut.data(), cut.size() - 1)) << "datagram shorter than declared";

  // Class 4 and number 38 make 438.
  std::vector<std::uint8_t> error = {0, 0, 4, 38};
  for (char ch : std::string("Stale\x1b[2J nonce\n")) error.push_back(static_cast<std::uint8_t>(ch));
  // The escape and the newline in the reason each come back as '?', while printable characters are
  // kept.
  auto bytes = with_attribute(turn::kAttrErrorCode, error);
  auto m = turn::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->error, 438);
  EXPECT_EQ(m->reason, "Stale?[2J nonce?");
  // An IPv6 address is no address here; an unknown comprehension-required attribute is noted.
  bytes = with_attribute(turn::kAttrXorRelayed, std::vector<std::uint8_t>(20, 0));
  // Offset 24 is the attribute's reserved byte and 25 its family; 0x02 marks IPv6, so the parse
  // succeeds without a relayed address.
  bytes[25] = 0x02;
  m = turn::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has_relayed);
  // A type below 0x8000 lies in STUN's comprehension-required range. The parse still succeeds, but
  // it flags the attribute.
  bytes = with_attribute(0x7001, {1, 2, 3, 4});
  EXPECT_TRUE(turn::parse(bytes.data(), bytes.size())->unknown_required);
}

TEST(TurnMessageTest, ChannelDataKeepsToItsChannelsAndLength) {
  std::uint8_t out[16];
  const std::uint8_t payload[5] = {1, 2, 3, 4, 5};
  // A 4-byte header of channel and length, then the payload: 4 + 5 = 9.
  ASSERT_EQ(turn::write_channel_data(out, 0x4001, payload, 5), 9u);
  std::uint16_t channel = 0;
  const std::uint8_t* p = nullptr;
  std::size_t n = 0;
  // A buffer longer than header plus declared length is accepted; 8 bytes, below 9, is not.
  ASSERT_TRUE(turn::parse_channel_data(out, 12, &channel, &p, &n));  // padding after it
  EXPECT_EQ(channel, 0x4001);
  EXPECT_EQ(n, 5u);
  EXPECT_FALSE(turn::parse_channel_data(out, 8, &channel, &p, &n));  // cut short
  // A first byte of 0x3F puts the channel below 0x4000 and 0x50 puts it at 0x5000 or above; both
  // are refused.
  out[0] = 0x3F;
  EXPECT_FALSE(turn::parse_channel_data(out, 9, &channel, &p, &n));
  out[0] = 0x50;
  EXPECT_FALSE(turn::parse_channel_data(out, 9, &channel, &p, &n));
}

// A server scripted by the test: it sees what the client sends and answers as told.
struct Script {
  // Every datagram the client hands to `out`, in order.
  std::vector<std::vector<std::uint8_t>> sent;
  TurnClient::Out out() {
    return [this](const std::uint8_t* d, std::size_t n) { sent.emplace_back(d, d + n); };
  }
  // Assumes the last datagram sent parses.
  turn::Message last() const { return *turn::parse(sent.back().data(), sent.back().size()); }
};

constexpr std::uint32_t kServer = 0x0100000Bu;  // 11.0.0.1 in network order

// The code is split into class and number, so 438 becomes {4, 38}. The answer carries realm "lab"
// and the given nonce and no integrity, as a server's challenge does.
std::vector<std::uint8_t> error_answer(const turn::Message& request, int code, const std::string& nonce) {
  const std::uint8_t error[4] = {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
  return turn::Builder(request.method, turn::kError, request.id)
      .add(turn::kAttrErrorCode, error, 4)
      .add(turn::kAttrRealm, "lab", 3)
      .add(turn::kAttrNonce, nonce.data(), nonce.size())
      .finish(nullptr);
}

// A success signed with `key` under the request's nonce, giving relayed port 50000 and a lifetime
// of 600 s. A key from another password yields integrity the client rejects.
std::vector<std::uint8_t> allocated(const turn::Message& request, std::uint32_t relayed, const turn::Key& key) {
  turn::Auth auth{"alice", "lab", request.nonce, key};
  return turn::Builder(turn::kAllocate, turn::kSuccess, request.id)
      .add_address(turn::kAttrXorRelayed, relayed, htons(50000))
      .add_u32(turn::kAttrLifetime, 600)
      .finish(&auth);
}

TEST(TurnClientTest, SilentServerGetsTheResendScheduleThenTheDeadline) {
  Script server;
  TurnClient client;
  // The 5000 is the deadline; the Allocate is sent at once, hence the 0 already in `times`.
  client.start(kServer, htons(3478), {"alice", "pw"}, false, 5000, 0, server.out());
  std::vector<double> times = {0};
  // The clock advances in 5 ms steps until the client leaves kRunning. The send times land on
  // multiples of 5, so they are caught exactly.
  for (double t = 0; t <= 6000 && client.state() == RelayState::kRunning; t += 5) {
    const std::size_t before = server.sent.size();
    client.step(t, server.out());
    if (server.sent.size() > before) times.push_back(t);
  }
  // The gaps double: 250, 500, 1000 and 2000 ms. With no answer by 5000 ms the client fails,
  // before the 6000 ms bound.
  EXPECT_EQ(times, (std::vector<double>{0, 250, 750, 1750, 3750}));
  EXPECT_EQ(client.state(), RelayState::kFailed);
  EXPECT_EQ(client.error(), "relay did not answer within 5 s");
}

TEST(TurnClientTest, AuthenticatesThroughStaleNoncesAndJudgesTheRelayedAddress) {
  const turn::Key key = turn::long_term_key({"alice", "pw"}, "lab");
  // The same handshake runs twice; only the judgement of the private relayed address differs.
  for (bool allow_private : {false, true}) {
    Script server;
    TurnClient client;
    TurnClient::PeerData peer;
    client.start(kServer, htons(3478), {"alice", "pw"}, allow_private, 5000, 0, server.out());
    turn::Message request = server.last();
    EXPECT_EQ(request.integrity_at, 0u) << "the first Allocate carries no credentials";
    // A 401 supplies realm and nonce, and the client answers with a signed Allocate.
    auto answer = error_answer(request, 401, "first");
    EXPECT_EQ(client.receive(answer.data(), answer.size(), 10, server.out(), &peer), TurnClient::Received::Consumed);
    request = server.last();
    EXPECT_EQ(request.nonce, "first");
    // A 438 (stale nonce) is answered with a new signed request under the new nonce.
    answer = error_answer(request, 438, "second");
    client.receive(answer.data(), answer.size(), 20, server.out(), &peer);
    request = server.last();
    ASSERT_EQ(request.nonce, "second");
    ASSERT_TRUE(turn::integrity_ok(server.sent.back().data(), request, key));
    // A success without the right integrity is dropped; the real one counts.
    answer = allocated(request, ip4("192.168.1.9"), turn::long_term_key({"alice", "guess"}, "lab"));
    client.receive(answer.data(), answer.size(), 30, server.out(), &peer);
    EXPECT_EQ(client.state(), RelayState::kRunning);
    answer = allocated(request, ip4("192.168.1.9"), key);
    client.receive(answer.data(), answer.size(), 30, server.out(), &peer);
    if (!allow_private) {
      EXPECT_EQ(client.state(), RelayState::kFailed);
      EXPECT_EQ(client.error(), "relay gave a private relayed address 192.168.1.9");
      continue;
    }
    ASSERT_EQ(client.state(), RelayState::kDone);
    EXPECT_EQ(client.relayed_ip(), ip4("192.168.1.9"));
    // A peer: a permission and a channel at once, both again 240 s later. Datagrams go as Send
    // indications until the channel is bound, then as ChannelData; a bind answer with an
    // attribute that must be understood and is not does not count.
    turn::Auth auth{"alice", "lab", "second", key};
    std::vector<std::uint8_t> wrapped;
    const std::uint8_t hello[3] = {1, 2, 3};
    // The first datagram to a new peer sends a CreatePermission and then a ChannelBind, so they
    // are the last two sent. The datagram itself goes as a Send indication.
    client.wrap(ip4("11.0.0.7"), htons(4000), hello, 3, 40, server.out(), &wrapped);
    ASSERT_EQ(turn::parse(wrapped.data(), wrapped.size())->method, turn::kSend);
    const turn::Message permission = *turn::parse(server.sent.end()[-2].data(), server.sent.end()[-2].size());
    const turn::Message bind = server.last();
    ASSERT_EQ(permission.method, turn::kCreatePermission);
    ASSERT_EQ(bind.method, turn::kChannelBind);
    EXPECT_EQ(bind.channel, turn::kFirstChannel);
    const std::uint8_t odd[4] = {};
    for (const auto& reply : {turn::Builder(turn::kChannelBind, turn::kSuccess, bind.id).add(0x7001, odd, 4).finish(&auth),
                              turn::Builder(turn::kCreatePermission, turn::kSuccess, permission.id).finish(&auth)}) {
      client.receive(reply.data(), reply.size(), 50, server.out(), &peer);
    }
    client.wrap(ip4("11.0.0.7"), htons(4000), hello, 3, 60, server.out(), &wrapped);
    EXPECT_EQ(turn::parse(wrapped.data(), wrapped.size())->method, turn::kSend);
    answer = turn::Builder(turn::kChannelBind, turn::kSuccess, bind.id).finish(&auth);
    client.receive(answer.data(), answer.size(), 70, server.out(), &peer);
    client.wrap(ip4("11.0.0.7"), htons(4000), hello, 3, 80, server.out(), &wrapped);
    // The bound channel's number (0x4000), length 3, then the payload, with no padding.
    EXPECT_EQ(wrapped, (std::vector<std::uint8_t>{0x40, 0x00, 0x00, 0x03, 1, 2, 3}));
    std::size_t sent = server.sent.size();
    // Permission and channel were created at 40 ms, so their renewals fall due at 240040 ms and
    // not a millisecond before.
    client.step(240039, server.out());
    EXPECT_EQ(server.sent.size(), sent);
    client.step(240040, server.out());
    ASSERT_EQ(server.sent.size(), sent + 2);
    EXPECT_EQ(server.last().method, turn::kChannelBind);
    EXPECT_EQ(server.last().channel, turn::kFirstChannel);
    // Refreshed a minute before the 600 s end; a refused refresh ends the allocation.
    const std::size_t before = server.sent.size();
    // The allocation answered at 30 ms with 600 s ends at 600030; a minute earlier is 540030, and
    // nothing is sent at 539000.
    client.step(539000, server.out());
    EXPECT_EQ(server.sent.size(), before);
    client.step(540030, server.out());
    ASSERT_EQ(server.sent.size(), before + 1);
    EXPECT_EQ(server.last().method, turn::kRefresh);
    // 437 refuses the refresh, and the client gives up the allocation.
    answer = error_answer(server.last(), 437, "third");
    client.receive(answer.data(), answer.size(), 540040, server.out(), &peer);
    EXPECT_EQ(client.state(), RelayState::kFailed);
    EXPECT_EQ(client.error(), "relay ended the allocation (437)");
  }
}

TEST(TurnClientTest, WrongCredentialsFailOnceAndAHostileFloodCostsNothing) {
  Script server;
  TurnClient client;
  TurnClient::PeerData peer;
  client.start(kServer, htons(3478), {"alice", "wrong"}, false, 5000, 0, server.out());
  auto answer = error_answer(server.last(), 401, "n");
  // The first 401 gives a nonce and brings one signed retry.
  client.receive(answer.data(), answer.size(), 1, server.out(), &peer);
  // The server keeps the nonce and refuses again: no further rounds.
  answer = error_answer(server.last(), 401, "n");
  // A second 401 under the same nonce means the password itself is wrong, so the client fails
  // instead of retrying.
  client.receive(answer.data(), answer.size(), 2, server.out(), &peer);
  EXPECT_EQ(client.state(), RelayState::kFailed);
  EXPECT_EQ(client.error(), "relay refused the credentials (401)");
  const std::size_t sent = server.sent.size();
  // Datagrams from the server after that: none is answered, none is kept.
  std::vector<std::uint8_t> junk(1500);
  // 20000 datagrams of 1500 down to 101 bytes, whose first byte is 0x40 or 0x41 so they look like
  // ChannelData. Not one may make the client send anything.
  for (int i = 0; i < 20000; ++i) {
    for (std::size_t j = 0; j < junk.size(); ++j) junk[j] = static_cast<std::uint8_t>(i * 31 + j * 7);
    junk[0] = static_cast<std::uint8_t>(0x40 + (i & 1));  // ChannelData numbers
    client.receive(junk.data(), junk.size() - (i % 1400), 3, server.out(), &peer);
  }
  EXPECT_EQ(server.sent.size(), sent);
}

}  // namespace
}  // namespace qvn::net
