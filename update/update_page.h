// The Update page: the running and the latest version, the release check, the download with
// its progress bar, the release notes, and the restart into the new AppImage.
#pragma once

#include "common/job.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/ui/widgets.h"
#include "update/restart.h"
#include "update/update_job.h"

#include <string>
#include <vector>

namespace qvn::update {

struct UpdatePage {
  explicit UpdatePage(std::string version) : version(version), job(std::move(version)) {}

  std::string version;        // the running version
  UpdateJob job;
  std::string appimage;       // the running AppImage; empty when not running from one
  bool flatpak = false;       // running as a Flatpak: the store updates, the page only tells
  std::string updated_from;   // "--updated": the version before, else empty
  Text restart_error;
  bool restarted = false;     // the new launcher runs: this one ends without writing settings

  // The new launcher on its way up, the file to put back if it does not come up, and what it
  // is ("The update to v1.3", "v1.1").
  Starting starting;
  std::string kept;
  Text starting_what;
  // When going back: the version started, kept again beside the AppImage if it does not come up.
  std::string going_back_to;
  // The version kept beside the AppImage (path empty when none), looked for when `looked` is false.
  Previous previous;
  bool previous_looked = false;
  // "Go back": the kept build put back in the AppImage's place (a copy with fsync where the file
  // system has no hard links) on a worker; update_frame starts it once that is done.
  struct GoneBack {
    std::string version;  // the version gone back to
    std::string kept;     // where the running build is kept now
    Text error;           // why it could not be done; empty when done
  };
  Job<GoneBack> going_back;

  // This build is on probation (probation.h) until then: the AppImage's file, and when it passes.
  std::string probation_target;
  Deadline probation_until;

  // A new launcher is starting (the frame loop keeps drawing and "waitjobs" waits).
  bool restarting() const { return starting.waiting(); }
  // The new launcher came up and is on probation (kProbation): its window is the player's, so
  // this one hides its own and draws no page until it either quits or is needed again.
  bool on_probation() const { return starting.on_probation(); }

  // Where each note line starts in the notes area, for drawing only the visible ones; made
  // again when the notes, the width or the font size change.
  struct NotesLayout {
    const void* notes = nullptr;
    std::size_t count = 0;
    float width = 0, font_size = 0;
    std::vector<float> top;  // one per line, then the total height
  } notes_layout;
};

// This build's own probation (probation_target set at start-up): at every pass of the frame
// loop, however idle, it passes once it has run until probation_until; quitting cleanly passes
// it too (pass_own_probation).
void watch_own_probation(UpdatePage& page, std::chrono::steady_clock::time_point now);
void pass_own_probation(UpdatePage& page);

// Once per frame, on every page, on the frame thread: takes in the jobs' state (the download's,
// "Go back"'s) and, once the update is installed or the kept build is back in place,
// writes the settings and starts the new AppImage, then watches it come up (at most
// start_bound()). True when the launcher should now quit: the new one has drawn its first frame.
// When it exits or stays silent, the replaced build is put back and the page says so.
bool update_frame(UpdatePage& page, const Settings& settings, SettingsFile& settings_file);

// Draws the page body. `game_running` disables the download.
void draw_update_page(UpdatePage& page, ui::PageContext& ctx, Settings& settings, SettingsFile& settings_file,
                      bool game_running);

}  // namespace qvn::update
