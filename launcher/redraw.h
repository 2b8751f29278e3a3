// When the frame loop draws. An unchanged picture is not drawn again: a frame is drawn when
// something can have changed (an event, a result, a change of what the status line shows),
// for a short while after input so Dear ImGui settles (hover, focus moves, a popup's fade), at
// a low steady rate while something moves on its own (an indeterminate progress bar, a text
// caret), and at the full rate while something is held (a pad button or stick, which sends no
// events). Between frames the loop sleeps in the event wait.
#pragma once

#include <cstdint>

namespace qvn {

class Redraw {
 public:
  static constexpr uint64_t kSettleNs = 250'000'000;    // frames after a change
  static constexpr uint64_t kAnimationNs = 50'000'000;  // period of self-moving pictures
  static constexpr uint64_t kPollNs = 100'000'000;      // the longest sleep between two looks
  static constexpr int kMinFrames = 3;

  // Input arrived at `now`: draw, and keep drawing for kSettleNs (and at least kMinFrames).
  void changed(uint64_t now) {
    if (now + kSettleNs > settle_until_) settle_until_ = now + kSettleNs;
    frames(kMinFrames);
  }
  // Something shown changed by itself (a result, a new status line): draw at least `n` frames
  // (a window that appears needs two before it shows).
  void frames(int n) {
    if (n > frames_left_) frames_left_ = n;
  }
  // Draw the next frame too (held input, the pad script).
  void next_frame() { next_ = true; }
  // The picture moves by itself: draw again kAnimationNs after the last frame.
  void animate() { animate_ = true; }

  // A frame is due at `now`.
  bool due(uint64_t now) const {
    return next_ || frames_left_ > 0 || now < settle_until_ || (animate_ && now >= last_frame_ + kAnimationNs);
  }
  // How long the loop may wait for an event before it looks again: 0 when a frame is due.
  uint64_t sleep_ns(uint64_t now) const {
    if (due(now)) return 0;
    uint64_t wait = kPollNs;
    if (animate_ && last_frame_ + kAnimationNs - now < wait) wait = last_frame_ + kAnimationNs - now;
    return wait;
  }
  // A frame was drawn at `now`; the one-frame requests are spent.
  void drawn(uint64_t now) {
    last_frame_ = now;
    next_ = false;
    if (frames_left_ > 0) --frames_left_;
    animate_ = false;
  }

 private:
  uint64_t settle_until_ = 0;
  uint64_t last_frame_ = 0;
  bool next_ = true;  // the first frame
  bool animate_ = false;
  int frames_left_ = 0;
};

}  // namespace qvn
