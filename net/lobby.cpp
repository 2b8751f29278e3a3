#include "net/lobby.h"

#include "common/i18n.h"
#include "net/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

namespace qvn::net {

namespace {

// localhost, or an IPv4 address written as one in 127/8, 10/8, 172.16/12 or 192.168/16. A name
// that merely begins like such an address ("10.example.net") is a public name like any other.
bool private_ipv4_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr addr{};
  if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
  std::uint32_t a = ntohl(addr.s_addr);
  return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 16) == 0xC0A8 || (a >> 20) == 0xAC1;
}

// The first `max` bytes of `s`, shortened to the last whole UTF-8 character: a name cut inside a
// character would make the hello invalid UTF-8, which the lobby drops.
std::string cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  std::size_t end = max;
  // Step back over continuation bytes to the lead byte of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

Json hello_base() {
  Json m;
  m["op"] = "hello";
  m["rid"] = 1;
  m["proto"] = 1;
  m["version"] = 34;
  m["title"] = "CUSA58192";
  return m;
}

}  // namespace

bool lobby_url_safe_for_secret(std::string_view url) {
  std::string host, path;
  std::uint16_t port = 0;
  bool tls = false;
  if (!ws::parse_url(url, host, port, path, tls)) return false;
  return tls || private_ipv4_host(host);
}

Text friends_error_text(std::uint32_t code) {
  switch (code) {
    case 0: return {};
    case 0x80550c01: return tr_text("lobby unreachable");
    case 0x80550c02: return tr_text("invalid request (check the friend code)");
    case 0x80550c04: return tr_text("lobby protocol mismatch (update the launcher)");
    case 0x80550c07: return tr_text("the lobby knows this account with a different secret (identity.ini replaced?)");
    case 0x80550c08: return tr_text("this connection has no verified identity");
    case 0x80550c09: return tr_text("not found (no player with that code, or the request is gone)");
    case 0x80550c0a: return tr_text("list full (200 friends / 50 pending requests)");
  }
  return tr_text("lobby error 0x%08x", static_cast<unsigned>(code));
}

std::uint32_t lobby_error_code(const Json& answer) {
  const Json& err = answer.get("err");
  return err.kind == Json::kNumber ? static_cast<std::uint32_t>(err.integer()) : 0;
}

LoginAnswer judge_login(const Json* hello) {
  if (!hello) return {};
  if (const std::uint32_t err = lobby_error_code(*hello)) return {LoginAnswer::State::kRefused, err};
  const Json& verified = hello->get("verified");
  if (!(verified.kind == Json::kBool && verified.boolean)) return {LoginAnswer::State::kUnverified};
  return {LoginAnswer::State::kLoggedIn};
}

Json login_hello(std::string_view configured_name, const Identity& id) {
  Json m = hello_base();
  m["name"] = online_name(configured_name);
  m["account_id"] = u64_str(id.account_id);
  m["secret"] = id.secret;
  m["presence"] = false;
  m["udp_port"] = 0;
  return m;
}

Json anonymous_hello(std::string_view configured_name, std::uint16_t udp_port) {
  Json m = hello_base();
  m["name"] = configured_name.empty() ? std::string("Player") : cut_utf8(configured_name, 16);
  m["account_id"] = "0";
  m["udp_port"] = udp_port;
  return m;
}

}  // namespace qvn::net
