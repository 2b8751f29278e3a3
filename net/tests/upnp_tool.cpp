// Test helper run inside the UPnP test network's client namespaces (ip netns exec):
//   upnp_tool probe PORT LEASE REMOVE        one-shot probe with discovery
//   upnp_tool probe-at URL PORT LEASE REMOVE one-shot probe on a known gateway
//   upnp_tool stun ENTRY                     "ok" when the STUN server answers within 200 ms
//   upnp_tool hook PORT [off]                install the hook, switch the port on, wait for the
//                                            first result, print it ("off": switch it off again
//                                            and print the state), then end the process
// Prints "state=N ext=ADDR:PORT msg=TEXT" for every status.
#include "net/transport/net.h"
#include "net/stun.h"
#include "net/upnp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void print(const qvn::net::upnp::MappingStatus& s) {
  std::printf("state=%d ext=%s:%u msg=%s\n", static_cast<int>(s.state), s.external_address.c_str(), s.external_port,
              s.message.english().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qvn::net;
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "probe" && argc == 5) {
    print(upnp::probe(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]) != 0));
    return 0;
  }
  if (cmd == "probe-at" && argc == 6) {
    print(upnp::probe_at(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])), std::atoi(argv[4]),
                         std::atoi(argv[5]) != 0));
    return 0;
  }
  if (cmd == "stun" && argc == 3) {
    std::puts(stun::query_blocking({argv[2]}, 200, 0) ? "ok" : "no answer");
    return 0;
  }
  if (cmd == "hook" && argc >= 3) {
    auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    upnp::install_hook();
    upnp::install_hook();  // once per process: no second line
    run_port_map_hook(port, true);
    print(upnp::status());
    // The first attempt takes the discovery time; wait for it within a bound.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (upnp::status().state == upnp::MappingState::kDiscovering && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    print(upnp::status());
    if (argc > 3 && std::strcmp(argv[3], "off") == 0) {
      run_port_map_hook(port, false);
      print(upnp::status());
    }
    return 0;  // a mapping still held is removed at exit
  }
  std::fprintf(stderr, "usage: upnp_tool probe PORT LEASE REMOVE | probe-at URL PORT LEASE REMOVE | hook PORT [off]\n");
  return 2;
}
