// One short lobby exchange on its own WebSocket connection: connect, send every request at once
// (one masked text frame each, in order), collect the answers by "rid" until the caller has
// what it waits for or the deadline passes, send an empty Close frame and close.
//
// Blocks the calling thread for up to the connect time-out (the name's look-up included) plus
// the deadline, which bounds sending, the answers and the close alike. Answers whose
// text is not a JSON object with a numeric "rid" of a sent request are ignored, as are
// non-text messages; a later answer with the same "rid" replaces an earlier one.
#pragma once

#include "common/text.h"
#include "net/json.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::net {

using Answers = std::map<std::int64_t, Json>;

struct ExchangeOptions {
  int connect_timeout_ms = 5000;
  int deadline_ms = 5000;            // counted from the start of sending
  std::size_t recv_buffer = 16384;
  // True when the answers in hand are enough (checked after each new answer); unset: wait for
  // an answer to every request.
  std::function<bool(const Answers&)> done;
};

struct ExchangeResult {
  bool connected = false;  // false: `error` is the WebSocket error
  bool sent = false;       // every request went out
  bool tls = false;        // the connection was wss://
  Text error;
  Answers answers;
};

ExchangeResult lobby_exchange(std::string_view url, const std::vector<Json>& requests, const ExchangeOptions& opts);

}  // namespace qvn::net
