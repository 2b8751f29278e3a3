// The input log's language check: in a language other than English, every frame's new texts are
// looked at, and the log names
//   "launcher: untranslated: TEXT"       words the catalogue in effect does not translate,
//   "launcher: not translatable: LABEL"  a label with words that does not pass through trl(),
//   "launcher: missing glyph U+XXXX in TEXT"  a letter the launcher's fonts do not have.
// and, when the language in effect changes (and at the first frame), "launcher: language CODE".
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
  // After the frame's last window: logs what this frame showed for the first time.
  void after_frame(const Fonts& fonts);

 private:
  bool on_ = false;
  std::string language_;  // the language last logged
  ui::LabelAudit labels_;
  std::unordered_set<std::string> translations_;  // texts that are a translation (a choice shown with tr())
};

}  // namespace qvn
