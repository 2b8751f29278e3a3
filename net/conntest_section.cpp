/*
 * Runs the online check as a background job and draws its button and results. start copies the
 * trimmed lobby URL, name and UPnP switch into the job's closure, which calls run_online_check
 * with the game port. Each frame, the drawing reads a snapshot view of the job, disables the
 * button while a run is on, and shows the verdict and check lines only for a finished run that has
 * a result.
 */
#include "net/conntest_section.h"

#include "common/i18n.h"
#include "common/ui/imgui_ext.h"

#include <imgui.h>

namespace qvn::net {

bool ConnTest::start(const Settings& s) {
  std::string lobby = trim(s.lobby), name = trim(s.name);
  bool upnp = s.upnp;
  // The values are captured by copy, so editing the settings while a run is on does not change it;
  // the job's stop flag is ignored.
  return job.start([lobby, name, upnp](const std::atomic<bool>&) {
    return run_online_check(lobby, name, upnp, kGamePort);
  });
}

namespace {

// A label in `colour`, then `text` after it on the same line, wrapped.
void labelled(const char* label, const ImVec4& colour, const Text& text) {
  ImGui::TextColored(colour, "%s", label);
  ImGui::SameLine();
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.shown().c_str());
  ImGui::PopTextWrapPos();
}

}  // namespace

void draw_conntest_section(ConnTest& test, ui::PageContext& ctx, const Settings& s) {
  Job<OnlineCheck>::View v = test.job.view();
  ImGui::BeginDisabled(v.running);
  if (imx::button(v.running ? trl("Testing...###conntest") : trl("Test connection###conntest"))) test.start(s);
  ui::focus_if_asked(ctx);
  ImGui::EndDisabled();
  if (!v.done || !v.result) return;  // a new run hides the last result until it ends

  const OnlineCheck& c = *v.result;
  // A fully good check wins; otherwise, reaching the lobby alone earns a warning rather than a
  // failure.
  const ImVec4& verdict_colour = online_check_good(c) ? kGood : c.lobby_ok ? kWarn : kBad;
  ui::wrapped_text(verdict_colour, c.verdict.shown());
  labelled(tr("Lobby:"), c.lobby_ok ? kGood : kBad, lobby_line(c));
  labelled(tr("Public UDP endpoint:"), c.stun_ok ? kGood : kBad, stun_line(c));
  if (c.upnp_tried) labelled(tr("UPnP:"), c.upnp_mapped ? kGood : kWarn, c.upnp_status);
  if (c.relay_tried) labelled(tr("Relay:"), c.relay_ok ? kGood : kWarn, relay_line(c));
}

}  // namespace qvn::net
