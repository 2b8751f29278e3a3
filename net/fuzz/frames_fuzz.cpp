// libFuzzer target for what the network hands the launcher unchecked: WebSocket frames (fed
// to the reader in pieces the input chooses), STUN answers and handshake headers. Nothing may
// fault, a message never exceeds the reader's limit, and a decoded STUN answer is one of the
// four results.
#include "net/stun.h"
#include "net/ws.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvn::net;
  if (size < 2) return 0;
  // First byte: the piece length for the reader; the rest: the bytes.
  const std::size_t piece = 1 + data[0] % 64;
  const std::uint8_t* bytes = data + 1;
  const std::size_t n = size - 1;

  ws::Reader r;
  r.max_len = 4096;
  for (std::size_t at = 0; at < n; at += piece) {
    r.buf.append(reinterpret_cast<const char*>(bytes + at), std::min(piece, n - at));
    ws::Opcode op;
    std::string payload;
    while (r.next(op, payload))
      if (payload.size() > r.max_len) std::abort();
    if (r.msg.size() > r.max_len) std::abort();
  }

  stun::TxId id{0, 0};
  if (n >= 20) std::memcpy(&id.w0, bytes + 8, 8), std::memcpy(&id.w1, bytes + 16, 4);
  std::uint32_t ip;
  std::uint16_t port;
  const stun::Decoded d = stun::decode_binding_response(bytes, n, id, &ip, &port);
  if (d != stun::Decoded::kNotStun && !stun::looks_like_stun(bytes, n)) std::abort();

  ws::server_handshake_response(std::string(reinterpret_cast<const char*>(bytes), n));
  return 0;
}
