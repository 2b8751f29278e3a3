// The Online page: the online settings the game receives when it starts, the connection test
// and the Friends area.
#pragma once

#include "common/settings.h"
#include "common/text.h"
#include "common/ui/widgets.h"
#include "net/conntest_section.h"
#include "net/identity.h"
#include "net/online_jobs.h"

#include <string>

namespace qvn::net {

struct OnlinePage {
  ConnTest conn_test;
  char add_code[12] = {};      // the add-friend field: upper case, at most 11 bytes
  std::string pending_remove;  // the friend whose "Remove" now asks "Really remove?"
  std::string startup_name;    // the name at start-up: an invalid edit falls back to it
  bool startup_name_set = false;
  std::string lobby_before;    // the lobby address when its field was opened: a bad edit falls back to it
  Text lobby_error;            // why the last edit of the lobby address was not kept; empty: none
  bool lobby_editing = false;  // the lobby field had the keyboard last frame
  FriendsJob friends;
};

// `touch_hints`: the chat hint speaks of the touch screen (touch input, or a Steam Deck).
void draw_online_page(OnlinePage& page, ui::PageContext& ctx, Settings& settings, const Identity& id,
                      bool touch_hints);

// The Friends area alone (the Online page draws it under its "Friends" separator).
void draw_friends_area(OnlinePage& page, ui::PageContext& ctx, const Settings& settings, const Identity& id);

}  // namespace qvn::net
