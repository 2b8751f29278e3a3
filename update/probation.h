// A new build stays on probation across its own starts. The launcher that starts a new build
// in the AppImage's place (an update, or a step back) watches it for kProbation itself (see
// restart.h), but it may end first, and the player may start the new build again later. So it
// also leaves a mark beside the AppImage, TARGET.probation, naming that build (its size,
// modification time and inode). The build counts its starts there: a start that finds a mark it
// has counted already knows that its last run neither quit cleanly nor ran kProbation, and puts
// the kept build back in its place (keeping itself beside it, so both stay) and starts that
// instead. Passing removes the mark; a mark naming another file is stale and goes too.
//
// All calls are made from the frame thread or before the window opens; each reads or writes one
// small file.
#pragma once

#include "common/result.h"

#include <string>

namespace qvn::update {

// The mark beside `target` (the AppImage's file, install_target()).
std::string probation_mark_path(const std::string& target);

// Puts the build now at `target` on probation with no start counted.
Status mark_probation(const std::string& target);
// The build at `target` passed (or was put back): the mark goes.
void clear_probation(const std::string& target);

enum class ProbationStart {
  kNone,         // no mark for this build: nothing to do
  kOnProbation,  // this start is counted; pass by quitting cleanly or running kProbation
  kFailedBefore, // the last run of this build failed on probation: go back to the kept build
};
// At start-up of the build at `target`: what its mark says, counting this start.
ProbationStart probation_at_start(const std::string& target);

}  // namespace qvn::update
