// Fuzz target: the lobby's answers to a friends session and to a bug report, as JSON texts the
// server chose. Whatever they hold, the verdict is either a success without an error or a
// failure with a one-sentence reason, an action succeeds only when one was asked for, and the
// reports-left count is -1 or 0..1000000.
// The input: one byte for the action kind, then up to four answer texts (rids 1..4) separated
// by zero bytes; a text that is not JSON stands for an answer that never came.
#include "net/friends.h"
#include "net/lobby.h"
#include "net/report.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvn::net;
  if (size < 1) return 0;
  FriendsAction action;
  action.kind = data[0] % 6;  // 5: a kind the launcher does not know
  action.arg = "ABCDEFGH";
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::map<std::int64_t, Json> answers;
  for (std::int64_t rid = 1; rid <= 4 && !rest.empty(); ++rid) {
    const std::size_t zero = rest.find('\0');
    Json j;
    if (Json::parse(rest.substr(0, zero), &j)) {
      const std::uint32_t code = lobby_error_code(j);
      const Json& err = j.get("err");
      if (err.kind != Json::kNumber && code != 0) std::abort();
      if (code != 0 && friends_error_text(code).empty()) std::abort();
      answers[rid] = std::move(j);
    }
    rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
  }

  const FriendsState s = judge_friends_answers(action, answers);
  if (s.ok == !s.error.empty()) std::abort();
  if (s.error.english().find('\n') != std::string::npos) std::abort();
  if (s.action_ok && friends_op(action.kind).empty()) std::abort();
  if (!s.ok && (!s.friends.empty() || !s.incoming.empty() || !s.outgoing.empty())) std::abort();

  auto at = [&](std::int64_t rid) {
    auto it = answers.find(rid);
    return it == answers.end() ? nullptr : &it->second;
  };
  const BugResult b = judge_bug_answers(at(1), at(2));
  if (b.message.empty() || b.left < -1 || b.left > 1000000) std::abort();
  if (b.ok && (!at(1) || !at(2) || lobby_error_code(*at(2)) != 0)) std::abort();
  return 0;
}
