// Lobby URLs: ws://host[:port]/path and wss://host[:port]/path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::net::ws {

// Splits a ws:// or wss:// URL. The port defaults to 80 (ws) or 443 (wss); the path to "/".
// False when the scheme is neither, the host is empty or the port is 0.
[[nodiscard]] bool parse_url(std::string_view url, std::string& host, std::uint16_t& port, std::string& path, bool& tls);
// As above, for ws:// URLs only.
[[nodiscard]] bool parse_url(std::string_view url, std::string& host, std::uint16_t& port, std::string& path);

}  // namespace qvn::net::ws
