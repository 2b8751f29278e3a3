/*
 * Holds the layout data for the two controller kinds: zone tables in picture pixels, the pictures'
 * sizes, short key names and the wizard-step-to-action table. It also holds the arithmetic that
 * sizes a picture view and spreads a column of labels. The current kind is a file-level value read
 * by the drawing code. Zone tables are built once, on the first call to zones().
 */
#include "controls/padlayout.h"

#include "common/i18n.h"
#include "controls/bindings.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace qvn::padlayout {

namespace {

// Plain global, read and written without locking.
Kind g_kind = Kind::kPlayStation;

constexpr View F = View::kFront;
constexpr View T = View::kTop;

// Each row gives the action, name, view, anchor, box centre, box half-size and rounding. The
// touchpad's anchor lies off its box centre; the top-view names are not marked with tr_noop.
std::vector<Zone> make_ps4() {
  return {
      {"dpad_up", tr_noop("D-pad up"), F, {233, 147}, {233, 147}, {30, 38}, 14},
      {"dpad_left", tr_noop("D-pad left"), F, {175, 210}, {175, 210}, {38, 30}, 14},
      {"dpad_right", tr_noop("D-pad right"), F, {290, 210}, {290, 210}, {38, 30}, 14},
      {"dpad_down", tr_noop("D-pad down"), F, {233, 272}, {233, 272}, {30, 38}, 14},
      {"triangle", tr_noop("Triangle"), F, {912, 131}, {912, 131}, {35, 35}, 35},
      {"square", tr_noop("Square"), F, {832, 211}, {832, 211}, {35, 35}, 35},
      {"circle", tr_noop("Circle"), F, {994, 211}, {994, 211}, {35, 35}, 35},
      {"cross", tr_noop("Cross"), F, {912, 291}, {912, 291}, {35, 35}, 35},
      {"touchpad", tr_noop("Touchpad"), F, {500, 152}, {573, 153}, {187, 93}, 20},
      {"options", tr_noop("Options"), F, {796, 105}, {796, 105}, {17, 32}, 17},
      {"move_up", tr_noop("Move up"), F, {396, 299}, {396, 299}, {20, 20}, 20},
      {"move_left", tr_noop("Move left"), F, {336, 359}, {336, 359}, {20, 20}, 20},
      {"l3", tr_noop("L3 (press)"), F, {396, 359}, {396, 359}, {42, 42}, 42},
      {"move_right", tr_noop("Move right"), F, {456, 359}, {456, 359}, {20, 20}, 20},
      {"move_down", tr_noop("Move down"), F, {396, 419}, {396, 419}, {20, 20}, 20},
      {"look_up", tr_noop("Look up"), F, {749, 299}, {749, 299}, {20, 20}, 20},
      {"look_left", tr_noop("Look left"), F, {689, 359}, {689, 359}, {20, 20}, 20},
      {"r3", tr_noop("R3 (press)"), F, {749, 359}, {749, 359}, {42, 42}, 42},
      {"look_right", tr_noop("Look right"), F, {809, 359}, {809, 359}, {20, 20}, 20},
      {"look_down", tr_noop("Look down"), F, {749, 419}, {749, 419}, {20, 20}, 20},
      {"l2", "L2", T, {214, 110}, {218, 93}, {68, 62}, 40},
      {"l1", "L1", T, {211, 221}, {209, 233}, {85, 42}, 30},
      {"r2", "R2", T, {979, 110}, {977, 93}, {68, 62}, 40},
      {"r1", "R1", T, {979, 221}, {986, 233}, {85, 42}, 30},
  };
}

// Uses the same action keys as the PlayStation table, so one set of bindings labels either
// picture; only names and positions change.
std::vector<Zone> make_xbox() {
  return {
      {"dpad_up", tr_noop("D-pad up"), F, {244, 198}, {244, 198}, {13, 17}, 6},
      {"dpad_left", tr_noop("D-pad left"), F, {212, 230}, {212, 230}, {17, 13}, 6},
      {"dpad_right", tr_noop("D-pad right"), F, {276, 230}, {276, 230}, {17, 13}, 6},
      {"dpad_down", tr_noop("D-pad down"), F, {244, 262}, {244, 262}, {13, 17}, 6},
      {"triangle", "Y", F, {491, 85}, {491, 85}, {24, 24}, 24},
      {"square", "X", F, {446, 128}, {446, 128}, {24, 24}, 24},
      {"circle", "B", F, {537, 128}, {537, 128}, {24, 24}, 24},
      {"cross", "A", F, {491, 170}, {491, 170}, {24, 24}, 24},
      // TRANSLATORS: the Xbox controller's View button (and Menu button below).
      {"touchpad", tr_noop("View"), F, {277, 128}, {277, 128}, {15, 15}, 15},
      {"options", tr_noop("Menu"), F, {369, 128}, {369, 128}, {15, 15}, 15},
      {"move_up", tr_noop("Move up"), F, {164, 95}, {164, 95}, {12, 12}, 12},
      {"move_left", tr_noop("Move left"), F, {132, 127}, {132, 127}, {12, 12}, 12},
      {"l3", tr_noop("LS (press)"), F, {164, 127}, {164, 127}, {26, 26}, 26},
      {"move_right", tr_noop("Move right"), F, {196, 127}, {196, 127}, {12, 12}, 12},
      {"move_down", tr_noop("Move down"), F, {164, 159}, {164, 159}, {12, 12}, 12},
      {"look_up", tr_noop("Look up"), F, {399, 183}, {399, 183}, {12, 12}, 12},
      {"look_left", tr_noop("Look left"), F, {367, 215}, {367, 215}, {12, 12}, 12},
      {"r3", tr_noop("RS (press)"), F, {399, 215}, {399, 215}, {26, 26}, 26},
      {"look_right", tr_noop("Look right"), F, {431, 215}, {431, 215}, {12, 12}, 12},
      {"look_down", tr_noop("Look down"), F, {399, 247}, {399, 247}, {12, 12}, 12},
      {"l2", "LT", T, {142, 113}, {142, 113}, {47, 50}, 24},
      {"l1", "LB", T, {155, 196}, {155, 196}, {62, 30}, 24},
      {"r2", "RT", T, {524, 113}, {524, 113}, {47, 50}, 24},
      {"r1", "RB", T, {511, 196}, {511, 196}, {62, 30}, 24},
  };
}

// Labels have little room: long key names get a short form (shown translated).
// TRANSLATORS: short forms of mouse buttons and keys on the controller pictures' labels
constexpr std::pair<std::string_view, const char*> k[] = {
    {"Mouse1", tr_noop("LMB")},            {"Mouse2", tr_noop("RMB")},          {"Mouse3", tr_noop("MMB")},
    {"Left Shift", tr_noop("L-Shift")},    {"Right Shift", tr_noop("R-Shift")}, {"Left Ctrl", tr_noop("L-Ctrl")},
    {"Right Ctrl", tr_noop("R-Ctrl")},     {"Left Alt", tr_noop("L-Alt")},      {"Right Alt", tr_noop("R-Alt")},
    {"Escape", tr_noop("Esc")},            {"Backspace", tr_noop("Bksp")},      {"Return", tr_noop("Enter")},
    {"Left GUI", tr_noop("L-Cmd")},        {"Right GUI", tr_noop("R-Cmd")},
};

// Wizard step key -> the action whose control the step asks for.
constexpr std::pair<std::string_view, std::string_view> m[] = {
    {"a", "cross"},           {"b", "circle"},         {"x", "square"},
    {"y", "triangle"},        {"leftshoulder", "l1"},  {"rightshoulder", "r1"},
    {"lefttrigger", "l2"},    {"righttrigger", "r2"},  {"back", "touchpad"},
    {"start", "options"},     {"leftstick", "l3"},     {"rightstick", "r3"},
    {"dpup", "dpad_up"},      {"dpdown", "dpad_down"}, {"dpleft", "dpad_left"},
    {"dpright", "dpad_right"}, {"leftx", "move_right"}, {"lefty", "move_down"},
    {"rightx", "look_right"}, {"righty", "look_down"},
};

}  // namespace

// These are the pixel sizes the zone tables are written in; any kind other than Xbox gets the
// PlayStation sizes.
Size picture_size(Kind kind, View view) {
  if (kind == Kind::kXbox) return view == View::kFront ? Size{645, 435} : Size{666, 294};
  return view == View::kFront ? Size{1145, 717} : Size{1195, 487};
}

// Function-local statics are built once, and the returned reference stays valid for the rest of
// the program.
const std::vector<Zone>& zones(Kind kind) {
  static const std::vector<Zone> ps4 = make_ps4();
  static const std::vector<Zone> xbox = make_xbox();
  return kind == Kind::kXbox ? xbox : ps4;
}

Kind current_kind() { return g_kind; }
void set_current_kind(Kind kind) { g_kind = kind; }

std::string short_key(std::string_view input) {
  // For a comma list only the first entry is shortened, with trailing blanks removed, and "+" is
  // added: "Left Shift, Space" gives "L-Shift+". The recursion goes one level deep because the
  // first entry has no comma.
  if (std::size_t comma = input.find(','); comma != std::string_view::npos) {
    std::string_view first = input.substr(0, comma);
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.remove_suffix(1);
    return short_key(first) + "+";
  }
  // Only exact, case-sensitive matches are shortened.
  for (const auto& [name, shortened] : k)
    if (name == input) return tr(shortened);
  return pretty(input);
}

float view_scale(float avail, float column_w, Size pic, float needed, float budget, float width_limit) {
  constexpr float kMin = kMinViewScale;
  const float pw = float(pic.width), ph = float(pic.height);
  // When the labels alone are taller than the budget the view overflows anyway: the picture may
  // then be as tall as the labels instead of shrinking to the floor.
  budget = std::max(budget, needed);
  // A scale fits when the taller of the labels and the scaled picture stays within the budget.
  auto fits = [&](float s) { return std::max(needed, s * ph) <= budget; };
  float scale = kMin;
  // The scale that fills the width between the two columns; at or below the floor the result stays
  // at kMin.
  const float s0 = (avail - 2 * column_w) / pw;
  if (s0 > kMin) {
    if (fits(s0)) {
      scale = s0;
    } else {
      // Bisection between the floor and s0: lo only moves to scales that fit, so the result never
      // drops below kMin. Example: height 717, budget 300, needed 200, s0 0.8 settles near 0.418.
      float lo = kMin, hi = s0;
      for (int i = 0; i < 24; ++i) {
        const float mid = (lo + hi) / 2;
        (fits(mid) ? lo : hi) = mid;
      }
      scale = lo;
    }
  }
  // The width cap comes last and may take the scale below kMin.
  if (width_limit > 0 && width_limit / pw < scale) scale = width_limit / pw;
  return scale;
}

std::vector<float> spread(const std::vector<float>& wanted, float gap, float low, float high) {
  const std::size_t n = wanted.size();
  std::vector<float> out(n);
  // An empty column gives an empty result; a single label is only clamped into [low, high].
  if (n == 0) return out;
  if (n == 1) {
    out[0] = std::min(std::max(wanted[0], low), high);
    return out;
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Works in order of wanted position; the stable sort keeps input order on ties.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return wanted[a] < wanted[b]; });

  // The gap shrinks so that n-1 gaps fit the range.
  if (gap * static_cast<float>(n - 1) > high - low) gap = (high - low) / static_cast<float>(n - 1);

  std::vector<float> pos(n);
  pos[0] = std::max(wanted[order[0]], low);
  // Forward pass: each label goes to its wanted place or one gap below the previous label,
  // whichever is lower on screen.
  for (std::size_t i = 1; i < n; ++i) pos[i] = std::max(wanted[order[i]], pos[i - 1] + gap);
  pos[n - 1] = std::min(pos[n - 1], high);
  // Backward pass: the last label is capped at high and each earlier one is pulled up to a gap
  // before the next. Since the gaps fit, positions stay at or above low. Example: wanted
  // {10,12,50}, gap 10, range [0,40] gives 10, 20, 40.
  for (std::size_t i = n - 1; i-- > 0;) pos[i] = std::min(pos[i], pos[i + 1] - gap);

  // Scatters the positions back to input order.
  for (std::size_t i = 0; i < n; ++i) out[order[i]] = pos[i];
  return out;
}

// Linear search; stick-axis steps map to the right or down direction's action.
std::string_view action_for_step(std::string_view step_key) {
  for (const auto& [step, action] : m)
    if (step == step_key) return action;
  return {};
}

}  // namespace qvn::padlayout
