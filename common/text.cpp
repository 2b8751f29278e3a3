/*
 * Renders a Text into a string. render picks the English or translated format, fill walks that
 * format and hands each conversion to convert, and convert prints one argument through print.
 * Arguments are stored as shared, immutable Arg records, so copies of a Text share them. When a
 * format cannot read the given arguments, render tries the English format, then falls back to the
 * English words followed by each argument.
 */
#include "common/text.h"

#include "common/i18n.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qvn {

// Every field exists whatever the kind, but the adders set only the one that matches `kind`. The
// rest keep their zero defaults, so operator== can compare all of them.
struct Text::Arg {
  enum Kind { kSigned, kUnsigned, kFloat, kString, kText } kind;
  long long i = 0;
  unsigned long long u = 0;
  double f = 0;
  std::string s{};
  Text t{};
};

namespace {

using Arg = Text::Arg;

// Formats into a 128-byte stack buffer first. A longer result, say 200 characters, is printed
// again into a string of exactly 200 with room for the terminator. A negative snprintf result
// gives an empty string.
std::string print(const std::string& spec, auto value) {
  char small[128];
  const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return {};
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string out(size_t(n), '\0');
  std::snprintf(out.data(), out.size() + 1, spec.c_str(), value);
  return out;
}

// One conversion of `arg` as `flags_width` ("-10", ".2") and `conv` ask; false when the
// conversion does not read an argument of its kind.
bool convert(const Arg& arg, const std::string& flags_width, char conv, bool translated, std::string& out) {
  const bool integer = std::strchr("diouxXc", conv) != nullptr;
  const bool real = std::strchr("eEfFgGaA", conv) != nullptr;
  switch (arg.kind) {
    case Arg::kSigned:
      if (!integer) return false;
      // Integers always go out as long long or unsigned long long with "ll" added, so any length
      // modifier fill skipped does no harm. %c takes an int.
      out += conv == 'c' ? print("%" + flags_width + "c", int(arg.i)) : print("%" + flags_width + "ll" + conv, arg.i);
      return true;
    case Arg::kUnsigned:
      if (!integer) return false;
      out += conv == 'c' ? print("%" + flags_width + "c", int(arg.u)) : print("%" + flags_width + "ll" + conv, arg.u);
      return true;
    case Arg::kFloat:
      if (!real) return false;
      out += print("%" + flags_width + conv, arg.f);
      return true;
    case Arg::kString:
    case Arg::kText: {
      if (conv != 's') return false;
      // A nested Text follows the outer call: shown() inside a shown render, english() inside an
      // english one.
      const std::string s = arg.kind == Arg::kString ? arg.s : translated ? arg.t.shown() : arg.t.english();
      out += flags_width.empty() ? s : print("%" + flags_width + "s", s.c_str());
      return true;
    }
  }
  return false;
}

// `format` with `args` in place of its conversions, in order or by position ("%2$s"); false when
// it is no well-formed format of these arguments (a star width, %n, an argument it lacks).
bool fill(const char* format, const std::vector<std::shared_ptr<const Arg>>& args, bool translated, std::string& out) {
  const std::string_view f(format);
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    if (++i >= f.size()) return false;
    if (f[i] == '%') {
      out += '%';
      continue;
    }
    size_t j = i, pos = 0;
    while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j])) && pos < 1000) pos = pos * 10 + size_t(f[j++] - '0');
    if (j > i && j < f.size() && f[j] == '$') i = j + 1;
    else pos = 0;
    const size_t spec_start = i;
    while (i < f.size() && std::strchr("-+ #0'", f[i])) ++i;
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
    if (i < f.size() && f[i] == '.') {
      ++i;
      while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
    }
    const std::string flags_width(f.substr(spec_start, i - spec_start));
    while (i < f.size() && std::strchr("hlLqjzt", f[i])) ++i;  // the argument is kept at its widest
    // A star width or %n leaves '*' or 'n' as the conversion, which convert refuses. 'L' would
    // want a long double, which no Arg carries.
    if (i >= f.size() || f[i] == 'L') return false;
    // Only unnumbered conversions advance `next`, so positional and sequential conversions can be
    // mixed.
    const size_t index = pos ? pos - 1 : next++;
    if (index >= args.size() || !convert(*args[index], flags_width, f[i], translated, out)) return false;
  }
  return true;
}

}  // namespace

Text Text::verbatim(std::string s) {
  Text t;
  t.verbatim_ = std::move(s);
  return t;
}

bool Text::empty() const { return !format_ && verbatim_.empty(); }

std::string Text::shown() const { return render(true); }

std::string Text::english() const { return render(false); }

// format_ and plural_ are compared by address, so two Texts are equal only when they were built
// from the same literals.
bool Text::operator==(const Text& o) const {
  if (format_ != o.format_ || translate_ != o.translate_ || plural_ != o.plural_ || n_ != o.n_ || verbatim_ != o.verbatim_ ||
      args_.size() != o.args_.size())
    return false;
  for (size_t i = 0; i < args_.size(); ++i) {
    const Arg& a = *args_[i];
    const Arg& b = *o.args_[i];
    if (a.kind != b.kind || a.i != b.i || a.u != b.u || a.s != b.s || !(a.t == b.t)) return false;
    if (a.f != b.f && !(a.f != a.f && b.f != b.f)) return false;  // NaN equals NaN here
  }
  return true;
}

Text& Text::arg(const Text& t) {
  auto a = std::make_shared<Arg>(Arg{Arg::kText});
  a->t = t;
  args_.push_back(std::move(a));
  return *this;
}

Text& Text::arg(std::string s) {
  auto a = std::make_shared<Arg>(Arg{Arg::kString});
  a->s = std::move(s);
  args_.push_back(std::move(a));
  return *this;
}

Text& Text::add_signed(long long n) {
  auto a = std::make_shared<Arg>(Arg{Arg::kSigned});
  a->i = n;
  args_.push_back(std::move(a));
  return *this;
}

Text& Text::add_unsigned(unsigned long long n) {
  auto a = std::make_shared<Arg>(Arg{Arg::kUnsigned});
  a->u = n;
  args_.push_back(std::move(a));
  return *this;
}

Text& Text::add_float(double n) {
  auto a = std::make_shared<Arg>(Arg{Arg::kFloat});
  a->f = n;
  args_.push_back(std::move(a));
  return *this;
}

std::string Text::render(bool translated) const {
  if (!format_) return verbatim_;
  // English picks its form by the number. plural_ serves any n_ other than 1, so trn_text("%lu
  // file", "%lu files", 0, 0UL) renders as "0 files".
  const char* english = plural_ && n_ != 1 ? plural_ : format_;
  const char* format = !translated || !translate_ ? english : plural_ ? trn(format_, plural_, n_) : tr(format_);
  std::string out;
  if (fill(format, args_, translated, out)) return out;
  // fill may have appended part of its output before it failed, so the output is cleared before
  // the retry with English.
  out.clear();
  if (format != english && fill(english, args_, translated, out)) return out;
  // A format that does not read these arguments: its words, then the arguments as they are.
  out = english;
  for (const auto& a : args_) {
    out += out.empty() ? "" : " | ";
    if (!convert(*a, "", a->kind == Arg::kFloat ? 'g' : a->kind >= Arg::kString ? 's' : 'd', translated, out))
      out += '?';
  }
  return out;
}

}  // namespace qvn
