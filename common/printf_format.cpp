#include "common/catalog.h"

#include <cctype>
#include <cstring>
#include <string>

namespace qvn {
namespace {

// The argument types a printf format reads, by position ("d", "ld", "s", "*" for a star width
// or precision), or null when `f` is not a well-formed format (or uses %n).
std::optional<std::vector<std::string>> format_arguments(std::string_view f) {
  std::vector<std::string> args;  // by position, 0-based
  size_t next = 0;                // the next sequential position
  bool positional = false, sequential = false;
  auto put = [&](size_t pos, std::string type) {
    if (pos >= 64) return false;
    if (args.size() <= pos) args.resize(pos + 1);
    if (!args[pos].empty() && args[pos] != type) return false;
    args[pos] = std::move(type);
    return true;
  };
  auto digits = [&](size_t& i) {
    size_t v = 0, start = i;
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])) && v < 1000) v = v * 10 + size_t(f[i++] - '0');
    return i > start ? v : size_t(0);
  };
  // A "N$" after digits at i, or nothing; returns the 1-based position or 0.
  auto position = [&](size_t& i) {
    size_t j = i;
    const size_t n = digits(j);
    if (n > 0 && j < f.size() && f[j] == '$') {
      i = j + 1;
      return n;
    }
    return size_t(0);
  };
  // A star (width or precision) reads an int, by position or in order.
  auto star = [&](size_t& i) {
    ++i;
    if (const size_t n = position(i)) {
      positional = true;
      return put(n - 1, "*");
    }
    sequential = true;
    return put(next++, "*");
  };
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    if (++i >= f.size()) return std::nullopt;
    if (f[i] == '%') continue;
    const size_t pos = position(i);
    while (i < f.size() && std::strchr("-+ #0'I", f[i])) ++i;
    if (i < f.size() && f[i] == '*') {
      if (!star(i)) return std::nullopt;
    } else {
      digits(i);
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (i < f.size() && f[i] == '*') {
        if (!star(i)) return std::nullopt;
      } else {
        digits(i);
      }
    }
    std::string type;
    while (i < f.size() && std::strchr("hlLqjzt", f[i])) type += f[i++];
    if (i >= f.size()) return std::nullopt;
    const char c = f[i];
    if (std::strchr("diouxX", c)) type += 'd';  // the same argument whatever the base
    else if (std::strchr("eEfFgGaA", c)) type += 'f';
    else if (std::strchr("csp", c)) type += c;
    else return std::nullopt;  // %n and what is no conversion
    if (pos) {
      positional = true;
      if (!put(pos - 1, std::move(type))) return std::nullopt;
    } else {
      sequential = true;
      if (!put(next++, std::move(type))) return std::nullopt;
    }
  }
  if (positional && sequential) return std::nullopt;  // printf does not allow both
  for (const std::string& a : args)
    if (a.empty()) return std::nullopt;  // a position never read
  return args;
}

}  // namespace

bool printf_compatible(std::string_view english, std::string_view translation) {
  const std::optional<std::vector<std::string>> want = format_arguments(english);
  if (!want) return true;  // not a format: never used as one
  const std::optional<std::vector<std::string>> got = format_arguments(translation);
  return got && (got->empty() || *got == *want);
}

}  // namespace qvn
