/*
 * Reads an HTTP/1.1 answer from any ByteSource, whose fill() buffers what receive() returns and
 * whose read_line() splits it into lines. read_head takes the status line and headers and passes
 * over a bounded number of interim answers. read_body then frames the body as chunked, by
 * Content-Length or up to the end of the stream, and hands each piece to the request's sink and
 * progress callbacks. failure_text turns the source's stop reason into the message, so a cancel or
 * a deadline is reported as such rather than as truncation.
 */
#include "update/http_read.h"

#include "common/i18n.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qvn::update::http {

namespace {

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

// Reads header lines up to the empty one.
Status read_headers(ByteSource& in, const std::string& host, std::vector<Header>& out) {
  // Only the lines' text, not their line ends, counts toward kMaxHeaderBytes. A line without ':'
  // is skipped, names are lowered for find_header, and repeated names are all kept in order.
  std::size_t total = 0;
  std::string line;
  for (;;) {
    // A line longer than kReadStep also lands here and reads as truncated.
    if (in.read_line(line) != LineRead::kOk) {
      if (in.stop() == Stop::kDeadline) return Failure{failure_text(in, {}, host)};
      return Failure{tr_text("truncated HTTP headers from %s", host)};
    }
    if (line.empty()) return {};
    total += line.size();
    if (total > kMaxHeaderBytes) return Failure{tr_text("HTTP headers too long")};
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
    // n * 10 + d fits exactly when n <= (INT64_MAX - d) / 10; with n = 922337203685477580, digit 7
    // passes and gives INT64_MAX, while digit 8 fails.
    if (n > (INT64_MAX - (v[i] - '0')) / 10) return false;
    n = n * 10 + (v[i] - '0');
  }
  if (digits == 0 || (neg && n != 0)) return false;
  out = n;
  return true;
}

// Chooses the body's framing from the headers and streams the body from the source's buffer to the
// request's sink; it holds references, so it lives only inside read_body.
class BodyReader {
 public:
  BodyReader(ByteSource& in, const Request& r, const std::string& host) : in_(in), r_(r), host_(host) {}

  Status read(const std::vector<Header>& hs, std::int64_t* content_length) {
    const std::string* te = find_header(hs, "transfer-encoding");
    // Chunked coding wins over Content-Length, and any value mentioning it counts, such as "gzip,
    // chunked"; an empty Content-Length counts as none, and the body then runs to the end of the
    // stream.
    if (te && lower(*te).find("chunked") != std::string::npos) return chunked();
    if (const std::string* cl = find_header(hs, "content-length"); cl && !cl->empty()) {
      if (!parse_length(*cl, *content_length)) return Failure{tr_text("bad Content-Length")};
      total_ = *content_length;
      return known(std::uint64_t(*content_length));
    }
    return to_end();
  }

 private:
  // Hands the bytes waiting in the buffer (at most `max`) to the sink; false when it aborted.
  bool deliver(std::uint64_t max, std::uint64_t* taken) {
    // Bytes are handed straight from the buffer; when the sink refuses them they are neither
    // consumed nor counted.
    std::size_t n = std::size_t(std::min<std::uint64_t>(in_.available(), max));
    *taken = n;
    if (n == 0) return true;
    if (r_.on_data && !r_.on_data(in_.data(), n)) return false;
    in_.consume(n);
    received_ += n;
    if (r_.on_progress) r_.on_progress(received_, total_);
    return true;
  }

  Status known(std::uint64_t left) {
    while (left > 0) {
      if (in_.available() == 0 && !in_.fill())
        return Failure{failure_text(in_, tr_text("truncated body from %s", host_), host_)};
      std::uint64_t n;
      if (!deliver(left, &n)) return Failure{"aborted"};
      left -= n;
    }
    return {};
  }

  // Only the clean end of the stream ends a body without a length: a reset or a time-out is a
  // failed read, over https as over http.
  Status to_end() {
    for (;;) {
      if (in_.available() == 0 && !in_.fill()) {
        if (in_.stop() == Stop::kEnd) return {};
        return Failure{failure_text(in_, tr_text("read failed from %s", host_), host_)};
      }
      std::uint64_t n;
      if (!deliver(UINT64_MAX, &n)) return Failure{"aborted"};
    }
  }

  // Trailer lines after the last chunk, up to the empty line or the end of the stream, at most
  // kMaxTrailerBytes of them: a server cannot keep the answer going with endless trailers.
  Status trailers() {
    std::string line;
    std::size_t total = 0;
    for (;;) {
      LineRead r = in_.read_line(line);
      // A stream that ends right after the last chunk counts as a complete body.
      if (r == LineRead::kEnd && in_.stop() == Stop::kEnd) return {};
      if (r == LineRead::kTooLong) return Failure{tr_text("HTTP trailers too long")};
      if (r != LineRead::kOk)
        return Failure{failure_text(in_, tr_text("truncated chunked body from %s", host_), host_)};
      if (line.empty()) return {};
      total += line.size() + 2;
      if (total > kMaxTrailerBytes) return Failure{tr_text("HTTP trailers too long")};
    }
  }

  Status chunked() {
    std::string line;
    for (;;) {
      if (in_.read_line(line) != LineRead::kOk)
        return Failure{failure_text(in_, tr_text("truncated chunked body from %s", host_), host_)};
      std::uint64_t size = 0;
      std::size_t digits = 0;
      // Hex digits are read up to the first other byte, so an extension after ';' is ignored:
      // "1a;x=y" is 26 bytes.
      for (char ch : line) {
        int v = (ch >= '0' && ch <= '9') ? ch - '0'
                : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                           : -1;
        if (v < 0) break;
        // Fifteen digits keep size below 2^60, so size * 16 cannot overflow; leading zeros count
        // too.
        if (++digits > 15) return Failure{tr_text("bad chunk header")};  // beyond any body this client takes
        size = size * 16 + std::uint64_t(v);
      }
      if (digits == 0) return Failure{tr_text("bad chunk header")};
      if (size == 0) return trailers();
      while (size > 0) {
        if (in_.available() == 0 && !in_.fill())
          return Failure{failure_text(in_, tr_text("truncated chunked body from %s", host_), host_)};
        std::uint64_t n;
        if (!deliver(size, &n)) return Failure{"aborted"};
        size -= n;
      }
      if (in_.read_line(line) != LineRead::kOk)
        return Failure{failure_text(in_, tr_text("truncated chunked body from %s", host_), host_)};
      if (!line.empty()) return Failure{failure_text(in_, tr_text("bad chunk end from %s", host_), host_)};
    }
  }

  ByteSource& in_;
  const Request& r_;
  const std::string& host_;
  std::uint64_t received_ = 0;
  std::int64_t total_ = -1;
};

}  // namespace

bool ByteSource::fill() {
  // Once a stop is recorded no more reads happen, so stop() keeps the first reason.
  if (stop_ != Stop::kNone) return false;
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  std::size_t old = buf_.size();
  buf_.resize(old + kReadStep);
  Stop why = Stop::kFailed;
  std::size_t n = receive(buf_.data() + old, kReadStep, &why);
  buf_.resize(old + n);
  if (n == 0) stop_ = why;
  return n > 0;
}

LineRead ByteSource::read_line(std::string& line) {
  std::size_t scanned = pos_;
  for (;;) {
    std::size_t nl = buf_.find('\n', scanned);
    // A line longer than kReadStep bytes, its '\r' included, is refused even when it is complete.
    if (nl != std::string::npos && nl - pos_ > kReadStep) return LineRead::kTooLong;
    if (nl != std::string::npos) {
      std::size_t end = nl;
      if (end > pos_ && buf_[end - 1] == '\r') --end;
      line.assign(buf_, pos_, end - pos_);
      pos_ = nl + 1;
      return LineRead::kOk;
    }
    // With no newline and more than kReadStep unread, no further read is made, which caps the
    // buffer near two steps.
    if (available() > kReadStep) return LineRead::kTooLong;
    // The scan resumes past the bytes already searched, counted from the unread start because fill
    // moves that start to the front.
    scanned = buf_.size() - pos_;  // offset kept across the compaction in fill()
    if (!fill()) return LineRead::kEnd;
    scanned += pos_;
  }
}

std::size_t BytesSource::receive(char* into, std::size_t cap, Stop* why) {
  // At most step_ bytes per call, so a step of 1 brings every line and chunk in byte by byte; once
  // rest_ is empty it reports kEnd.
  std::size_t n = std::min({cap, step_, rest_.size()});
  if (n == 0) {
    *why = Stop::kEnd;
    return 0;
  }
  std::memcpy(into, rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

const std::string* find_header(const std::vector<Header>& hs, std::string_view name) {
  for (const Header& h : hs)
    if (h.name == name) return &h.value;
  return nullptr;
}

Text failure_text(const ByteSource& in, Text what, const std::string& host) {
  // A cancel outranks a deadline, which outranks `what`; a stall or a reset keeps `what`.
  if (in.cancelled() || in.stop() == Stop::kCancelled) return tr_text("cancelled");
  if (in.stop() == Stop::kDeadline) return tr_text("timed out waiting for %s", host);
  return what;
}

Status read_head(ByteSource& in, const std::string& host, int* status, std::vector<Header>* headers) {
  for (int interim = 0;; ++interim) {
    std::string line;
    if (in.read_line(line) != LineRead::kOk) {
      if (in.cancelled() || in.stop() == Stop::kCancelled || in.stop() == Stop::kDeadline)
        return Failure{failure_text(in, {}, host)};
      return Failure{tr_text("no HTTP response from %s", host)};
    }
    // The code is read from the digits starting at index 9, at most seven of them: "HTTP/1.1 200
    // OK" gives 200.
    if (line.size() < 12 || !line.starts_with("HTTP/"))
      return Failure{tr_text("bad HTTP response from %s", host)};
    int code = 0;
    for (std::size_t i = 9; i < line.size() && i < 16 && line[i] >= '0' && line[i] <= '9'; ++i)
      code = code * 10 + (line[i] - '0');
    *status = code;
    headers->clear();
    if (Status read = read_headers(in, host, *headers); !read) return read;
    // 101 counts as final and other codes below 200 as interim; the headers are cleared each
    // round, so only the final answer's headers are returned.
    if (code >= 200 || code == 101) return {};
    // An interim answer: the final one follows on the same connection, but not for ever.
    if (interim + 1 >= kMaxInterim)
      return Failure{tr_text("too many interim answers from %s", host)};
  }
}

Status read_body(ByteSource& in, const Request& req, const std::string& host, const std::vector<Header>& hs,
                 std::int64_t* content_length) {
  BodyReader body(in, req, host);
  return body.read(hs, content_length);
}

Response read_response(std::string_view bytes, const Request& req, const std::string& host, std::size_t step) {
  Response res;
  // The bytes are read step bytes at a time, and no redirect is followed: any status but 200 is an
  // error.
  BytesSource in(bytes, step);
  std::vector<Header> headers;
  if (const Status head = read_head(in, host, &res.status, &headers); !head) {
    res.error = head.why();
    return res;
  }
  if (res.status != 200) {
    res.error = tr_text("HTTP %d from %s", res.status, host);
    return res;
  }
  const Status body = read_body(in, req, host, headers, &res.content_length);
  res.ok = body.ok();
  res.error = body.why();
  return res;
}

}  // namespace qvn::update::http
