/*
 * Draws controller pictures with their labelled controls straight onto the window's draw list.
 * draw_pad_view builds one label per control of the chosen view that has a binding row and splits
 * the labels into left and right columns by anchor. It then picks a picture scale, either between
 * the two columns or, when that would be too small, stacked with the picture above and the labels
 * in rows below. After drawing the picture it draws each label as an invisible button with its
 * leader line, highlight and tooltip, reserves the whole area and returns the clicked row.
 * draw_step_picture finds the zone for a wizard step and draws its view with that zone
 * highlighted.
 */
#include "controls/pad_view.h"

#include "controls/pad_pictures.h"

#include "common/i18n.h"

#include <imgui.h>

#include <algorithm>
#include <string>

namespace qvn {
namespace {

using padlayout::View;
using padlayout::Zone;

constexpr ImU32 kBoxFill = IM_COL32(250, 160, 60, 110);
constexpr ImU32 kBoxOutline = IM_COL32(255, 200, 100, 255);
constexpr ImU32 kLeaderActive = IM_COL32(179, 133, 66, 255);  // also the anchor dot
constexpr ImU32 kLeader = IM_COL32(179, 133, 66, 150);
constexpr ImU32 kLabelBg = IM_COL32(40, 30, 21, 235);
constexpr ImU32 kLabelHovered = IM_COL32(110, 78, 40, 255);
constexpr ImU32 kLabelCaptured = IM_COL32(179, 133, 66, 255);
constexpr ImU32 kBorder = IM_COL32(179, 133, 66, 255);
constexpr ImU32 kBorderConflict = IM_COL32(250, 158, 77, 255);
constexpr ImU32 kNameText = IM_COL32(190, 175, 150, 255);
constexpr ImU32 kKeyText = IM_COL32(237, 224, 199, 255);
constexpr ImU32 kKeyUnbound = IM_COL32(150, 140, 120, 255);
constexpr ImU32 kCapturedText = IM_COL32(30, 18, 8, 255);

// One label per zone: `row` indexes `binds`, and `key` is the right-aligned text ("...", a short
// key name or "-").
struct Label {
  const Zone* zone;
  int row;
  std::string key;
};

// Zone coordinates are in picture pixels, so each one maps to the screen as origin + value *
// scale. The outline width follows the UI scale `s` instead of the picture scale. Example: centre
// (233,147), half (30,38), scale 0.5, origin (100,50) gives a = (201.5,104.5) and b =
// (231.5,142.5).
void highlight(ImDrawList* dl, const Zone& z, ImVec2 origin, float scale, float s) {
  const ImVec2 a{origin.x + (z.centre.x - z.half.x) * scale, origin.y + (z.centre.y - z.half.y) * scale};
  const ImVec2 b{origin.x + (z.centre.x + z.half.x) * scale, origin.y + (z.centre.y + z.half.y) * scale};
  dl->AddRectFilled(a, b, kBoxFill, z.rounding * scale);
  dl->AddRect(a, b, kBoxOutline, z.rounding * scale, 0, 2 * s);
}

// A texture id of 0 draws nothing, leaving only the labels and highlights.
void draw_picture(ImDrawList* dl, const Texture& tex, ImVec2 origin, float scale) {
  if (!tex.id) return;
  dl->AddImage(ImTextureRef(ImTextureID(tex.id)), origin,
               {origin.x + float(tex.width) * scale, origin.y + float(tex.height) * scale});
}

}  // namespace

int draw_pad_view(const std::vector<Binding>& binds, int capture, float budget, View view,
                  const std::function<bool(const Binding&)>& conflict, float width_limit, float* picture_width,
                  float s) {
  const float line = ImGui::GetTextLineHeight();
  const float box_h = line + 8 * s;  // F
  // pitch - box_h leaves a 6*s gap between stacked label boxes.
  const float pitch = line + 14 * s;  // P
  const padlayout::Size pic = padlayout::picture_size(padlayout::current_kind(), view);

  std::vector<Label> labels;
  float label_w = 0;
  const float blanks = ImGui::CalcTextSize("    ").x;
  // Only the first row whose action matches gets the zone's label (the break below), and a zone
  // with no matching row gets none.
  for (const Zone& z : padlayout::zones(padlayout::current_kind())) {
    if (z.view != view) continue;
    for (size_t r = 0; r < binds.size(); ++r) {
      if (binds[r].action != z.action) continue;
      std::string key = int(r) == capture            ? "..."
                        : !binds[r].input.empty() ? padlayout::short_key(binds[r].input)
                                                  : "-";
      // Every label later takes the widest width: name, four spaces' width, key, and 20*s of
      // padding.
      label_w = std::max(label_w, ImGui::CalcTextSize(tr(z.name)).x + blanks + ImGui::CalcTextSize(key.c_str()).x + 20 * s);
      labels.push_back({&z, int(r), std::move(key)});
      break;
    }
  }

  // Sides by the anchor; the needed height is that of the longer column.
  std::vector<const Label*> columns[2];
  // Left column when the anchor lies in the left half of the picture. The pointers stay valid
  // because `labels` is not changed after this.
  for (const Label& l : labels) columns[l.zone->anchor.x < float(pic.width) / 2 ? 0 : 1].push_back(&l);
  float needed = 0;
  for (const auto& col : columns)
    if (!col.empty()) needed = std::max(needed, float(col.size() - 1) * pitch + box_h);

  const float avail = ImGui::GetContentRegionAvail().x;
  const float column_w = label_w + 14 * s;
  // Too narrow for a column of labels on each side of a picture that can still be seen (a small
  // window, long words): the picture goes on top at the full width and the labels under it, one
  // a row, without leader lines (the hovered one lights its control).
  const bool stacked = (avail - 2 * column_w) / float(pic.width) <= padlayout::kMinViewScale;
  // Computed in both layouts; the stacked branch replaces it.
  float scale = padlayout::view_scale(avail, column_w, pic, needed, budget, width_limit);
  if (stacked) {
    const float rows = float(labels.size()) * pitch;
    // The picture gets what the label rows leave of the budget, but at least half of it. Example:
    // budget 400 with 10 rows of pitch 30 leaves 100, so 200 is used.
    const float room = std::max(budget - rows, budget / 2) / float(pic.height);
    // The width cap is applied last, so a very narrow window can still go below kMinViewScale.
    scale = std::min(avail / float(pic.width), std::max(padlayout::kMinViewScale, room));
    if (width_limit > 0) scale = std::min(scale, width_limit / float(pic.width));
    label_w = avail;
  }
  if (picture_width) *picture_width = float(pic.width) * scale;
  const float picture_h = scale * float(pic.height);
  const float height = stacked ? picture_h + float(labels.size()) * pitch : std::max(needed, picture_h);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // Centred across the full width; beside the columns it is also centred vertically within
  // `height`.
  const ImVec2 origin{top.x + (avail - float(pic.width) * scale) / 2,
                      stacked ? top.y : top.y + (height - picture_h) / 2};
  draw_picture(dl, padlayout::pad_tex(view), origin, scale);

  int clicked = -1;
  auto draw_label = [&](const Label& l, int side, float y) {
    const Zone& z = *l.zone;
    const Binding& b = binds[size_t(l.row)];
    const float x0 = side == 0 ? top.x : top.x + avail - label_w;
    const ImVec2 a{x0, y - box_h / 2}, c{x0 + label_w, y + box_h / 2};

    ImGui::SetCursorScreenPos(a);
    // All buttons share the id "##zone", so the action key keeps them apart.
    ImGui::PushID(z.action);
    // EnableNav lets keyboard or pad navigation reach the label.
    if (ImGui::InvisibleButton("##zone", {label_w, box_h}, ImGuiButtonFlags_EnableNav)) clicked = l.row;
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const bool captured = l.row == capture;
    const bool active = captured || hovered;

    const ImVec2 anchor{origin.x + z.anchor.x * scale, origin.y + z.anchor.y * scale};
    if (active) highlight(dl, z, origin, scale, s);
    // Stacked labels have no leader line; the anchor dot shows only for the hovered or captured
    // one.
    if (!stacked || active) {
      if (!stacked) dl->AddLine({side == 0 ? c.x : a.x, y}, anchor, active ? kLeaderActive : kLeader, (active ? 2.f : 1.f) * s);
      dl->AddCircleFilled(anchor, (active ? 5.f : 3.5f) * s, kLeaderActive);
    }

    dl->AddRectFilled(a, c, captured ? kLabelCaptured : hovered ? kLabelHovered : kLabelBg, 3 * s);
    // The conflict callback is only asked about bound rows, and only when one was given.
    const bool shared = !b.input.empty() && conflict && conflict(b);
    dl->AddRect(a, c, shared ? kBorderConflict : kBorder, 3 * s, 0, (shared ? 2.f : 1.f) * s);

    const float ty = y - line / 2;
    dl->AddText({a.x + 7 * s, ty}, captured ? kCapturedText : kNameText, tr(z.name));
    const float kw = ImGui::CalcTextSize(l.key.c_str()).x;
    dl->AddText({c.x - 7 * s - kw, ty}, captured ? kCapturedText : b.input.empty() ? kKeyUnbound : kKeyText,
                l.key.c_str());

    if (hovered) {
      // Above the label, so it never covers the status line under the pictures.
      ImGui::SetNextWindowPos({a.x, a.y - 4 * s}, ImGuiCond_Always, {0, 1});
      ImGui::SetTooltip("%s: %s", action_label(b.action).c_str(),
                        b.input.empty() ? tr("(unbound)") : pretty(b.input).c_str());
    }
  };
  if (stacked) {
    // Left column first, each from the top of the picture down.
    float y = top.y + picture_h + pitch / 2;
    for (const auto& col : columns) {
      std::vector<const Label*> rows = col;
      // Rows are ordered by anchor height; the stable sort keeps zone order on ties.
      std::stable_sort(rows.begin(), rows.end(),
                       [](const Label* p, const Label* q) { return p->zone->anchor.y < q->zone->anchor.y; });
      for (const Label* l : rows) {
        draw_label(*l, 0, y);
        y += pitch;
      }
    }
  } else {
    for (int side = 0; side < 2; ++side) {
      const auto& col = columns[side];
      std::vector<float> wanted;
      for (const Label* l : col) wanted.push_back(origin.y + l->zone->anchor.y * scale);
      // Each label is placed as near its anchor's height as the pitch allows, with boxes kept
      // inside the reserved height.
      const std::vector<float> ys = padlayout::spread(wanted, pitch, top.y + box_h / 2, top.y + height - box_h / 2);
      for (size_t i = 0; i < col.size(); ++i) draw_label(*col[i], side, ys[i]);
    }
  }

  // The invisible buttons moved the cursor, so it goes back to the top and one Dummy reserves the
  // whole area for the widgets that follow.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy({avail, height});
  return clicked;
}

void draw_step_picture(std::string_view step_key, float w, float h, float s) {
  const padlayout::Kind kind = padlayout::current_kind();
  const std::string_view action = padlayout::action_for_step(step_key);
  const Zone* found = nullptr;
  // There is no break, so the last matching zone wins. An empty action matches nothing and gives
  // the front view without a highlight.
  for (const Zone& z : padlayout::zones(kind))
    if (!action.empty() && action == z.action) found = &z;
  const View view = found ? found->view : View::kFront;
  const padlayout::Size pic = padlayout::picture_size(kind, view);
  // Fits both sides: a 1145x717 picture in 600x240 gets min(0.335, 0.524) = 0.335 and is centred
  // horizontally.
  const float scale = std::min(h / float(pic.height), w / float(pic.width));
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 origin{top.x + (w - float(pic.width) * scale) / 2, top.y + (h - float(pic.height) * scale) / 2};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  draw_picture(dl, padlayout::pad_tex(view), origin, scale);
  if (found) highlight(dl, *found, origin, scale, s);
  ImGui::Dummy({w, h});
}

}  // namespace qvn
