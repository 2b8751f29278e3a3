// Fuzz target: URLs from outside (the release list's asset links, redirect targets, the lobby
// URL in launcher.ini). The input is a URL, a zero byte, then a redirect target.
//   - http::parse_url accepts only what a request can carry: a lower-case host of host
//     characters, a port from 1 to 65535, a path that starts with "/", holds no fragment and no
//     blank or control byte; an accepted URL written back reads to the same parts;
//   - resolve never makes a URL that leaves the scheme's form, and the host filter lets through
//     only the release hosts over https and loopback when that is allowed;
//   - ws::parse_url gives the port that is written, never another one.
#include "net/url.h"
#include "update/http.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using qvn::update::http::Url;

bool ends_with_label(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string written(const Url& u) {
  return std::string(u.https ? "https://" : "http://") + u.host + ":" + std::to_string(u.port) + u.path;
}

void check_http(std::string_view text) {
  Url u;
  if (!qvn::update::http::parse_url(text, u)) return;
  if (u.host.empty() || u.port == 0 || u.path.empty() || u.path[0] != '/') std::abort();
  if (u.path.find('#') != std::string::npos) std::abort();
  for (char c : u.host)
    if (c >= 'A' && c <= 'Z') std::abort();
  for (char c : u.host + u.path)
    if (static_cast<unsigned char>(c) <= 32) std::abort();
  Url back;
  if (!qvn::update::http::parse_url(written(u), back)) std::abort();
  if (back.https != u.https || back.host != u.host || back.port != u.port || back.path != u.path) std::abort();

  for (bool loopback : {false, true}) {
    if (!qvn::update::http::update_host_allowed(u, loopback)) continue;
    const bool local = u.host == "localhost" || u.host == "127.0.0.1";
    if (local ? !loopback
              : !u.https || !(u.host == "github.com" || ends_with_label(u.host, "github.com") ||
                              ends_with_label(u.host, "githubusercontent.com")))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = in.find('\0');
  const std::string_view url = in.substr(0, zero);
  const std::string_view target = zero == std::string_view::npos ? std::string_view() : in.substr(zero + 1);

  check_http(url);
  Url current;
  if (qvn::update::http::parse_url(url, current)) {
    const std::string next = qvn::update::http::resolve(current, target);
    check_http(next);
    // A relative target stays on the current origin.
    if (!target.starts_with("http://") && !target.starts_with("https://") && !target.starts_with("//")) {
      Url hop;
      if (qvn::update::http::parse_url(next, hop) && (hop.host != current.host || hop.port != current.port ||
                                                    hop.https != current.https))
        std::abort();
    }
  }

  std::string host, path;
  std::uint16_t port = 0;
  bool tls = false;
  if (qvn::net::ws::parse_url(url, host, port, path, tls)) {
    if (host.empty() || port == 0 || path.empty() || path[0] != '/') std::abort();
    const std::string_view rest = url.substr(tls ? 6 : 5);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority != host) {
      // host ":" port, the port in digits that read as the port given.
      if (authority.substr(0, host.size()) != host || authority[host.size()] != ':') std::abort();
      const std::string_view digits = authority.substr(host.size() + 1);
      unsigned value = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') std::abort();
        value = value * 10 + unsigned(c - '0');
        if (value > 65535) std::abort();
      }
      if (digits.empty() || value != port) std::abort();
    }
  }
  return 0;
}
