// A small blocking HTTP/1.1 client for the self-update: GET only, one connection per request
// ("Connection: close"), plain http and https, bounded redirects with a host filter on every hop,
// the body streamed to a sink, cancellation from another thread.
//
// `get` blocks the calling thread (a worker or a console mode) until the transfer ends, which
// every server must let happen: each wait is bounded by the time-out and the request's
// deadline, interim (1xx) answers and trailer lines are capped, and only the clean end of the
// stream ends a body without a length (a reset or a time-out is a failure). No call
// here starts a thread or keeps state between calls beyond the once-only network preparation.
// Failures are values: `Response::ok` false with a one-line `error` in lower case, a Text shown
// in the language in effect (error.english() for the logs).
#pragma once

#include "common/text.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::update::http {

struct Url {
  bool https = false;
  std::string host;         // lower case
  std::uint16_t port = 0;   // explicit, or 443 / 80
  std::string path;         // begins with "/", may carry a query, never a fragment
};

struct Request {
  std::string url;
  std::vector<std::string> headers;  // extra lines without their line end
  // Called for every hop before connecting; a request without one is refused.
  std::function<bool(const Url&)> allow;
  // Receives the body piece by piece; false aborts the transfer ("aborted").
  std::function<bool(const char* data, std::size_t n)> on_data;
  // After each piece: bytes so far and the Content-Length (-1 when unknown).
  std::function<void(std::uint64_t received, std::int64_t total)> on_progress;
  // Set from another thread to stop at the next read; may be null.
  const std::atomic<bool>* cancel = nullptr;
  // Connect time-out, the bound of every send and receive (no byte for that long ends the
  // transfer), and of each hop's head: connecting, TLS, status line and headers.
  int timeout_ms = 15000;
  // The bound of the whole exchange, every hop and the body included; 0 for none (a download
  // may take long, as long as bytes keep coming).
  int deadline_ms = 0;
  int max_redirects = 5;
};

struct Response {
  bool ok = false;          // the whole body of a 200 answer was delivered
  int status = 0;           // last status seen, 0 when none
  Text error;               // empty when ok
  std::string url;          // the last hop that passed the host filter
  std::int64_t content_length = -1;
};

// Parses an absolute http:// or https:// URL; `out` is written only when it is acceptable.
bool parse_url(std::string_view text, Url& out);
// The absolute URL a redirect target names, seen from `current`.
std::string resolve(const Url& current, std::string_view target);
// Whether the self-update may contact `u`: the release host and its subdomains and the
// subdomains of the asset-download domain over https; "localhost" and 127.0.0.1 over either
// scheme exactly when `allow_loopback` is set; nothing else.
bool update_host_allowed(const Url& u, bool allow_loopback);

// The release host's domain and the domain its asset downloads are redirected to.
inline constexpr std::string_view kReleaseDomain = "github.com";
inline constexpr std::string_view kDownloadDomain = "githubusercontent.com";

// Fetches `req.url`. Blocks until done; never throws.
Response get(const Request& req);
// As `get`, collecting the body in *body (at most `limit` bytes; a longer body fails with
// "response too large" and leaves at most `limit` bytes there). A sink already in `req` still
// sees every piece.
Response get_string(Request req, std::string* body, std::size_t limit);

}  // namespace qvn::update::http
