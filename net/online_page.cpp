#include "net/online_page.h"

#include "common/i18n.h"
#include "common/ui/theme.h"
#include "net/url.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace qvn::net {
namespace {

bool name_char(unsigned c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Lets only the player-name characters in; anything above 127 is refused.
int name_filter(ImGuiInputTextCallbackData* d) {
  return d->EventFlag == ImGuiInputTextFlags_CallbackCharFilter && !name_char(d->EventChar) ? 1 : 0;
}

// A text field editing `value` in place, at most `max` bytes; true when edited.
bool string_field(const char* id, std::string& value, std::size_t max, ImGuiInputTextFlags flags = 0,
                  ImGuiInputTextCallback filter = nullptr) {
  char buf[512];
  max = std::min(max, sizeof buf - 1);
  std::size_t n = std::min(value.size(), max);
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  if (!ImGui::InputText(id, buf, max + 1, flags, filter)) return false;
  value = buf;
  return true;
}

// An edit of the lobby address is kept when the field is left with a ws:// or wss:// address in
// it, however it was typed (a keyboard, the keyboard on screen, Steam's); anything else gives
// way to the address the field had when it was opened, and the page says why.
void check_lobby_edit(OnlinePage& page, Settings& st, bool active) {
  if (active && !page.lobby_editing) {
    page.lobby_before = st.lobby;
    page.lobby_error = {};
  }
  if (!active && page.lobby_editing) {
    std::string host, path;
    std::uint16_t port = 0;
    bool tls = false;
    if (!ws::parse_url(trim(st.lobby), host, port, path, tls)) {
      page.lobby_error = tr_text("Not a lobby address (ws://HOST/ or wss://HOST/): %s. The address stays %s.",
                                 st.lobby, page.lobby_before);
      st.lobby = page.lobby_before;
    }
  }
  page.lobby_editing = active;
}

void settings_section(OnlinePage& page, ui::PageContext& ctx, Settings& st, bool touch_hints) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::TextWrapped("%s", tr("Lobby server (introductions only; game traffic goes directly between players):"));
  const char* default_label = trl("Default");
  const float default_w = ImGui::CalcTextSize(default_label, nullptr, true).x + style.FramePadding.x * 2;
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - default_w - 4 * style.ItemSpacing.x);
  string_field("##lobby", st.lobby, 400);
  ui::focus_if_asked(ctx);
  check_lobby_edit(page, st, ImGui::IsItemActive());
  ImGui::SameLine();
  if (ImGui::Button(default_label)) {
    st.lobby = st.run_default_lobby;
    page.lobby_error = {};
  }
  if (!page.lobby_error.empty()) ui::wrapped_text(kBad, page.lobby_error.shown());

  if (!page.startup_name_set) {
    page.startup_name = st.name;
    page.startup_name_set = true;
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Player name:"));
  // Beside its label, as wide as 16 letters need or as the rest of the line allows; under the
  // label when too little is left.
  ui::beside_if_fits(120 * ctx.s);
  ImGui::SetNextItemWidth(std::min(220 * ctx.s, ImGui::GetContentRegionAvail().x));
  string_field("##name", st.name, 16, ImGuiInputTextFlags_CallbackCharFilter, name_filter);
  if (!ImGui::IsItemActive() && !valid_player_name(st.name)) st.name = page.startup_name;
  ui::note_beside(tr("3-16 letters, digits, _ or -"));

  ui::checkbox(trl("Open the game port on the router (UPnP)"), &st.upnp);
  ui::checkbox(trl("Room text chat"), &st.chat);
  ui::note_beside(touch_hints ? tr("double tap the screen and hold in an online room; /mute <name> in chat")
                              : tr("the chat key (Controls) in an online room; /mute <name> in chat"));
  ui::checkbox(trl("Separate cameras when I host"), &st.own_camera);
  ui::item_tooltip(tr("Online adventures: each player's screen follows their own character, and everyone\n"
                      "is held at a fight until its enemies are defeated. The host's setting counts for the\n"
                      "whole room; a player on an older version keeps everyone on one camera."));
  ui::note_beside(tr("each player's screen follows their own character"));
}

}  // namespace

void draw_online_page(OnlinePage& page, ui::PageContext& ctx, Settings& settings, const Identity& id,
                      bool touch_hints) {
  settings_section(page, ctx, settings, touch_hints);
  ImGui::Dummy({0, 4 * ctx.s});
  draw_conntest_section(page.conn_test, ctx, settings);
  ui::wrapped_text(kDim, tr("Go online from the game's own online menu; these settings apply when it connects."));
  ImGui::Dummy({0, 4 * ctx.s});
  ImGui::SeparatorText(tr("Friends"));
  draw_friends_area(page, ctx, settings, id);
}

}  // namespace qvn::net
