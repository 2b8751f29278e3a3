// The input log's language check: in a language other than English, every frame's new texts are
// looked at, and the log names
//   "launcher: untranslated: TEXT"       words the catalogue in effect does not translate,
//   "launcher: not translatable: LABEL"  a label with words that does not pass through trl(),
//   "launcher: missing glyph U+XXXX in TEXT"  a letter the launcher's fonts do not have.
// and, when the language in effect changes (and at the first frame), "launcher: language CODE".
// The first frame after that change, and each frame the pad script's "log" asks for, name every
// text they show in a language other than English: "launcher: shows "ENGLISH" as "SHOWN"".
// In every language it also names the places cut or covered (ui::LayoutAudit: "launcher: cut
// beside: ...", "launcher: label cut: ...", "launcher: text cut beside: ...", "launcher:
// covers: ...", "launcher: tooltip covers the focused item: ...").
// A test runs the launcher in each language through every page and expects none of them.
#pragma once

#include "common/ui/label_audit.h"
#include "common/ui/fonts.h"

#include <string>
#include <unordered_set>

namespace qvn {

class TextCheck {
 public:
  // Starts watching this process's texts and the current Dear ImGui context's labels.
  void start();
  // Stops watching; before the Dear ImGui context goes.
  void stop() { labels_.stop(); }
  // Before the frame's first text: `list` (a line of the input log was asked for) or a change of
  // language at the last frame makes this frame name every text it shows.
  void before_frame(bool list);
  // After the frame's last window: logs what this frame showed for the first time.
  void after_frame(const Fonts& fonts);

 private:
  bool on_ = false;
  bool listing_ = false;  // this frame names its texts
  bool relist_ = false;   // the language changed: the next frame names its texts
  std::string language_;  // the language last logged
  ui::LabelAudit labels_;
  std::unordered_set<std::string> translations_;  // texts that are a translation (a choice shown with tr())
};

}  // namespace qvn
