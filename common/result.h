// What a call that can fail hands back: a value, or a one-line failure saying why. Failures are
// values here, never exceptions:
//   Result<int> open_port(...);          // return fd; ... return Failure{tr_text("cannot connect to %s", host)};
//   Status write_all(...);               // return {}; ... return Failure{strerror(errno)};
//   if (Result<int> fd = open_port(...)) use(*fd); else report(fd.error());
//
// The why is a Text (common/text.h): a sentence of ours is made with tr_text() where the call
// fails and is translated only where it is shown, so a page showing it follows a language change;
// a system's or a server's message is a std::string kept as it is. error() is the English line for
// standard error, the logs and comparisons; why() is the Text a page keeps and draws with shown().
// A failure passed on keeps its Text: return Failure{r.why()} (or tr_text("cannot keep %s: %s",
// path, r.why()) to say more).
#pragma once

#include "common/text.h"

#include <optional>
#include <string>
#include <utility>

namespace qvn {

// The one line a failed call gives. An empty text still means a failure.
struct Failure {
  Failure() = default;
  Failure(Text why) : text(std::move(why)) {}
  Failure(std::string message) : text(Text::verbatim(std::move(message))) {}
  Failure(const char* message) : Failure(std::string(message ? message : "")) {}
  Text text;
};

// A value of T, or a Failure.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : why_(std::move(failure.text)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The value; only when ok().
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Why it failed, to show; empty when ok().
  const Text& why() const { return why_; }
  // Why it failed in English; "" when ok().
  std::string error() const { return why_.english(); }
  // The value, or `fallback` when the call failed.
  T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Text why_;
};

// Done, or a Failure.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failed_(true), why_(std::move(failure.text)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Text& why() const { return why_; }
  std::string error() const { return why_.english(); }

 private:
  bool failed_ = false;
  Text why_;
};

}  // namespace qvn
