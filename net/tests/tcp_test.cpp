// Connecting to a name on loopback, with look-ups the test controls: every address a name has
// is tried, IPv4 first, until one accepts.
#include "net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvn::net {
namespace {

using namespace std::chrono_literals;

// A TCP socket bound to a free loopback port; listening or not (then a connection is refused).
struct LoopbackTcp {
  int fd = -1;
  std::uint16_t port = 0;
  explicit LoopbackTcp(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        (listening && ::listen(fd, 4) != 0) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~LoopbackTcp() {
    if (fd >= 0) ::close(fd);
  }
};

Address loopback(std::uint16_t port) {
  Address a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.addr);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.len = sizeof(sockaddr_in);
  a.family = AF_INET;
  a.socktype = SOCK_STREAM;
  return a;
}

// An IPv6 address no one answers on loopback (a port nothing is bound to on ::1).
Address loopback6(std::uint16_t port) {
  Address a;
  auto* in = reinterpret_cast<sockaddr_in6*>(&a.addr);
  in->sin6_family = AF_INET6;
  in->sin6_port = htons(port);
  in->sin6_addr = in6addr_loopback;
  a.len = sizeof(sockaddr_in6);
  a.family = AF_INET6;
  a.socktype = SOCK_STREAM;
  return a;
}

// "name.test" has `addresses`; any other name is none.
Lookup answers(std::vector<Address> addresses) {
  return [addresses](const std::string& host, const std::string&, int, int, std::vector<Address>* out) {
    if (host != "name.test") return EAI_NONAME;
    *out = addresses;
    return 0;
  };
}

TEST(TcpConnect, TriesEveryAddressOfTheName) {
  const LoopbackTcp refusing(false), working(true);
  ASSERT_NE(refusing.port, 0);
  ASSERT_NE(working.port, 0);
  struct Case {
    const char* what;
    std::string host;
    std::vector<Address> addresses;
    bool connects;
    std::string error;
  };
  const std::string refused = "cannot connect to name.test:" + std::to_string(refusing.port);
  const Case cases[] = {
      {"refusing, then working", "name.test", {loopback(refusing.port), loopback(working.port)}, true, ""},
      {"working only", "name.test", {loopback(working.port)}, true, ""},
      {"IPv6 listed first, IPv4 tried first", "name.test", {loopback6(refusing.port), loopback(working.port)}, true,
       ""},
      {"every address refuses", "name.test", {loopback(refusing.port), loopback6(refusing.port)}, false, refused},
      {"no such name", "other.test", {loopback(working.port)}, false, "cannot resolve other.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<int> fd = tcp_connect(c.host, refusing.port, Deadline(Clock::now(), 5s), 2000, answers(c.addresses));
    ASSERT_EQ(fd.ok(), c.connects) << fd.error();
    if (!c.connects) {
      EXPECT_EQ(fd.error(), c.error);
      continue;
    }
    // The listener has the connection, and the socket is blocking and close-on-exec.
    const int peer = ::accept(working.fd, nullptr, nullptr);
    EXPECT_GE(peer, 0);
    EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
    if (peer >= 0) ::close(peer);
    ::close(*fd);
  }
}

}  // namespace
}  // namespace qvn::net
