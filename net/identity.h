// The player's online account (identity.ini), the name shown to other players, and friend codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"

namespace qvn::net {

// Made once at start by load_identity and kept for the whole run. `secret` proves the account
// to the lobby: it goes only into the login hello, never into logs or onto the screen.
struct Identity {
  bool ok = false;              // the file was read and both values are valid
  std::uint64_t account_id = 0; // odd when valid
  std::string secret;           // 64 lower-case hex digits
  std::string path;             // full path of identity.ini
  Text error;                   // why the identity is not usable; empty when ok
};

// Reads `folder`/identity.ini, creating it with a new random account when it does not exist.
// A malformed file is reported in `error` and never changed. Safe against a second launcher
// creating the file at the same moment: both end with the identity linked first.
Identity load_identity(std::string_view folder);

// Reads `folder`/identity.ini as load_identity does, but never creates or writes anything: a
// missing file gives an unusable identity (error "no " + the path).
Identity read_identity(std::string_view folder);

// QVN_USER_DIR, else the parent of QVN_SAVE_ROOT, else default_user_dir().
std::string identity_dir();
// XDG_DATA_HOME + "/Vantorell" when it is absolute, else the platform folder under the home.
std::string default_user_dir();

// The name sent to the lobby: the configured name (or the login name), keeping only ASCII
// letters, digits, "_" and "-", at most 16; "Player" when fewer than 3 remain.
std::string online_name(std::string_view configured);


// Drops blanks, tabs and "-", upper-cases, and returns the 8-character code when every
// character is in the friend-code alphabet; otherwise the empty text.
std::string friend_code_normalize(std::string_view text);
// "ABCD-EFGH" for an 8-character code; any other text unchanged.
std::string friend_code_display(std::string_view code);

}  // namespace qvn::net
