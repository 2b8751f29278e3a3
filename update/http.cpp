#include "update/http.h"

#include "update/conn.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qvn::net::http {

namespace {

bool default_port(const Url& u) { return u.port == (u.https ? 443 : 80); }

std::string scheme(const Url& u) { return u.https ? "https://" : "http://"; }

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool ends_with_sub(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim_blanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

struct Header {
  std::string name;  // lower case
  std::string value;
};

const std::string* find_header(const std::vector<Header>& hs, std::string_view name) {
  for (const Header& h : hs)
    if (h.name == name) return &h.value;
  return nullptr;
}

// Reads header lines up to the empty one. Empty text on success, else the error.
std::string read_headers(Conn& c, const std::string& host, std::vector<Header>& out) {
  std::size_t total = 0;
  std::string line;
  for (;;) {
    if (c.read_line(line) != LineRead::kOk) return "truncated HTTP headers from " + host;
    if (line.empty()) return {};
    total += line.size();
    if (total > 65536) return "HTTP headers too long";
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out.push_back({lower(std::string_view(line).substr(0, colon)),
                   trim_blanks(std::string_view(line).substr(colon + 1))});
  }
}

// Parses a Content-Length value: optional sign, then decimal digits (anything after them is
// ignored). False for a negative value, no digits or a value past 2^63 - 1.
bool parse_length(std::string_view v, std::int64_t& out) {
  std::size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) neg = v[i++] == '-';
  std::int64_t n = 0;
  std::size_t digits = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++digits) {
    if (n > (INT64_MAX - (v[i] - '0')) / 10) return false;
    n = n * 10 + (v[i] - '0');
  }
  if (digits == 0 || (neg && n != 0)) return false;
  out = n;
  return true;
}

// The body of a 200 answer, delivered to the request's sink. Empty text when complete.
class BodyReader {
 public:
  BodyReader(Conn& c, const Request& r, const std::string& host) : c_(c), r_(r), host_(host) {}

  std::string read(const std::vector<Header>& hs, std::int64_t& content_length) {
    const std::string* te = find_header(hs, "transfer-encoding");
    if (te && lower(*te).find("chunked") != std::string::npos) return chunked();
    if (const std::string* cl = find_header(hs, "content-length"); cl && !cl->empty()) {
      if (!parse_length(*cl, content_length)) return "bad Content-Length";
      total_ = content_length;
      return known(std::uint64_t(content_length));
    }
    return to_end();
  }

 private:
  // Hands the bytes waiting in the buffer (at most `max`) to the sink; false when it aborted.
  bool deliver(std::uint64_t max, std::uint64_t* taken) {
    std::size_t n = std::size_t(std::min<std::uint64_t>(c_.available(), max));
    *taken = n;
    if (n == 0) return true;
    if (r_.on_data && !r_.on_data(c_.data(), n)) return false;
    c_.consume(n);
    received_ += n;
    if (r_.on_progress) r_.on_progress(received_, total_);
    return true;
  }

  std::string failed(const char* what) {
    if (c_.cancelled()) return "cancelled";
    return std::string(what) + " from " + host_;
  }

  std::string known(std::uint64_t left) {
    while (left > 0) {
      if (c_.available() == 0 && !c_.fill()) return failed("truncated body");
      std::uint64_t n;
      if (!deliver(left, &n)) return "aborted";
      left -= n;
    }
    return {};
  }

  std::string to_end() {
    for (;;) {
      if (c_.available() == 0 && !c_.fill()) {
        if (c_.at_end()) return {};
        return failed("read failed");
      }
      std::uint64_t n;
      if (!deliver(UINT64_MAX, &n)) return "aborted";
    }
  }

  std::string chunked() {
    std::string line;
    for (;;) {
      if (c_.read_line(line) != LineRead::kOk) return failed("truncated chunked body");
      std::uint64_t size = 0;
      std::size_t digits = 0;
      for (char ch : line) {
        int v = (ch >= '0' && ch <= '9') ? ch - '0'
                : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                           : -1;
        if (v < 0) break;
        if (++digits > 15) return "bad chunk header";  // beyond any body this client takes
        size = size * 16 + std::uint64_t(v);
      }
      if (digits == 0) return "bad chunk header";
      if (size == 0) {
        while (c_.read_line(line) == LineRead::kOk && !line.empty()) {
        }
        return {};
      }
      while (size > 0) {
        if (c_.available() == 0 && !c_.fill()) return failed("truncated chunked body");
        std::uint64_t n;
        if (!deliver(size, &n)) return "aborted";
        size -= n;
      }
      if (c_.read_line(line) != LineRead::kOk) return failed("truncated chunked body");
      if (!line.empty()) return failed("bad chunk end");
    }
  }

  Conn& c_;
  const Request& r_;
  const std::string& host_;
  std::uint64_t received_ = 0;
  std::int64_t total_ = -1;
};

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
  std::string url = req.url;
  for (int hop = 0;; ++hop) {
    Url u;
    if (!parse_url(url, u)) {
      res.error = "bad URL: " + url.substr(0, 200);
      return res;
    }
    if (!req.allow || !req.allow(u)) {
      res.error = "refusing to connect to " + scheme(u) + u.host + (hop > 0 ? " (redirect)" : "");
      return res;
    }
    res.url = url;

    Conn c(req.cancel, req.timeout_ms);
    if (std::string err = c.open(u.host, u.port, u.https); !err.empty()) {
      res.error = std::move(err);
      return res;
    }
    if (!c.send_all(request_text(u, req.headers))) {
      res.error = "send to " + u.host + " failed";
      return res;
    }

    std::vector<Header> headers;
    for (;;) {
      std::string line;
      if (c.read_line(line) != LineRead::kOk) {
        res.error = c.cancelled() ? "cancelled" : "no HTTP response from " + u.host;
        return res;
      }
      if (line.size() < 12 || !line.starts_with("HTTP/")) {
        res.error = "bad HTTP response from " + u.host;
        return res;
      }
      int status = 0;
      for (std::size_t i = 9; i < line.size() && i < 16 && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
      res.status = status;
      headers.clear();
      if (std::string err = read_headers(c, u.host, headers); !err.empty()) {
        res.error = std::move(err);
        return res;
      }
      if (status >= 200 || status == 101) break;  // anything below is an interim answer
    }

    if (is_redirect(res.status)) {
      const std::string* loc = find_header(headers, "location");
      if (!loc || loc->empty()) {
        res.error = "redirect without a location";
        return res;
      }
      if (hop >= req.max_redirects) {
        res.error = "too many redirects";
        return res;
      }
      url = resolve(u, *loc);
      continue;
    }
    if (res.status != 200) {
      res.error = "HTTP " + std::to_string(res.status) + " from " + u.host;
      if (res.status == 403 || res.status == 429) res.error += " (rate limited? try again later)";
      return res;
    }
    BodyReader body(c, req, u.host);
    res.error = body.read(headers, res.content_length);
    res.ok = res.error.empty();
    return res;
  }
}

Response get_string(Request req, std::string* body, std::size_t limit) {
  body->clear();
  bool too_large = false;
  auto sink = std::move(req.on_data);
  req.on_data = [&](const char* data, std::size_t n) {
    if (body->size() + n > limit) {
      too_large = true;
      return false;
    }
    body->append(data, n);
    return sink ? sink(data, n) : true;
  };
  Response res = get(req);
  if (too_large && res.error == "aborted") res.error = "response too large";
  return res;
}

}  // namespace qvn::net::http
