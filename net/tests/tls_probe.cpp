// Test helper: handshakes with 127.0.0.1:PORT under HOST's name TRIES times and prints the
// outcome of each try and the CA bundle that was loaded. Run as its own process so that the
// once-per-process CA loading can be tested under different environments.
#include "net/tests/peer.h"
#include "net/tls.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tls_probe PORT HOST [TRIES]\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  int tries = argc > 3 ? std::atoi(argv[3]) : 1;
  for (int i = 0; i < tries; ++i) {
    int fd = qvn::net::test::tcp_connect(port);
    if (fd < 0) {
      std::printf("connect failed\n");
      return 1;
    }
    const qvn::Result<qvn::net::tls::Session*> s = qvn::net::tls::handshake(fd, argv[2]);
    std::printf("%s\n", s ? "ok" : s.error().c_str());
    qvn::net::tls::close(s.value_or(nullptr));
    ::close(fd);
  }
  std::printf("bundle: %s\n", qvn::net::tls::ca_bundle_path().c_str());
  return 0;
}
