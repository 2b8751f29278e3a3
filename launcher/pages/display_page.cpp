/*
 * Draws the Display page with Dear ImGui, each control writing straight into Settings every frame.
 * draw_display_page lays the controls out top to bottom. choice_combo maps a stored string to its
 * entry through display::choice_index, and an unknown string shows the fallback entry. While 4K
 * rendering is on, begin_locked and end_locked grey out the render resolution and FSR controls,
 * and each call of begin_locked must be matched by end_locked with the same flag. window_size
 * keeps DisplayPage::custom_size between frames, so the "Custom" choice outlives a single frame.
 */
#include "launcher/pages/display_page.h"

#include "common/i18n.h"
#include "common/ui/theme.h"
#include "launcher/pages/display_options.h"

#include <cstdio>
#include <string>

namespace qvn {
namespace {

// Frame colour and disabled alpha used only while a control is locked by 4K rendering: pushed by
// begin_locked and popped by end_locked.
constexpr ImVec4 kLockedFrame{0.45f, 0.45f, 0.45f, 0.35f};
constexpr float kLockedAlpha = 0.35f;

void dim_wrapped(const char* text) { ui::wrapped_text(kDim, text); }

void tooltip(const char* text) { ui::item_tooltip(text); }

// A label and, on the same line when it fits, a combo over `list`; true when `value` changed.
template <size_t N>
bool choice_combo(const char* label, const char* id, const std::array<display::Choice, N>& list, std::string& value,
                  int fallback, float width, const char* preview_override = nullptr) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr(label));
  ui::beside_if_fits(width);
  ImGui::SetNextItemWidth(width);
  // A stored value that is in no entry picks `fallback` for the preview, for example an unknown
  // render_res with fallback 1 shows "1080p (native)". `value` itself stays untouched until the
  // player picks an entry.
  const int current = display::choice_index(list, value, fallback);
  // preview_override replaces the entry's label, as the locked render resolution shows "4K"
  // whatever render_res holds.
  const char* preview = preview_override ? preview_override : tr(list[size_t(current)].label.data());
  bool changed = false;
  if (ImGui::BeginCombo(id, preview)) {
    for (size_t i = 0; i < N; ++i) {
      if (ImGui::Selectable(trl(list[i].label.data()), int(i) == current)) {
        value = std::string(list[i].value);
        changed = true;
      }
      // Gives the current entry the focus and scroll position when the popup opens.
      if (int(i) == current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// A check box whose label wraps in a narrow window; clicking the label toggles it too. True
// when the check box or its label is hovered.
bool wrapped_checkbox(const char* id, const char* label, bool* value) {
  ImGui::Checkbox(id, value);
  // Read right after the check box, because IsItemHovered refers to the last item.
  // AllowWhenDisabled keeps the tooltip working while the box is locked.
  bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextWrapped("%s", tr(label));
  // The label is a separate text item, so a click on it is caught here and flips the same bool the
  // box uses.
  if (ImGui::IsItemClicked()) *value = !*value;
  return hovered || ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
}

// Pushes the colour, then the alpha, then the disabled state; end_locked pops them in reverse
// order, so both calls must get the same flag or ImGui's stacks go out of balance.
void begin_locked(bool locked) {
  if (!locked) return;
  ImGui::PushStyleColor(ImGuiCol_FrameBg, kLockedFrame);
  ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, kLockedAlpha);
  ImGui::BeginDisabled();
}

void end_locked(bool locked) {
  if (!locked) return;
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void window_size(Settings& st, DisplayPage& page, float s) {
  ImGui::TextUnformatted(tr("Window size:"));
  const int preset = display::preset_index(st.width, st.height);
  // A size that matches no preset, for example 1000x700 loaded from the settings, switches the
  // page to Custom. Only picking a preset clears the flag again, so typing a preset's size under
  // Custom leaves Custom selected.
  if (preset < 0) page.custom_size = true;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float box = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x;
  for (size_t i = 0; i < display::kWindowPresets.size(); ++i) {
    const display::Size size = display::kWindowPresets[i];
    char label[32];
    std::snprintf(label, sizeof label, "%dx%d", size.width, size.height);
    // The first preset starts the line; each later one goes beside it when its radio square, the
    // spacing and its label fit.
    if (i > 0) ui::beside_if_fits(box + ImGui::CalcTextSize(label).x);
    if (ImGui::RadioButton(label, !page.custom_size && preset == int(i))) {
      st.width = size.width;
      st.height = size.height;
      page.custom_size = false;
    }
  }
  ui::beside_if_fits(box + ImGui::CalcTextSize(tr("Custom")).x);
  if (ImGui::RadioButton(trl("Custom"), page.custom_size)) page.custom_size = true;
  if (page.custom_size) {
    ImGui::SetNextItemWidth(120 * s);
    // A step of 0 hides the +/- buttons, leaving a plain number field.
    ImGui::InputInt(trl("Width"), &st.width, 0, 100);
    ui::beside_if_fits(120 * s + ImGui::CalcTextSize(tr("Height")).x + style.ItemInnerSpacing.x);
    ImGui::SetNextItemWidth(120 * s);
    ImGui::InputInt(trl("Height"), &st.height, 0, 100);
    // Runs on every frame the fields are shown, so a typed value outside the allowed range snaps
    // back at once.
    display::clamp_window_size(st);
  }
}

// "Launcher language": System and each language by its own name; applies at once.
void launcher_language_combo(Settings& st, const std::vector<Language>& languages, float width) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Launcher language:"));
  ui::beside_if_fits(width);
  ImGui::SetNextItemWidth(width);
  // The first language stands whenever the stored code matches none of them.
  const Language* current = &languages.front();
  for (const Language& l : languages)
    if (st.launcher_language == l.code) current = &l;
  // "System" is a word of the language in effect; the others are each in their own language.
  auto shown = [](const Language& l) { return *l.code ? l.name : tr(l.name); };
  if (ImGui::BeginCombo("##launcher_language", shown(*current))) {
    for (const Language& l : languages) {
      // Picking the entry already chosen does nothing, so set_language runs only on a real change.
      if (ImGui::Selectable(shown(l), &l == current) && &l != current) {
        st.launcher_language = l.code;
        // Applied at once, so the tr() calls on the next frame already use the new language.
        set_language(st.launcher_language);
      }
      if (&l == current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
}

}  // namespace

void draw_display_page(DisplayPage& page, ui::PageContext& ctx, Settings& st) {
  const float s = ctx.s;
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  if (ImGui::RadioButton(trl("Windowed"), !st.fullscreen)) st.fullscreen = false;
  // Placed right after the first item, so the shell's focus request lands on "Windowed".
  ui::focus_if_asked(ctx);
  ui::beside_if_fits(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                    ImGui::CalcTextSize(tr("Fullscreen (borderless)")).x);
  if (ImGui::RadioButton(trl("Fullscreen (borderless)"), st.fullscreen)) st.fullscreen = true;

  ImGui::Dummy({0, gap});
  ImGui::Checkbox(trl("4K rendering (PS4 Pro mode)"), &st.uhd);
  dim_wrapped(tr("The game renders at 3840x2160 with its Pro assets; the window scales the picture."));

  ImGui::Dummy({0, gap});
  choice_combo(tr_noop("Renderer:"), "##renderer", display::kRenderers, st.renderer, 0, 220 * s);

  ImGui::Dummy({0, gap});
  // 4K rendering locks both the render resolution combo and the FSR check box below.
  const bool locked = st.uhd;
  begin_locked(locked);
  choice_combo(tr_noop("Render resolution:"), "##render_res", display::kRenderResolutions, st.render_res,
               display::kNativeResolution, 220 * s, locked ? "4K" : nullptr);
  end_locked(locked);
  tooltip(locked ? tr("Set by 4K rendering.")
                 : tr("The size the game is drawn at before it is scaled to the window. Higher is\nsharper and needs a "
                      "faster GPU; 720p helps slow GPUs (with FSR it looks best)."));

  ImGui::Dummy({0, gap});
  ImGui::Checkbox(trl("VSync"), &st.vsync);
  tooltip(
      tr("No tearing. On a 60 Hz display the game also keeps in step with the screen, so\nscrolling has no small "
         "hitch every few seconds. Leave it off on a G-Sync / FreeSync\ndisplay. Adds a little input delay."));

  begin_locked(locked);
  bool unticked = false;
  // While locked, the box is bound to a local false: it shows unticked, and st.fsr keeps its
  // stored value.
  const bool fsr_hovered = wrapped_checkbox("##fsr", tr_noop("AMD FidelityFX Super Resolution 1 (FSR 1) upscaling"),
                                            locked ? &unticked : &st.fsr);
  end_locked(locked);
  // Checked outside the locked block, so the explanation shows even while the box is greyed out.
  if (fsr_hovered)
    ui::show_item_tooltip(tr("Sharper upscaling when the window is larger than the game's picture (for example\n1080p "
                             "rendering on a 1440p or 4K screen). SDL GPU renderer only."));
  if (locked) dim_wrapped(tr("Not used with 4K rendering: the picture is already 4K, so there is nothing to upscale."));

  ImGui::SetNextItemWidth(220 * s);
  // Shows "Off" at 0 and a percentage otherwise; AlwaysClamp also holds a typed-in value to
  // 0..100.
  ImGui::SliderInt(trl("Sharpening"), &st.sharpening, 0, 100, st.sharpening == 0 ? tr("Off") : "%d%%",
                   ImGuiSliderFlags_AlwaysClamp);
  ui::mark_slider(ctx, trl("Sharpening"), &st.sharpening, 0, 100, 5);
  tooltip(tr("FSR 1 sharpening (RCAS), with or without FSR upscaling. SDL GPU renderer only."));

  ImGui::Dummy({0, gap});
  window_size(st, page, s);

  ImGui::Dummy({0, gap});
  choice_combo(tr_noop("Language:"), "##language", display::kLanguages, st.language, 0, 160 * s);
  dim_wrapped(tr("Game text and menus; applies the next time the game starts."));

  // Offered once the launcher has a catalogue of another language than English.
  if (const std::vector<Language> languages = available_languages(); languages.size() > 2) {
    ImGui::Dummy({0, gap});
    launcher_language_combo(st, languages, 160 * s);
    dim_wrapped(tr("The launcher's own texts; System follows the desktop's language."));
  }
}

}  // namespace qvn
