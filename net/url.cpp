#include "net/url.h"


namespace qvn::net::ws {

bool parse_url(std::string_view url, std::string& host, std::uint16_t& port, std::string& path, bool& tls) {
  tls = url.starts_with("wss://");
  std::string_view prefix = tls ? "wss://" : "ws://";
  if (!url.starts_with(prefix)) return false;
  std::string_view rest = url.substr(prefix.size());
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  port = tls ? 443 : 80;
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = std::string(authority.substr(0, colon));
    // Decimal digits only, up to 65535: "8080x" or "70000" names no port (read as atoi would,
    // they would connect to 8080 and to 4464).
    const std::string_view digits = authority.substr(colon + 1);
    std::uint32_t value = 0;
    bool ok = !digits.empty() && digits.size() <= 5;
    for (char c : digits) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    port = ok && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
  } else {
    host = std::string(authority);
  }
  return !host.empty() && port != 0;
}

bool parse_url(std::string_view url, std::string& host, std::uint16_t& port, std::string& path) {
  bool tls = false;
  return parse_url(url, host, port, path, tls) && !tls;
}

}  // namespace qvn::net::ws
