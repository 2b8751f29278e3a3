// What the Update page says for a state of the update job: pure functions of a snapshot, so
// the drawing code only lays them out.
#pragma once

#include "common/text.h"
#include "common/tone.h"
#include "update/release.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::update {

// The update job's fields as the page copies them once per frame.
struct JobView {
  bool busy = false;         // a check or a download runs
  bool downloading = false;
  bool has_result = false;
  ReleaseCheck result;       // meaningful when has_result
  std::uint64_t downloaded = 0;
  std::int64_t total = -1;
  Text error;                // download or install failure
  bool installed = false;
  std::string kept;          // once installed: the replaced build, kept beside the new one
};

struct Line {
  std::string text;  // empty: nothing to show
  Tone tone = Tone::kNormal;
};

bool update_available(const JobView& v);
// "Latest version: ..." for the running `version`.
Line latest_line(const JobView& v, std::string_view version);
// Why the available update cannot be installed here; empty when nothing blocks it.
std::string blocking_reason(const JobView& v, const std::string& appimage, bool folder_writable);
// Inside a Flatpak the software centre (or "flatpak update") updates the launcher, never the
// launcher itself: the line the Update page and --update-check show there.
std::string store_line();
// The status line once a result is in and nothing runs.
Line status_line(const JobView& v);
// The progress bar: whether it shows, its "x / y MB" text and its fraction.
bool progress_shown(const JobView& v);
std::string progress_text(const JobView& v);
float progress_fraction(const JobView& v);
// The notes area's single line when it shows no notes; empty when the notes show.
std::string notes_placeholder(const JobView& v);

}  // namespace qvn::update
