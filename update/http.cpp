/*
 * Runs a GET request hop by hop. Each URL is parsed, passed through the request's allow callback
 * and fetched over a new Conn, whose head (connecting up to the end of the headers) is bounded by
 * both the time-out and the request deadline. A redirect status resolves its Location against the
 * current URL and starts the next hop. A 200 lifts the head bound and hands the connection to
 * read_body, and any other status ends with an error. get_string wraps the body sink to collect
 * the body in a string up to a byte limit.
 */
#include "update/http.h"

#include "common/i18n.h"
#include "update/conn.h"
#include "update/http_read.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qvn::update::http {

namespace {

bool default_port(const Url& u) { return u.port == (u.https ? 443 : 80); }

std::string scheme(const Url& u) { return u.https ? "https://" : "http://"; }

// parse_url lowers the host before this check, so upper-case letters pass as lower case, while
// '_', brackets or any other byte make the URL unacceptable.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Demands a dot and at least one character before the domain: "api.github.com" matches, while
// "github.com", ".github.com" and "evilgithub.com" do not.
bool ends_with_sub(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string request_text(const Url& u, const std::vector<std::string>& extra) {
  std::string s = "GET " + u.path + " HTTP/1.1\r\nHost: " + u.host;
  if (!default_port(u)) s.append(":").append(std::to_string(u.port));
  s += "\r\nAccept-Encoding: identity\r\nConnection: close\r\n";
  for (const std::string& h : extra) s += h + "\r\n";
  s += "\r\n";
  return s;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool parse_url(std::string_view text, Url& out) {
  // Filled in a local so that a refused text leaves `out` untouched.
  Url u;
  std::string_view rest;
  if (text.starts_with("https://")) {
    u.https = true;
    u.port = 443;
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    u.port = 80;
    rest = text.substr(7);
  } else {
    return false;
  }
  std::size_t end = rest.find_first_of("/?#");
  std::string_view auth = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (std::size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  if (path.empty()) u.path = "/";
  else {
    if (path[0] != '/') u.path = "/";
    u.path += path;
  }

  if (auth.empty() || auth.find('@') != std::string_view::npos || auth[0] == '[') return false;
  std::string_view host = auth;
  if (std::size_t colon = auth.find(':'); colon != std::string_view::npos) {
    host = auth.substr(0, colon);
    std::string_view port = auth.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    unsigned v = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + unsigned(c - '0');
    }
    if (v < 1 || v > 65535) return false;
    u.port = std::uint16_t(v);
  }
  u.host = lower(host);
  if (u.host.empty() || !std::all_of(u.host.begin(), u.host.end(), host_char)) return false;
  for (char c : u.path)
    if (static_cast<unsigned char>(c) <= 32) return false;
  out = std::move(u);
  return true;
}

std::string resolve(const Url& current, std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) return std::string(target);
  std::string origin = scheme(current) + current.host;
  if (!default_port(current)) origin.append(":").append(std::to_string(current.port));
  if (target.starts_with("//")) {
    std::string out = current.https ? "https:" : "http:";
    return out.append(target);
  }
  if (target.starts_with("/")) return origin + std::string(target);
  std::string dir = current.path.substr(0, current.path.find('?'));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + dir + std::string(target);
}

bool update_host_allowed(const Url& u, bool allow_loopback) {
  if (u.host == "localhost" || u.host == "127.0.0.1") return allow_loopback;
  if (!u.https) return false;
  return u.host == kReleaseDomain || ends_with_sub(u.host, kReleaseDomain) ||
         ends_with_sub(u.host, kDownloadDomain);
}

Response get(const Request& req) {
  Response res;
  res.content_length = -1;
  const Deadline deadline =
      req.deadline_ms > 0 ? Deadline(Clock::now(), std::chrono::milliseconds(req.deadline_ms)) : Deadline();
  std::string url = req.url;
  for (int hop = 0;; ++hop) {
    Url u;
    if (!parse_url(url, u)) {
      res.error = tr_text("bad URL: %s", url.substr(0, 200));
      return res;
    }
    if (!req.allow || !req.allow(u)) {
      // TRANSLATORS: %s%s is the scheme and host ("https://example.org").
      res.error = hop > 0 ? tr_text("refusing to connect to %s%s (redirect)", scheme(u), u.host)
                          : tr_text("refusing to connect to %s%s", scheme(u), u.host);
      return res;
    }
    res.url = url;

    // The head of each hop (connect, TLS, status and headers) comes within the time-out; the
    // whole exchange within the request's deadline when it has one.
    const Deadline head_deadline = std::min(deadline, Deadline(Clock::now(), std::chrono::milliseconds(req.timeout_ms)));
    // The Conn ends with each round of the loop, so the previous connection is closed before the
    // next one opens.
    Conn c(req.cancel, req.timeout_ms, head_deadline);
    if (const Status opened = c.open(u.host, u.port, u.https); !opened) {
      res.error = opened.why();
      return res;
    }
    if (!c.send_all(request_text(u, req.headers))) {
      res.error = tr_text("send to %s failed", u.host);
      return res;
    }

    std::vector<Header> headers;
    if (const Status head = read_head(c, u.host, &res.status, &headers); !head) {
      res.error = head.why();
      return res;
    }

    if (is_redirect(res.status)) {
      const std::string* loc = find_header(headers, "location");
      if (!loc || loc->empty()) {
        res.error = tr_text("redirect without a location");
        return res;
      }
      // hop counts from 0, so a max_redirects of 5 follows five redirects and fails on a sixth; 0
      // follows none.
      if (hop >= req.max_redirects) {
        res.error = tr_text("too many redirects");
        return res;
      }
      // The next round parses and filters the resolved URL just like the first one, so a redirect
      // to a refused host ends there.
      url = resolve(u, *loc);
      continue;
    }
    if (res.status != 200) {
      res.error = res.status == 403 || res.status == 429
                      ? tr_text("HTTP %d from %s (rate limited? try again later)", res.status, u.host)
                      : tr_text("HTTP %d from %s", res.status, u.host);
      return res;
    }
    // The body may take as long as the deadline allows, each wait up to the time-out.
    c.set_deadline(deadline);
    // set_deadline above replaced the head's time-out bound, so the body is bounded only by each
    // wait and the whole-exchange deadline.
    const Status body = read_body(c, req, u.host, headers, &res.content_length);
    res.ok = body.ok();
    res.error = body.why();
    return res;
  }
}

Response get_string(Request req, std::string* body, std::size_t limit) {
  body->clear();
  bool too_large = false;
  auto sink = std::move(req.on_data);
  req.on_data = [&](const char* data, std::size_t n) {
    // Checked before appending, so body never exceeds limit: with limit 10, 8 bytes held and a
    // 4-byte piece, the piece is refused and body keeps its 8 bytes.
    if (body->size() + n > limit) {
      too_large = true;
      return false;
    }
    body->append(data, n);
    return sink ? sink(data, n) : true;
  };
  Response res = get(req);
  // Past the limit the sink said no, which ends the transfer as aborted.
  if (too_large) res.error = tr_text("response too large");
  return res;
}

}  // namespace qvn::update::http
