// SEAM: the STUN client (net/stun.h) is not in this tree yet. Until it is, nothing resolves, so
// a carrier's STUN run fails with "cannot resolve" lines instead of asking anyone.
#include "net/transport/stun_seam.h"

namespace qvn::net {

StunTx stun_new_tx() { return {}; }
void stun_request(const StunTx&, std::uint8_t out[20]) {
  for (int i = 0; i < 20; ++i) out[i] = 0;
}
bool stun_looks_like(const std::uint8_t*, std::size_t) { return false; }
int stun_decode(const std::uint8_t*, std::size_t, const StunTx&, std::uint32_t*, std::uint16_t*) { return 0; }
bool stun_resolve(const std::string&, std::uint32_t*, std::uint16_t*) { return false; }

}  // namespace qvn::net
