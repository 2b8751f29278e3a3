// The launcher's widget vocabulary: what a page body is written with, so pages read like forms
// and look alike. Widgets that edit a value return true on the frame the value changed, as Dear
// ImGui's own do; the page decides when to save. Colours come from common/ui/theme.h.
//
// Every page draws with a PageContext the shell hands it each frame. Pages in any folder may use
// this header: it depends on nothing above common/.
#pragma once

#include "common/ui/fonts.h"
#include "common/ui/theme.h"

#include <imgui.h>

#include <string_view>
#include <utility>
#include <vector>

namespace qvn::ui {

// What the shell and a page exchange each frame.
struct PageContext {
  float s = 1;                    // UI scale: multiply pixel sizes by it
  const Fonts* fonts = nullptr;   // the launcher's fonts (null: the body font everywhere)
  bool focus_first = false;       // the shell asks for the page's first item to take the focus
  bool pad_cancel = false;        // a fresh B on the pad: the open dialog treats it as Close or Cancel
  std::vector<ImGuiID> sliders;   // sliders drawn this frame: the pad's A edits these in place
  int slider_steps = 0;           // steps (signed) the pad moves the focused slider this frame
  // The sliders' values drawn this frame (label, value), for the input log.
  std::vector<std::pair<const char*, float>> slider_values;
};

// Call right after drawing the item that takes the focus when the shell asks for it (the page's
// first item): gives it the focus without activating it, once. The toggle, combo and slider
// below call it themselves, so the first of them on a page takes the focus unless an item drawn
// before it did.
void focus_if_asked(PageContext& ctx);
// Records the last item as a slider, so the pad's A edits it rather than activating it.
void mark_slider(PageContext& ctx);
// The same for a slider of `value` within min..max: while it has the pad's focus, Left and
// Right move it by `step` at once (ctx.slider_steps). True when the value changed here.
bool mark_slider(PageContext& ctx, const char* label, float* value, float min, float max, float step);
bool mark_slider(PageContext& ctx, const char* label, int* value, int min, int max, int step);

// A heading inside a page, in the small title font and gold, with a little space above.
void section_title(PageContext& ctx, const char* text);
// Text in `colour`, wrapped at the window's edge (or at the wrap position pushed around it).
void wrapped_text(const ImVec4& colour, std::string_view text);
// Puts the next item beside the last one when `width` still fits on that line, else under it.
void beside_if_fits(float width);
// The width of a button labelled `label` (the part before "##").
float button_width(const char* label);
// The height of buttons labelled `labels` laid out in the window's width, each placed with
// beside_if_fits after the first.
float buttons_height(const std::vector<const char*>& labels);
// A dim note beside the last item when all of it fits on that line, else wrapped under it.
void note_beside(std::string_view text);
// `text` as the last item's tooltip while it is hovered or has the pad's focus (also when
// disabled). The tip lies above the item (below it when there is no room above), inside the
// window and wrapped to its width: it never covers the item, nor the items under it that the
// pad moves to next when it can lie above.
void item_tooltip(std::string_view text);
// The same for an item the caller has found hovered.
void show_item_tooltip(std::string_view text);
// A checkbox whose label wraps at the window's edge when it does not fit beside the box (a
// click on the wrapped label toggles it too).
bool checkbox(const char* label, bool* value);
// A checkbox with a dim description under it (none when `description` is null).
bool toggle(PageContext& ctx, const char* label, bool* value, const char* description = nullptr);
// A combo box choosing one of `options` by index; `*current` out of range shows an empty box.
bool option_combo(PageContext& ctx, const char* label, int* current, const std::vector<const char*>& options);
// An integer slider `width` wide (times the UI scale), with `format` for the shown value;
// marked as a slider for the pad.
bool scaled_slider(PageContext& ctx, const char* label, int* value, int min, int max, const char* format = "%d",
                   float width = 320);

// Positions and sizes the next popup at the display's centre, `width_share` (and, when not 0,
// `height_share`) of the display. Call right before ImGui::BeginPopupModal.
void centre_next_modal(float width_share, float height_share = 0);

}  // namespace qvn::ui
