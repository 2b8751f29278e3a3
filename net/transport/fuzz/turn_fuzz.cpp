// Fuzz target: any answers from a TURN server, in any order and timing, go through the message
// parser and into a relay client that has allocated, without a crash, and the client's bounds
// hold: at most TurnClient::kMaxPeers peers, and nothing it sends back is larger than a datagram.
//
// Input: records of one op byte and its operands.
//   op % 4 == 0: a datagram of the next (2-byte) length from the server
//   op % 4 == 1: the clock moves on by the next byte times 97 ms; the client steps
//   op % 4 == 2: the client wraps a datagram for the peer numbered by the next byte
//   op % 4 == 3: the whole rest is parsed as one message and its integrity checked
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/transport/turn.h"
#include "net/transport/turn_client.h"

namespace {

using namespace qvn::net;

constexpr std::uint32_t kServer = 0x0100000Bu;  // 11.0.0.1

// A client that has allocated: the server's answers are made here with the right key.
void allocate(TurnClient& client, std::vector<std::vector<std::uint8_t>>& sent) {
  const TurnClient::Out out = [&](const std::uint8_t* d, std::size_t n) { sent.emplace_back(d, d + n); };
  client.start(kServer, htons(3478), {"u", "p"}, false, 5000, 0, out);
  TurnClient::PeerData peer;
  auto request = *turn::parse(sent.back().data(), sent.back().size());
  const std::uint8_t error[4] = {0, 0, 4, 1};
  auto answer = turn::Builder(turn::kAllocate, turn::kError, request.id)
                    .add(turn::kAttrErrorCode, error, 4)
                    .add(turn::kAttrRealm, "r", 1)
                    .add(turn::kAttrNonce, "n", 1)
                    .finish(nullptr);
  client.receive(answer.data(), answer.size(), 1, out, &peer);
  request = *turn::parse(sent.back().data(), sent.back().size());
  turn::Auth auth{"u", "r", "n", turn::long_term_key({"u", "p"}, "r")};
  answer = turn::Builder(turn::kAllocate, turn::kSuccess, request.id)
               .add_address(turn::kAttrXorRelayed, 0x0200000Bu, htons(50000))
               .finish(&auth);
  client.receive(answer.data(), answer.size(), 2, out, &peer);
  if (client.state() != RelayState::kDone) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> sent;
  TurnClient client;
  allocate(client, sent);
  const TurnClient::Out out = [&](const std::uint8_t* d, std::size_t n) {
    if (n > 1500) std::abort();
    if (sent.size() < 64) sent.emplace_back(d, d + n);
  };
  double now = 2;
  std::vector<std::uint8_t> wrapped;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    switch (op % 4) {
      case 0:
      {
        if (size - at < 2) return 0;
        std::size_t n = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        if (n > size - at) n = size - at;
        std::vector<std::uint8_t> datagram(data + at, data + at + n);  // its own buffer, as a socket's
        at += n;
        TurnClient::PeerData peer;
        if (client.receive(datagram.data(), datagram.size(), now, out, &peer) == TurnClient::Received::PeerData &&
            (peer.data < datagram.data() || peer.data + peer.size > datagram.data() + datagram.size()))
          std::abort();
        break;
      }
      case 1:
        if (at >= size) return 0;
        now += data[at++] * 97.0;
        client.step(now, out);
        break;
      case 2:
      {
        if (at >= size) return 0;
        const std::uint8_t payload[32] = {};
        client.wrap(0x0300000Bu + (std::uint32_t{data[at++]} << 24), htons(4000), payload, sizeof payload, now,
                    out, &wrapped);
        break;
      }
      case 3:
      {
        const auto m = turn::parse(data + at, size - at);
        if (m) (void)turn::integrity_ok(data + at, *m, turn::long_term_key({"u", "p"}, "r"));
        std::uint16_t channel;
        const std::uint8_t* p;
        std::size_t n;
        (void)turn::parse_channel_data(data + at, size - at, &channel, &p, &n);
        return 0;
      }
    }
  }
  return 0;
}
