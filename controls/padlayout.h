// Controller pictures' layout: where each control sits on the four line drawings, the short key
// names shown on labels, and the rule that spreads a column of labels.
//
// Threads: plain values and arithmetic, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvn::padlayout {

enum class Kind { kPlayStation = 0, kXbox = 1 };
enum class View { kFront = 0, kTop = 1 };

struct Point {
  float x = 0;
  float y = 0;
};

// A control on a picture, in picture pixels.
struct Zone {
  const char* action;  // action key of the bindings file
  const char* name;    // the control's name on its label (translated where shown)
  View view;
  Point anchor;   // where the leader line ends; its x picks the label's side
  Point centre;   // centre of the highlight box
  Point half;     // half width and half height of the highlight box
  float rounding;
};

struct Size {
  int width = 0;
  int height = 0;
};

// Size of a picture in pixels (fixed: the zones are given in these pixels).
Size picture_size(Kind kind, View view);

// The kind's zones: twenty on the front view, then four on the top view.
const std::vector<Zone>& zones(Kind kind);

// The kind of controller the pictures show. Set by the gamepad handling every frame while pads
// are open; PlayStation-style at start. Main thread only.
Kind current_kind();
void set_current_kind(Kind kind);

// The short name of a binding's input list for a label, translated: "Mouse1" gives "LMB", "W, Up"
// gives "W+"; a key without a short form is shown as pretty() shows it.
std::string short_key(std::string_view input);

// Places a column of labels at least `gap` apart (less when they do not fit in [low, high]),
// each as near as possible to its wanted value. Positions come back in the input order.
std::vector<float> spread(const std::vector<float>& wanted, float gap, float low, float high);

// The smallest scale view_scale() gives a picture view.
inline constexpr float kMinViewScale = 0.15f;
// The scale a picture view is drawn at: as wide as the width between the two label columns
// allows (each `column_width` wide: a label and the room beside it), shrunk until the taller of the picture and
// the labels' `needed_height` fits `budget` (or the labels' height when they alone are taller),
// never below kMinViewScale, and never wider than
// `width_limit` picture pixels when that is above 0.
float view_scale(float avail_width, float column_width, Size picture, float needed_height, float budget,
                 float width_limit);

// The action a wizard step asks for ("a" gives "cross"); empty when the step has none.
std::string_view action_for_step(std::string_view step_key);

}  // namespace qvn::padlayout
