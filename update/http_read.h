// Reading an HTTP/1.1 answer: the status line, headers, interim (1xx) answers, and the body by
// Content-Length, chunks (with trailers) or to the end of the stream. It reads from any byte
// source: a connection (update/conn.h) or bytes in memory (read_response), so the same code is
// tested and fuzzed without a socket. Internal to update/.
#pragma once

#include "common/result.h"
#include "update/http.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::update::http {

enum class LineRead { kOk, kEnd, kTooLong };

// Why a source gave no more bytes.
enum class Stop {
  kNone,       // it still may
  kEnd,        // the clean end of the stream
  kFailed,     // a read failed (a reset, a TLS error)
  kStalled,    // no byte came within the wait time
  kDeadline,   // the exchange's deadline passed
  kCancelled,  // the cancel flag was set
};

// A buffer filled from somewhere, read line by line or in pieces.
class ByteSource {
 public:
  static constexpr std::size_t kReadStep = 16384;

  virtual ~ByteSource() = default;

  // One read of at most kReadStep bytes into the buffer. False when nothing came; stop() then
  // says why, and every later call is false at once.
  [[nodiscard]] bool fill();
  // A line without its line feed and one carriage return before it. kTooLong when more than
  // kReadStep bytes wait without a line feed.
  LineRead read_line(std::string& line);

  const char* data() const { return buf_.data() + pos_; }
  std::size_t available() const { return buf_.size() - pos_; }
  void consume(std::size_t n) { pos_ += n; }
  Stop stop() const { return stop_; }
  virtual bool cancelled() const { return false; }

 protected:
  // Reads at most `cap` bytes into `into` and returns how many; 0 with *why set otherwise.
  virtual std::size_t receive(char* into, std::size_t cap, Stop* why) = 0;

 private:
  std::string buf_;
  std::size_t pos_ = 0;
  Stop stop_ = Stop::kNone;
};

// Bytes in memory, handed out `step` bytes at a time (so that every place where a read can end
// is reached), then the clean end.
class BytesSource : public ByteSource {
 public:
  explicit BytesSource(std::string_view bytes, std::size_t step = kReadStep) : rest_(bytes), step_(step ? step : 1) {}

 protected:
  std::size_t receive(char* into, std::size_t cap, Stop* why) override;

 private:
  std::string_view rest_;
  std::size_t step_;
};

struct Header {
  std::string name;  // lower case
  std::string value;
};

const std::string* find_header(const std::vector<Header>& hs, std::string_view name);

// Limits of an answer's head and trailers.
inline constexpr std::size_t kMaxHeaderBytes = 65536;  // header lines added up (line ends not counted)
inline constexpr int kMaxInterim = 10;                 // interim (1xx) answers before the final one
inline constexpr std::size_t kMaxTrailerBytes = 65536; // trailer lines with their line ends

// The final answer's status and headers, after at most kMaxInterim interim answers. A failure
// says "no HTTP response from HOST", "bad HTTP response from HOST", "truncated HTTP headers
// from HOST", "HTTP headers too long", "too many interim answers from HOST", or the text of
// failure_text.
Status read_head(ByteSource& in, const std::string& host, int* status, std::vector<Header>* headers);

// The body of a 200 answer with these headers, delivered to the request's on_data and
// on_progress; done when complete. *content_length is set from a valid Content-Length.
Status read_body(ByteSource& in, const Request& req, const std::string& host, const std::vector<Header>& hs,
                 std::int64_t* content_length);

// The error for a source that stopped while something was being read: "cancelled", "timed out
// waiting for HOST" past the deadline, else `what` ("truncated body from HOST" ...).
Text failure_text(const ByteSource& in, Text what, const std::string& host);

// One answer read from `bytes` as `get` reads it from a connection for `host`: the head, then
// for a 200 the body into the request's sinks. The Response has the status, the content length
// and the error; ok only for a complete 200 body. Redirects are not followed (a 3xx gives
// "HTTP 3xx from HOST"). `step` is the size of each read.
Response read_response(std::string_view bytes, const Request& req, const std::string& host,
                       std::size_t step = ByteSource::kReadStep);

}  // namespace qvn::update::http
