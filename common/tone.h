// How a line of text is meant: the palette entry it is drawn in (common/ui/theme.h maps each to
// its colour). Plain data, so the code that chooses a line's words chooses its tone too without
// drawing anything.
#pragma once

namespace qvn {

enum class Tone { kNormal, kGood, kGold, kDim, kWarn, kBad };

}  // namespace qvn
