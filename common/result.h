// What a call that can fail hands back: a value, or a one-line failure saying why. Failures are
// values here, never exceptions:
//   Result<int> open_port(...);          // return fd; ... return Failure{"cannot connect to x"};
//   Status write_all(...);               // return {}; ... return Failure{why};
//   if (Result<int> fd = open_port(...)) use(*fd); else report(fd.error());
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qvn {

// The one line a failed call gives. An empty text still means a failure.
struct Failure {
  std::string text;
};

// A value of T, or a Failure.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : error_(std::move(failure.text)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The value; only when ok().
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Why it failed; "" when ok().
  const std::string& error() const { return error_; }
  // The value, or `fallback` when the call failed.
  T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  std::string error_;
};

// Done, or a Failure.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failed_(true), error_(std::move(failure.text)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace qvn
