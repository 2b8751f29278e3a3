// A deadline: the point on the steady clock a bounded wait must not pass, made once from a
// clock's now and a duration and then asked with the current time. Every wait computes what is
// left of it before it blocks, so the rule "never past the deadline" lives here. Times are
// parameters: the caller reads the clock (or a test passes one of its own).
//
// A plain value: copy it, pass it down, compare it (the earlier of two with std::min). Safe from
// any thread as any const value is.
#pragma once

#include <chrono>
#include <climits>
#include <compare>

namespace qvn {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline: never expires, and its left() is the longest duration there is.
  Deadline() = default;
  // `within` after `now`; zero or less is expired at once, one past the clock's range never.
  Deadline(Clock::time_point now, Clock::duration within)
      : at_(within > Clock::time_point::max() - now ? Clock::time_point::max() : now + within) {}

  // At the time `when` itself.
  static Deadline at(Clock::time_point when) {
    Deadline d;
    d.at_ = when;
    return d;
  }

  Clock::time_point when() const { return at_; }
  bool never() const { return at_ == Clock::time_point::max(); }
  bool expired(Clock::time_point now) const { return now >= at_; }
  // What is left at `now`, zero once expired.
  Clock::duration left(Clock::time_point now) const { return expired(now) ? Clock::duration::zero() : at_ - now; }
  // What is left at `now` in milliseconds for poll() and the like: rounded up (a wait of the
  // value reaches the deadline), within [0, INT_MAX].
  int left_ms(Clock::time_point now) const {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left(now)).count();
    return ms > INT_MAX ? INT_MAX : int(ms);
  }

  friend auto operator<=>(const Deadline&, const Deadline&) = default;

 private:
  Clock::time_point at_ = Clock::time_point::max();
};

}  // namespace qvn
