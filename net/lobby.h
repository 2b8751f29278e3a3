// Rules shared by the three lobby exchanges: the hello messages, when the secret may be sent,
// and the texts of the lobby's error codes.
#pragma once

#include "common/text.h"
#include "net/identity.h"
#include "net/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::net {

inline constexpr std::uint32_t kLobbyUnreachable = 0x80550c01;  // also: an answer that never came

// Whether the login hello, which carries the secret, may go to this lobby URL: any wss:// URL,
// and ws:// only to localhost and the private IPv4 ranges.
bool lobby_url_safe_for_secret(std::string_view url);

// The sentence for a lobby error code; empty for 0.
Text friends_error_text(std::uint32_t code);

// The "err" of an answer: the low 32 bits of its integer; missing or not a number gives 0.
std::uint32_t lobby_error_code(const Json& answer);

// The login hello (rid 1) of the friends session and the bug report.
Json login_hello(std::string_view configured_name, const Identity& id);

// What the lobby's answer to the login hello says: none came, the lobby refused the login
// (`code`: its error), it took the hello without verifying the identity (a lobby too old for
// the exchanges that need one), or the identity is logged in.
struct LoginAnswer {
  enum class State { kNoAnswer, kRefused, kUnverified, kLoggedIn };
  State state = State::kNoAnswer;
  std::uint32_t code = 0;  // kRefused only
};
// The one judgement of a login hello's answer (null: none came) that every exchange uses.
LoginAnswer judge_login(const Json* hello);
// The anonymous hello (rid 1) of the connection test, announcing `udp_port`.
Json anonymous_hello(std::string_view configured_name, std::uint16_t udp_port);

}  // namespace qvn::net
