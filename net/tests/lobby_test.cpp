/*
 * Checks the lobby helpers one by one: whether a lobby URL may receive the account secret, how
 * `ws::parse_url` splits a URL, which text and code each error number gives, the exact JSON of the
 * login and anonymous hello messages, and how `judge_login` sorts an answer to a login hello. Each
 * test runs a table of inputs through one helper and streams the input into the failure message.
 */
#include "net/lobby.h"
#include "net/url.h"

#include <gtest/gtest.h>

namespace qvn::net {
namespace {

TEST(Lobby, SecretOnlyOverTlsOrToPrivateHosts) {
  const char* safe[] = {"ws://localhost:8080/x", "ws://127.0.0.1/",  "ws://10.1.2.3/",
                        "ws://192.168.0.5/",     "ws://172.16.0.1/", "ws://172.31.255.255/",
                        "wss://lobby.example.net/", "wss://100.64.0.1:8443/p", "ws://127.0.0.1"};
  // The 172.15 and 172.32 hosts sit just outside the 172.16 to 172.31 range. 1172.16.0.1 has a
  // four-digit first part. The upper-case `WSS` scheme, the empty string, a missing host and port
  // 0 are all expected to fail.
  const char* unsafe[] = {"ws://172.32.0.1/", "ws://172.15.0.1/",   "ws://100.64.0.1/",
                          "ws://lobby.example.net/", "ws://localhost.evil.net/", "http://127.0.0.1/",
                          "wss://",           "ws://:80/",          "ws://127.0.0.1:0/",
                          "",                 "WSS://lobby/",       "ws://1172.16.0.1/",
                          // names that only look like private addresses
                          "ws://10.evil.example/", "ws://127.0.0.1.nip.io/", "ws://192.168.example.net/",
                          "ws://172.20.example.net/"};
  for (const char* url : safe) EXPECT_TRUE(lobby_url_safe_for_secret(url)) << url;
  for (const char* url : unsafe) EXPECT_FALSE(lobby_url_safe_for_secret(url)) << url;
}

TEST(Lobby, ParseUrl) {
  std::string host, path;
  std::uint16_t port = 0;
  bool tls = true;
  // With neither port nor path given, the expected defaults are port 80 and path "/", and `ws`
  // gives tls false.
  ASSERT_TRUE(ws::parse_url("ws://host", host, port, path, tls));
  EXPECT_EQ(host, "host");
  EXPECT_EQ(port, 80);
  EXPECT_EQ(path, "/");
  EXPECT_FALSE(tls);
  ASSERT_TRUE(ws::parse_url("wss://host:8443/a/b", host, port, path, tls));
  EXPECT_EQ(port, 8443);
  EXPECT_EQ(path, "/a/b");
  EXPECT_TRUE(tls);
  // Only the text after the last colon is taken as the port, so the host keeps its inner colon:
  // "a:b" and 99.
  ASSERT_TRUE(ws::parse_url("wss://a:b:99/", host, port, path, tls));
  EXPECT_EQ(host, "a:b");
  EXPECT_EQ(port, 99);
  // The overload without the tls out-parameter is expected to refuse `wss` and accept `ws`.
  EXPECT_FALSE(ws::parse_url("wss://host/", host, port, path));
  EXPECT_TRUE(ws::parse_url("ws://host/", host, port, path));
  // 65535 is the highest port accepted. In the list below, 65616 is 65536 + 80, so a parser that
  // kept only 16 bits would read it as port 80; it must be refused instead.
  ASSERT_TRUE(ws::parse_url("ws://host:65535/", host, port, path));
  EXPECT_EQ(port, 65535);
  // A port that is not 1 to 65535 in plain digits names no port: never another one.
  for (const char* url : {"ws://host:0/", "ws://:80/", "ws://host:65616/", "ws://host:8080x/", "ws://host:/",
                          "ws://host:+80/", "ws://host: 80/", "ws://host:000080/"})
    EXPECT_FALSE(ws::parse_url(url, host, port, path, tls)) << url;
}

TEST(Lobby, ErrorTexts) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  // Zero gives an empty text. Codes without a sentence of their own, here 0x80550c03 and 1, fall
  // back to "lobby error 0x" followed by eight hex digits.
  const Case cases[] = {
      {0, ""},
      {0x80550c01, "lobby unreachable"},
      {0x80550c02, "invalid request (check the friend code)"},
      {0x80550c03, "lobby error 0x80550c03"},
      {0x80550c04, "lobby protocol mismatch (update the launcher)"},
      {0x80550c07, "the lobby knows this account with a different secret (identity.ini replaced?)"},
      {0x80550c08, "this connection has no verified identity"},
      {0x80550c09, "not found (no player with that code, or the request is gone)"},
      {0x80550c0a, "list full (200 friends / 50 pending requests)"},
      {1, "lobby error 0x00000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(friends_error_text(c.code).english(), c.text);

  struct Err {
    const char* answer;
    std::uint32_t code;
  };
  // A missing `err`, a string `err` or a non-object answer gives 0. 2153057289 is 0x80550c09 read
  // as unsigned, and -2141910007 is the same 32 bits read as signed (2153057289 - 4294967296). The
  // fraction in 2153057289.7 is dropped.
  const Err errs[] = {{"{}", 0},
                      {"{\"err\":\"5\"}", 0},
                      {"{\"err\":2153057289}", 0x80550c09},
                      {"{\"err\":-2141910007}", 0x80550c09},
                      {"{\"err\":2153057289.7}", 0x80550c09},
                      {"[1]", 0}};
  for (const Err& e : errs) {
    Json answer;
    ASSERT_TRUE(Json::parse(e.answer, &answer));
    EXPECT_EQ(lobby_error_code(answer), e.code) << e.answer;
  }
}

TEST(Lobby, HelloMessages) {
  Identity id;
  id.ok = true;
  // The largest uint64 is expected as a decimal string, so no digits are lost in the JSON.
  id.account_id = 18446744073709551615ull;
  id.secret = std::string(64, 'a');
  // The login name "Ana María!" is expected to lose its space, its two non-ASCII bytes and the
  // "!", giving "AnaMara". Keys come out sorted, and the login hello carries the secret, presence
  // false and udp_port 0.
  EXPECT_EQ(login_hello("Ana Mar\xc3\xad" "a!", id).dump(),
            "{\"account_id\":\"18446744073709551615\",\"name\":\"AnaMara\",\"op\":\"hello\",\"presence\":false,"
            "\"proto\":1,\"rid\":1,\"secret\":\"" + id.secret + "\",\"title\":\"CUSA58192\",\"udp_port\":0,"
            "\"version\":34}");
  // The anonymous name keeps its text but is cut at 16 bytes: "Ana Mar" (7) plus "í" (2) plus "a!
  // and " (7). The account_id is "0", and there is no presence or secret key.
  EXPECT_EQ(anonymous_hello("Ana Mar\xc3\xad" "a! and more text", 3658).dump(),
            "{\"account_id\":\"0\",\"name\":\"Ana Mar\xc3\xad" "a! and \",\"op\":\"hello\",\"proto\":1,\"rid\":1,"
            "\"title\":\"CUSA58192\",\"udp_port\":3658,\"version\":34}");
  // An empty name is sent as "Player".
  EXPECT_EQ(anonymous_hello("", 3658).get("name").as_string(), "Player");
  // The 16-byte cut never splits a UTF-8 character: 15 ASCII bytes and then a 2-, 3- or 4-byte
  // character keep only the ASCII; a character ending exactly at byte 16 stays.
  const struct {
    const char* name;
    const char* sent;
  } cuts[] = {
      {"ABCDEFGHIJKLMNO\xc3\xa9xyz", "ABCDEFGHIJKLMNO"},
      {"ABCDEFGHIJKLMN\xe2\x82\xacxyz", "ABCDEFGHIJKLMN"},
      {"ABCDEFGHIJKLM\xf0\x9f\x98\x80xyz", "ABCDEFGHIJKLM"},
      {"ABCDEFGHIJKLMN\xc3\xa9xyz", "ABCDEFGHIJKLMN\xc3\xa9"},
  };
  // 15 ASCII bytes plus "é" would end at byte 17, so "é" is dropped. 14 bytes plus "é" ends
  // exactly at byte 16, so it stays.
  for (const auto& c : cuts) EXPECT_EQ(anonymous_hello(c.name, 3658).get("name").as_string(), c.sent) << c.name;
  EXPECT_FALSE(anonymous_hello("x", 3658).has("secret"));
}

// The answer to a login hello, judged once for every exchange that logs in: an error wins over
// anything else the answer says, and only a true "verified" logs in.
TEST(Lobby, LoginAnswers) {
  using State = LoginAnswer::State;
  // A numeric `err` wins even beside a true `verified`. A string `err` ("5") is ignored. Only the
  // JSON boolean true logs in; "true" and 1 leave the answer unverified.
  const struct {
    const char* answer;  // null: none came
    State state;
    std::uint32_t code;
  } cases[] = {
      {nullptr, State::kNoAnswer, 0},
      {R"({"rid":1,"verified":true})", State::kLoggedIn, 0},
      {R"({"rid":1,"err":2153057282,"verified":true})", State::kRefused, 0x80550c02},
      {R"({"rid":1,"err":-2141910014})", State::kRefused, 0x80550c02},
      {R"({"rid":1})", State::kUnverified, 0},
      {R"({"rid":1,"verified":false})", State::kUnverified, 0},
      {R"({"rid":1,"verified":"true"})", State::kUnverified, 0},
      {R"({"rid":1,"verified":1})", State::kUnverified, 0},
      {R"({"rid":1,"err":"5","verified":true})", State::kLoggedIn, 0},
  };
  for (const auto& c : cases) {
    Json answer;
    if (c.answer) {
      ASSERT_TRUE(Json::parse(c.answer, &answer)) << c.answer;
    }
    // No parsed answer is passed as null, which must give kNoAnswer with code 0.
    const LoginAnswer got = judge_login(c.answer ? &answer : nullptr);
    EXPECT_EQ(got.state, c.state) << (c.answer ? c.answer : "none");
    EXPECT_EQ(got.code, c.code) << (c.answer ? c.answer : "none");
  }
}

}  // namespace
}  // namespace qvn::net
