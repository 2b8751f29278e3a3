/*
 * Draws the launcher's page widgets on Dear ImGui and feeds the shared PageContext. focus_if_asked
 * uses up the shell's one-shot focus request. The slider helpers record each slider's id and
 * value, and apply the pad's pending steps to the focused slider. The layout helpers measure the
 * room left on the line before choosing SameLine or wrapping, and the tooltip is placed by hand.
 * Each helper acts on Dear ImGui's last item, so call it right after the item it concerns.
 */
#include "common/ui/widgets.h"

#include "common/i18n.h"
#include "common/ui/imgui_ext.h"

#include <algorithm>
#include <cstring>
#include <string>


namespace qvn::ui {

void focus_if_asked(PageContext& ctx) {
  if (!ctx.focus_first) return;
  imx::focus_last_item();
  // Cleared so only the first widget drawn after the request takes the focus; later calls return
  // at once.
  ctx.focus_first = false;
}

void mark_slider(PageContext& ctx) { ctx.sliders.push_back(ImGui::GetItemID()); }

namespace {

template <typename T>
bool step_slider(PageContext& ctx, const char* label, T* value, T min, T max, T step) {
  mark_slider(ctx);
  bool changed = false;
  // Steps apply only while the slider holds the pad's focus and is not being dragged. With value
  // 40, step 5 and slider_steps -3, moved is 25, and it is raised to min when below it.
  if (ctx.slider_steps != 0 && !ImGui::IsItemActive() && imx::focused_item() == ImGui::GetItemID()) {
    const T moved = *value + T(ctx.slider_steps) * step;
    const T next = moved < min ? min : moved > max ? max : moved;
    changed = next != *value;
    *value = next;
  }
  ctx.slider_values.emplace_back(label_identity(label), float(*value));  // the log names it in English
  return changed;
}

}  // namespace

bool mark_slider(PageContext& ctx, const char* label, float* value, float min, float max, float step) {
  return step_slider(ctx, label, value, min, max, step);
}

bool mark_slider(PageContext& ctx, const char* label, int* value, int min, int max, int step) {
  return step_slider(ctx, label, value, min, max, step);
}

void section_title(PageContext& ctx, const char* text) {
  ImGui::Dummy({0, 6 * ctx.s});
  push_font(ctx.fonts ? ctx.fonts->small_title : nullptr);
  ImGui::TextColored(kGold, "%s", text);
  ImGui::PopFont();
}

bool checkbox(const char* label, bool* value) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float box = ImGui::GetFrameHeight() + st.ItemInnerSpacing.x;
  // The true flag leaves out the hidden "##" part, so only the visible text plus the box and its
  // inner gap must fit the available width.
  if (ImGui::CalcTextSize(label, nullptr, true).x + box <= ImGui::GetContentRegionAvail().x)
    return ImGui::Checkbox(label, value);
  const char* hidden = std::strstr(label, "##");
  const char* end = hidden ? hidden : label + std::strlen(label);
  ImGui::PushID(label_identity(label));  // the same id in every language
  bool changed = ImGui::Checkbox("##box", value);
  ImGui::PopID();
  ImGui::SameLine(0, st.ItemInnerSpacing.x);
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(label, end);
  ImGui::PopTextWrapPos();
  // The wrapped text is a separate item from the box, so a click on it is turned into a toggle
  // here by hand.
  if (ImGui::IsItemClicked()) {
    *value = !*value;
    changed = true;
  }
  return changed;
}

void item_tooltip(std::string_view text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled | ImGuiHoveredFlags_ForTooltip)) show_item_tooltip(text);
}

void show_item_tooltip(std::string_view text) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float margin = st.WindowPadding.x;
  // The wrap width leaves a margin and the tip's own padding on each side. The max keeps it
  // positive on a tiny display.
  const float wrap = std::max(1.f, display.x - 2 * margin - 2 * st.WindowPadding.x);
  const ImVec2 t = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap);
  const ImVec2 size{t.x + 2 * st.WindowPadding.x, t.y + 2 * st.WindowPadding.y};
  const ImVec2 item_min = ImGui::GetItemRectMin(), item_max = ImGui::GetItemRectMax();
  // The tip starts at the item's left edge, pulled inside the side margins, and sits at the left
  // margin when wider than the room.
  const float x = std::clamp(item_min.x, margin, std::max(margin, display.x - margin - size.x));
  float y = item_min.y - st.ItemSpacing.y - size.y;  // above the item
  // The tip goes below the item only when there is no room above. The next clamp keeps it inside
  // the bottom margin even if that covers the item.
  if (y < margin) y = item_max.y + st.ItemSpacing.y;  // else below it
  if (y + size.y > display.y - margin) y = std::max(margin, display.y - margin - size.y);
  ImGui::SetNextWindowPos({x, y}, ImGuiCond_Always);
  if (!ImGui::BeginTooltip()) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

namespace {

// The room left on the last item's line after the gap SameLine() leaves (negative when none).
// Asked before SameLine(): a SameLine() undone by NewLine() would count its gap past the last
// item as content, and a window could scroll sideways by it.
float room_beside() {
  // The cursor x plus the available width is the line's right edge. With an edge at 600, the last
  // item ending at 450 and spacing 8, the room is 142.
  return ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x - ImGui::GetItemRectMax().x -
         ImGui::GetStyle().ItemSpacing.x;
}

}  // namespace

void beside_if_fits(float width) {
  if (room_beside() >= width) ImGui::SameLine();
}

float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

float buttons_height(const std::vector<const char*>& labels) {
  const float width = ImGui::GetContentRegionAvail().x;
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  int rows = 0;
  float used = 0;  // the width taken on the last row
  for (const char* label : labels) {
    const float w = button_width(label);
    // Rows are counted the way beside_if_fits would place the buttons. With width 300, gap 8 and
    // buttons 120, 120 and 100 wide, the second button fits (172 left), the third does not (44
    // left), so there are 2 rows.
    if (rows > 0 && width - used - gap >= w) {
      used += gap + w;
    } else {
      ++rows;
      used = w;
    }
  }
  return rows * ImGui::GetFrameHeightWithSpacing();
}

void note_beside(std::string_view text) {
  if (ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= room_beside()) {
    ImGui::SameLine();
    ImGui::TextColored(kDim, "%.*s", int(text.size()), text.data());
  } else {
    wrapped_text(kDim, text);
  }
}

void wrapped_text(const ImVec4& colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // The text is copied to get a terminating null, and passed through %s so a '%' in it is not read
  // as a format.
  ImGui::TextWrapped("%s", std::string(text).c_str());
  ImGui::PopStyleColor();
}

bool toggle(PageContext& ctx, const char* label, bool* value, const char* description) {
  bool changed = checkbox(label, value);
  focus_if_asked(ctx);
  if (description) {
    ImGui::Indent(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
    wrapped_text(kDim, description);
    ImGui::Unindent(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::Dummy({0, 2 * ctx.s});
  }
  return changed;
}

bool option_combo(PageContext& ctx, const char* label, int* current, const std::vector<const char*>& options) {
  const int n = int(options.size());
  const char* shown = *current >= 0 && *current < n ? options[std::size_t(*current)] : "";
  bool changed = false;
  ImGui::SetNextItemWidth(320 * ctx.s);
  const bool open = ImGui::BeginCombo(label, shown);
  // Called after BeginCombo while the combo button is still the last item, before the popup's
  // entries replace it.
  focus_if_asked(ctx);
  if (open) {
    for (int i = 0; i < n; ++i) {
      bool selected = i == *current;
      if (ImGui::Selectable(options[std::size_t(i)], selected) && !selected) {
        *current = i;
        changed = true;
      }
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return changed;
}

bool scaled_slider(PageContext& ctx, const char* label, int* value, int min, int max, const char* format,
                   float width) {
  ImGui::SetNextItemWidth(width * ctx.s);
  bool changed = ImGui::SliderInt(label, value, min, max, format, ImGuiSliderFlags_AlwaysClamp);
  // The step is a twentieth of the range, at least 1: 0..100 steps by 5. mark_slider stays left of
  // || so it runs even when the drag already changed the value.
  changed = mark_slider(ctx, label, value, min, max, std::max(1, (max - min) / 20)) || changed;
  focus_if_asked(ctx);
  return changed;
}

void centre_next_modal(float width_share, float height_share) {
  ImVec2 d = ImGui::GetIO().DisplaySize;
  // Pivot 0.5,0.5 centres the window on the display's midpoint. A height share of 0 gives height
  // 0, which Dear ImGui fits to the content.
  ImGui::SetNextWindowPos({d.x / 2, d.y / 2}, ImGuiCond_Always, {0.5f, 0.5f});
  ImGui::SetNextWindowSize({d.x * width_share, d.y * height_share}, ImGuiCond_Always);
}

}  // namespace qvn::ui
