// Fuzz target: the client's check of the server's answer to the opening handshake. Any answer
// is judged without a fault, and one is accepted only with status 101 and the accept value
// made from the client's key; the launcher's own server answer to the matching request always
// passes.
// The input: the key, a zero byte, then the answer.
#include "net/ws.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvn::net::ws;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = in.find('\0');
  const std::string_view key = zero == std::string_view::npos ? std::string_view("dGhlIHNhbXBsZSBub25jZQ==")
                                                              : in.substr(0, zero);
  const std::string_view answer = zero == std::string_view::npos ? in : in.substr(zero + 1);

  if (handshake_accepted(answer, key)) {
    if (!answer.starts_with("HTTP/1.1 101")) std::abort();
    // Another key never passes with the same answer.
    if (handshake_accepted(answer, std::string(key) + "A")) std::abort();
  }
  const std::string request = handshake_request("lobby.example", 8080, "/ws", false, key);
  const std::string reply = server_handshake_response(request);
  if (!key.empty() && key.find_first_of("\r\n") == std::string_view::npos && key.front() != ' ' &&
      key.back() != ' ' && !handshake_accepted(reply, key))
    std::abort();
  return 0;
}
