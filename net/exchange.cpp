#include "net/exchange.h"

#include "net/ws.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace qvn::net {

ExchangeResult lobby_exchange(std::string_view url, const std::vector<Json>& requests, const ExchangeOptions& opts) {
  ExchangeResult r;
  ws::Conn conn;
  if (const Status opened = conn.open(url, opts.connect_timeout_ms); !opened) {
    r.error = opened.why();
    return r;
  }
  r.connected = true;
  r.tls = conn.tls != nullptr;

  std::set<std::int64_t> rids;
  std::string frames;
  for (const Json& req : requests) {
    frames += ws::encode_frame(ws::Opcode::kText, req.dump(), true);
    if (req.get("rid").kind == Json::kNumber) rids.insert(req.get("rid").integer());
  }
  // One deadline for sending, the answers and the close: a lobby that reads slowly or not at
  // all holds the exchange no longer than one that does not answer.
  const Deadline deadline(Deadline::Clock::now(), std::chrono::milliseconds(opts.deadline_ms));
  conn.set_deadline(deadline);  // every wait below, inside a TLS record too
  r.sent = conn.send_all(frames);
  if (r.sent) {
    auto done = [&] { return opts.done ? opts.done(r.answers) : r.answers.size() >= rids.size(); };
    ws::Reader reader;
    std::string buf(opts.recv_buffer, '\0');
    bool finished = false;
    for (auto now = Deadline::Clock::now(); !finished && !deadline.expired(now); now = Deadline::Clock::now()) {
      if (!conn.readable(std::clamp(deadline.left_ms(now), 1, 50))) continue;
      int n = conn.recv(buf.data(), buf.size());
      if (n <= 0) break;
      reader.buf.append(buf.data(), static_cast<std::size_t>(n));
      ws::Opcode op;
      std::string payload;
      while (!finished && reader.next(op, payload)) {
        if (op != ws::Opcode::kText) continue;
        Json msg;
        if (!Json::parse(payload, &msg) || msg.kind != Json::kObject) continue;
        const Json& rid = msg.get("rid");
        if (rid.kind != Json::kNumber || !rids.contains(rid.integer())) continue;
        r.answers[rid.integer()] = std::move(msg);
        finished = done();
      }
      if (reader.bad) break;
    }
  }
  (void)conn.send_all(ws::encode_frame(ws::Opcode::kClose, {}, true));  // a courtesy: closing follows anyway
  conn.close();
  return r;
}

}  // namespace qvn::net
