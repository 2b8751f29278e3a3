// What the launcher puts on the wire to the lobby and to STUN servers, as exact bytes and text
// written out here, not produced by the code under test: the WebSocket frames and opening
// handshake, the STUN Binding request and a real answer, and the lobby's JSON messages.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "net/friends.h"
#include "net/lobby.h"
#include "net/report.h"
#include "net/stun.h"
#include "net/ws.h"

namespace qvn::net {
namespace {

// Each int is narrowed to one char, so values above 127 such as 0xFF keep their bit pattern in the
// string and can be compared byte for byte with an encoded frame.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// The sizes 125, 126, 65535 and 65536 sit on both sides of the limits between the one-byte,
// two-byte and eight-byte payload length forms of a WebSocket frame, and a close frame with no
// payload is included.
TEST(WireText, ClientFramesAreFinalMaskedAndBigEndian) {
  const struct {
    ws::Opcode op;
    std::size_t size;
    std::string head;  // up to the mask key
  } cases[] = {
      {ws::Opcode::kText, 5, bytes({0x81, 0x85})},
      {ws::Opcode::kText, 125, bytes({0x81, 0xFD})},
      {ws::Opcode::kText, 126, bytes({0x81, 0xFE, 0x00, 0x7E})},
      {ws::Opcode::kText, 65535, bytes({0x81, 0xFE, 0xFF, 0xFF})},
      {ws::Opcode::kBinary, 65536, bytes({0x82, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0})},
      {ws::Opcode::kClose, 0, bytes({0x88, 0x80})},
  };
  // Mask keys from all six frames are collected: the check below passes once any two of them
  // differ.
  std::set<std::string> keys;
  for (const auto& c : cases) {
    std::string payload(c.size, '\0');
    // A cycling a..z payload makes an XOR with the wrong key byte or offset show up as a mismatch.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    const std::string frame = ws::encode_frame(c.op, payload, true);
    // A masked frame is the head, a 4-byte mask key and the payload: for 126 bytes that is 4 + 4 +
    // 126 = 134.
    ASSERT_EQ(frame.size(), c.head.size() + 4 + c.size) << c.size;
    EXPECT_EQ(frame.substr(0, c.head.size()), c.head) << c.size;
    // The key is read from right after the head, so a wrong length form also shifts the key and
    // breaks the unmasking below.
    const std::string key = frame.substr(c.head.size(), 4);
    keys.insert(key);
    std::string unmasked = frame.substr(c.head.size() + 4);
    // XOR with key[i % 4] undoes the masking, since the same operation applies and removes it.
    for (std::size_t i = 0; i < unmasked.size(); ++i) unmasked[i] = static_cast<char>(unmasked[i] ^ key[i % 4]);
    EXPECT_EQ(unmasked, payload) << c.size;
  }
  EXPECT_GT(keys.size(), 1u) << "every frame draws a fresh mask key";
  // With masking off, no key is written, so "hello" takes only the two head bytes and its five
  // bytes.
  EXPECT_EQ(ws::encode_frame(ws::Opcode::kText, "hello", false), bytes({0x81, 0x05, 'h', 'e', 'l', 'l', 'o'}));
}

TEST(WireText, OpeningHandshake) {
  // The key and accept value of RFC 6455's own example.
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  // The key is passed in, so the whole request is fixed text and can be compared exactly.
  EXPECT_EQ(ws::handshake_request("lobby.example", 443, "/ws", true, key),
            "GET /ws HTTP/1.1\r\nHost: lobby.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            "User-Agent: qvn-lobby-client/1\r\n\r\n");
  // The port is named only when it is not the scheme's own.
  const struct {
    std::uint16_t port;
    bool tls;
    std::string start;
  } hosts[] = {
      {8080, false, "GET /p HTTP/1.1\r\nHost: 10.0.0.5:8080\r\nUpgrade"},
      {80, false, "GET /p HTTP/1.1\r\nHost: 10.0.0.5\r\nUpgrade"},
      {443, false, "GET /p HTTP/1.1\r\nHost: 10.0.0.5:443\r\nUpgrade"},
      {80, true, "GET /p HTTP/1.1\r\nHost: 10.0.0.5:80\r\nUpgrade"},
  };
  // Only the start up to "Upgrade" is compared, which covers the Host line where the port may
  // appear.
  for (const auto& h : hosts) {
    const std::string request = ws::handshake_request("10.0.0.5", h.port, "/p", h.tls, key);
    EXPECT_EQ(request.substr(0, h.start.size()), h.start);
  }

  // The accept value is the one paired with the key above.
  const std::string good =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  // Accepted and refused answers: header names match in any case with spaces trimmed and any
  // status text after 101 is taken, while a changed accept value, HTTP/1.0, another status, a
  // missing header or a cut-off answer are refused.
  const struct {
    std::string answer;
    bool accepted;
  } cases[] = {
      {good, true},
      {"HTTP/1.1 101 OK\r\nsec-websocket-accept:   s3pPLMBiTxaQ9kYGzzhZRbK+xOo=  \r\n\r\n", true},
      {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOO=\r\n\r\n", false},
      {"HTTP/1.0 101 Switching Protocols\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", false},
      {"HTTP/1.1 403 Forbidden\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", false},
      {"HTTP/1.1 101 Switching Protocols\r\n\r\n", false},
      {"HTTP/1.1 10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ws::handshake_accepted(c.answer, key), c.accepted) << c.answer;
  // The same good answer is refused for another key, so the accept value really is checked against
  // the key.
  EXPECT_FALSE(ws::handshake_accepted(good, "x3JJHMbDL1EzLkh9GBhXDw=="));
  // The launcher's own server side gives the same answer to its client's request.
  EXPECT_EQ(ws::server_handshake_response(ws::handshake_request("h", 80, "/", false, key)), good);
}

TEST(WireText, StunBindingRequestAndARealAnswer) {
  // The transaction id is copied into the message in memory order.
  const std::uint8_t id_bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  stun::TxId id;
  // The 12 id bytes are split over w0 (8 bytes) and w1 (4 bytes) by memcpy, so the request must
  // show them as 1..12 in that order.
  std::memcpy(&id.w0, id_bytes, 8);
  std::memcpy(&id.w1, id_bytes + 8, 4);
  const auto request = stun::encode_binding_request(id);
  EXPECT_EQ(std::string(request.begin(), request.end()),
            bytes({0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // RFC 5769's sample IPv4 response: SOFTWARE, XOR-MAPPED-ADDRESS 192.0.2.1:32853,
  // MESSAGE-INTEGRITY and FINGERPRINT.
  const std::string answer = bytes({
      0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
      0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
      0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
      0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
      0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96,
  });
  // The size is checked first, because the id is then read at fixed offsets in the answer.
  ASSERT_EQ(answer.size(), 80u);
  stun::TxId answer_id;
  // The answer's id is taken from the same offsets where the request carries its id, so the decode
  // below sees a matching transaction.
  std::memcpy(&answer_id.w0, answer.data() + 8, 8);
  std::memcpy(&answer_id.w1, answer.data() + 16, 4);
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  EXPECT_TRUE(stun::looks_like_stun(answer.data(), answer.size()));
  ASSERT_EQ(stun::decode_binding_response(answer.data(), answer.size(), answer_id, &ip, &port), stun::Decoded::kMapped);
  EXPECT_EQ(stun::ip_str(ip), "192.0.2.1");
  // The port is checked through its bytes in memory, which shows it is kept in network order
  // rather than host order.
  const auto* p = reinterpret_cast<const std::uint8_t*>(&port);
  EXPECT_EQ(p[0] * 256 + p[1], 32853);  // network order in memory
  // The same answer checked against the request's own id is reported as another transaction, so a
  // mismatching id is noticed and not taken as a mapping.
  EXPECT_EQ(stun::decode_binding_response(answer.data(), answer.size(), id, &ip, &port),
            stun::Decoded::kOtherTransaction);
}

TEST(WireText, LobbyMessagesAreExactJson) {
  Identity id;
  id.ok = true;
  // The id appears in every message as a quoted decimal string, as the expected texts below show.
  id.account_id = 1000000000000000001ull;
  id.secret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  // The name "Ann Marie!" comes out as "AnnMarie" here, with the space and the "!" left out.
  const std::string hello =
      R"({"account_id":"1000000000000000001","name":"AnnMarie","op":"hello","presence":false,"proto":1,"rid":1,)"
      R"("secret":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff","title":"CUSA58192",)"
      R"("udp_port":0,"version":34})";
  // Each message of one friends action is dumped on a line of its own. The hello is rid 1, an
  // action message is rid 2 and the two list requests are rids 3 and 4. A refresh sends no rid 2.
  const auto requests = [&](int kind, std::string arg) {
    std::string all;
    for (const Json& m : friends_requests("Ann Marie!", id, {kind, std::move(arg)})) all += m.dump() + "\n";
    return all;
  };
  const std::string lists = R"({"op":"friend_requests","rid":3})" "\n" R"({"op":"friend_list","rid":4})" "\n";
  const BugReport report = make_bug_report("  it froze \"here\"\twith 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n",
                                           "OS: Linux\n\n[1] \x01 ok\\\n", id, "launcher Dec 13 2026");

  const struct {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"anonymous hello", anonymous_hello("Ann Marie with a long name", 3658).dump(),
       R"({"account_id":"0","name":"Ann Marie with a","op":"hello","proto":1,"rid":1,"title":"CUSA58192",)"
       R"("udp_port":3658,"version":34})"},
      {"anonymous hello without a name", anonymous_hello("", 3658).dump(),
       R"({"account_id":"0","name":"Player","op":"hello","proto":1,"rid":1,"title":"CUSA58192",)"
       R"("udp_port":3658,"version":34})"},
      {"login hello", login_hello("Ann Marie!", id).dump(), hello},
      {"refresh", requests(FriendsAction::kRefresh, ""), hello + "\n" + lists},
      {"friend request", requests(FriendsAction::kRequest, "K7PM2QXA"),
       hello + "\n" + R"({"code":"K7PM2QXA","op":"friend_request","rid":2})" "\n" + lists},
      {"accept", requests(FriendsAction::kAccept, "77"),
       hello + "\n" + R"({"account_id":"77","op":"friend_accept","rid":2})" "\n" + lists},
      {"decline", requests(FriendsAction::kDecline, "79"),
       hello + "\n" + R"({"account_id":"79","op":"friend_decline","rid":2})" "\n" + lists},
      {"remove", requests(FriendsAction::kRemove, "81"),
       hello + "\n" + R"({"account_id":"81","op":"friend_remove","rid":2})" "\n" + lists},
      {"bug report", bug_report_message(report).dump(),
       R"({"log":"OS: Linux\n\n[1] \u0001 ok\\\n","op":"bug_report","rid":2,)"
       R"("text":"it froze \"here\"\twith <secret>","version":"launcher Dec 13 2026"})"},
  };
  // The anonymous cases show a long name cut to 16 characters, "Player" used for an empty name,
  // and account_id "0" with no secret.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace qvn::net
