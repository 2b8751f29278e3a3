// Choosing folders from the shell: the system dialog or the launcher's browser, the first-run
// "Save folder" question, and what the frame loop does with a folder from the mailbox.
#pragma once

#include "common/i18n.h"
#include "launcher/folders/folder_mailbox.h"

#include <string>

namespace qvn {

struct App;

inline constexpr const char* kNoFolderDialog =
    tr_noop("No folder dialog on this desktop (it needs xdg-desktop-portal or zenity): type the path.");

// "Browse...", "Change...##saves" and "Choose a folder...": the launcher's browser with a pad or
// a touch screen, under gamescope or after the system dialog failed; the system dialog otherwise.
void choose_folder(App& app, FolderTarget target, const std::string& start, bool from_question);

// Once per pass of the frame loop: a chosen folder becomes the dump or the save folder (which is
// written at once); a failed dialog is reported and the browser takes over for the rest of the
// run. True when something arrived.
bool take_chosen_folder(App& app);

// The popups of this unit, drawn every frame after the page: the first-run question and the
// browser.
void draw_folder_popups(App& app);

}  // namespace qvn
