// The UDP carrier arrives in a later change; until then no carrier can be made.
#include "net/transport/udp_carrier.h"

namespace qvn::net {

std::unique_ptr<Carrier> make_udp_carrier(UdpCarrierOptions, CarrierSink*) { return nullptr; }

}  // namespace qvn::net
