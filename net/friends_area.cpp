// The Friends area of the Online page: the player's code, adding by code, requests and the list.
#include "common/i18n.h"
#include "common/settings.h"
#include "common/ui/imgui_ext.h"
#include "common/ui/theme.h"
#include "net/online_page.h"

#include <SDL3/SDL_clipboard.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>
#include <imgui.h>

#include <cstdio>

namespace qvn::net {
namespace {

constexpr ImVec4 kCodeGold{0.95f, 0.70f, 0.35f, 1.f};

// The returned pointer is into name or into the translation, so it is used at once while the row
// is drawn.
const char* shown_name(const std::string& name) { return name.empty() ? tr("(no name)") : name.c_str(); }

void identity_missing(const Identity& id) {
  ImGui::TextUnformatted(tr("No online identity:"));
  ImGui::SameLine();
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(kBad, "%s", id.error.shown().c_str());
  ImGui::PopTextWrapPos();
}

// The field holds 11 characters plus the NUL, matching the 11-byte cut of pasted_friend_code. SDL
// allocates the clipboard text, which is freed with SDL_free; a null result pastes as empty.
void paste_code(char (&field)[12]) {
  char* clip = SDL_GetClipboardText();
  std::string text = pasted_friend_code(clip ? clip : "");
  SDL_free(clip);
  std::snprintf(field, sizeof field, "%s", text.c_str());
}

// Draws the friends in sorted_friends order with a two-click Remove: the first click stores the
// account id in page.pending_remove, and the second, on the same row, reports kRemove. It only
// fills action and act; the caller starts the session.
void friends_table(OnlinePage& page, const std::vector<FriendInfo>& friends, FriendsAction& action, bool& act) {
  const std::vector<FriendInfo> order = sorted_friends(friends);
  int online = 0;
  for (const FriendInfo& f : order) online += f.online ? 1 : 0;
  ImGui::Text(tr("Friends (%d online of %d):"), online, static_cast<int>(order.size()));
  if (!ImGui::BeginTable("##friends", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_PadOuterX)) return;
  // TRANSLATORS: the friends table's column of player names.
  ImGui::TableSetupColumn(trl("Name"), ImGuiTableColumnFlags_WidthStretch, 3.f);
  // TRANSLATORS: the friends table's column telling whether each friend is online.
  ImGui::TableSetupColumn(trl("Status"), ImGuiTableColumnFlags_WidthStretch, 2.f);
  // The fixed column is as wide as the confirm label plus frame padding, so switching the button's
  // text does not resize the table.
  ImGui::TableSetupColumn("##rm", ImGuiTableColumnFlags_WidthFixed,
                          ImGui::CalcTextSize(tr("Really remove?")).x + ImGui::GetStyle().FramePadding.x * 2);
  ImGui::TableHeadersRow();
  for (const FriendInfo& f : order) {
    // Every row has the same labels, so the account id keeps each row's button ids apart.
    ImGui::PushID(f.account_id.c_str());
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(shown_name(f.name));
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    // Wrapped inside its column: a long status never runs under the Remove button.
    if (f.online)
      // TRANSLATORS: a friend's status: connected to the lobby now.
      ui::wrapped_text(kGood, f.join_code.empty() ? tr("Online") : tr("Online, in a room"));
    else
      ui::wrapped_text(kDim, tr("Offline"));
    ImGui::TableNextColumn();
    // Only one removal is pending at a time: clicking Remove on another row moves the question
    // there.
    const bool asking = page.pending_remove == f.account_id;
    // One identity for both texts: the pad's focus stays on the button, so a second A confirms.
    const std::string remove_label = format_text("%s###remove", asking ? tr("Really remove?") : tr("Remove"));
    if (ImGui::Button(remove_label.c_str())) {
      if (asking) {
        action = {FriendsAction::kRemove, f.account_id};
        act = true;
        page.pending_remove.clear();
      } else {
        page.pending_remove = f.account_id;
      }
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// Cancelling a sent request uses kDecline with the other player's id, the same operation as
// declining an incoming one.
void requests(const FriendsState& st, FriendsAction& action, bool& act) {
  if (!st.incoming.empty()) {
    ImGui::TextColored(kWarn, tr("Friend requests (%d):"), static_cast<int>(st.incoming.size()));
    for (const FriendRequestInfo& r : st.incoming) {
      ImGui::PushID(r.account_id.c_str());
      ImGui::AlignTextToFramePadding();
      ImGui::Bullet();
      ImGui::TextUnformatted(shown_name(r.name));
      ImGui::SameLine();
      if (ImGui::Button(trl("Accept"))) action = {FriendsAction::kAccept, r.account_id}, act = true;
      ImGui::SameLine();
      if (ImGui::Button(trl("Decline"))) action = {FriendsAction::kDecline, r.account_id}, act = true;
      ImGui::PopID();
    }
  }
  if (!st.outgoing.empty()) {
    ImGui::TextColored(kDim, "%s", tr("Sent requests, waiting for an answer:"));
    for (const FriendRequestInfo& r : st.outgoing) {
      ImGui::PushID(r.account_id.c_str());
      ImGui::AlignTextToFramePadding();
      ImGui::Bullet();
      ImGui::TextUnformatted(shown_name(r.name));
      ImGui::SameLine();
      if (ImGui::Button(trl("Cancel"))) action = {FriendsAction::kDecline, r.account_id}, act = true;
      ImGui::PopID();
    }
  }
}

}  // namespace

// Draws from a snapshot of the friends job and collects the action chosen this frame; a session
// starts only at the end, after all widgets are drawn. An action wins over a refresh, and a
// refresh, whether timed or from the button, is skipped while a session runs.
void draw_friends_area(OnlinePage& page, ui::PageContext&, const Settings& settings, const Identity& id) {
  if (!id.ok) {
    identity_missing(id);
    return;
  }
  const FriendsView& v = page.friends.view();
  const bool busy = v.running;
  bool refresh = friends_refresh_due(v, SDL_GetTicks());
  FriendsAction action;
  bool act = false;

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Your friend code:"));
  ImGui::SameLine();
  // The row flows onto further lines in a narrow window.
  if (v.has_data) {
    ImGui::TextColored(kCodeGold, "%s", v.held.friend_code.c_str());
    ui::beside_if_fits(ui::button_width(trl("Copy##code")));
    if (ImGui::Button(trl("Copy##code"))) SDL_SetClipboardText(v.held.friend_code.c_str());
  } else {
    ImGui::TextColored(kDim, "%s", busy ? tr("asking the lobby...") : "-");
  }
  const char* refresh_label = busy ? trl("Updating...##fr") : trl("Refresh##fr");
  ui::beside_if_fits(ui::button_width(refresh_label));
  ImGui::BeginDisabled(busy);
  if (imx::button(refresh_label)) refresh = true;
  ImGui::EndDisabled();
  if (!v.error.empty()) ui::wrapped_text(kBad, v.error.shown());

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Add a friend by code:"));
  // The row flows onto a second line in a narrow window.
  const float code_w = ImGui::CalcTextSize("XXXX-XXXX").x * 1.5f + ImGui::GetStyle().FramePadding.x * 2;
  ui::beside_if_fits(code_w);
  ImGui::SetNextItemWidth(code_w);
  ImGui::InputTextWithHint("##addcode", "XXXX-XXXX", page.add_code, sizeof page.add_code,
                           ImGuiInputTextFlags_CharsUppercase);
  ui::beside_if_fits(ui::button_width(trl("Paste##addcode")));
  if (ImGui::Button(trl("Paste##addcode"))) paste_code(page.add_code);
  ui::beside_if_fits(ui::button_width(trl("Send request")));
  // Send is enabled only when the field normalises to a code, and the field is emptied once the
  // request is chosen.
  const std::string code = friend_code_normalize(page.add_code);
  ImGui::BeginDisabled(busy || code.empty());
  if (imx::button(trl("Send request"))) {
    action = {FriendsAction::kRequest, code};
    act = true;
    page.add_code[0] = '\0';
  }
  ImGui::EndDisabled();
  if (!v.action_text.empty()) ui::wrapped_text(v.action_ok ? kGood : kBad, v.action_text.shown());

  if (v.has_data) {
    // Disabling the request buttons and the table while a session runs keeps a second action from
    // being chosen meanwhile.
    ImGui::BeginDisabled(busy);
    requests(v.held, action, act);
    if (v.held.friends.empty())
      ImGui::TextColored(kDim, "%s", tr("No friends yet: send your code to a friend, or add theirs above."));
    else
      friends_table(page, v.held.friends, action, act);
    ImGui::EndDisabled();
  }

  // Every button that sets act is disabled while busy, so an action only starts when no session is
  // running.
  if (act)
    page.friends.start(settings, id, action);
  else if (refresh && !busy)
    page.friends.start(settings, id, {});
}

}  // namespace qvn::net
