// A text kept as a value until it is shown: an English printf format and its arguments, which
// are numbers, strings shown as they are, or texts themselves.
//
// State holds these rather than sentences already translated, so a language change shows every
// text on screen in the new language at the next frame without making it again, and the same
// value gives the English line for standard error and the logs:
//
//   page.error = tr_text("cannot read %s: %s", path, tr_text("the file is empty"));
//   ImGui::TextUnformatted(page.error.shown().c_str());          // the language in effect
//   diag("%s", page.error.english().c_str());                    // common/diagnostic.h
//
// The format is a string literal (it is kept by address, and xgettext finds it through tr_text
// and trn_text). A translation reads the same arguments (in order or by position, "%2$s"); one
// that does not is never used (common/i18n.h), and a format whose arguments do not match the
// ones given is shown with its arguments after it rather than read wrongly.
//
// Threads: a Text is a plain value; shown() reads the language in effect (common/i18n.h), so it
// may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qvn {

class Text {
 public:
  // Nothing to show.
  Text() = default;
  // A string shown as it is in every language: a file name, a system's message, a server's answer.
  static Text verbatim(std::string s);
  // Texts put together by a format that is no sentence and is not translated ("%s %s" for two
  // sentences in a row, "%s (%d/%d)" for a count after a text).
  template <class... A>
  static Text layout(const char* format, const A&... args) {
    Text t(format);
    t.translate_ = false;
    (t.arg(args), ...);
    return t;
  }

  bool empty() const;
  // In the language in effect.
  std::string shown() const;
  // In English, for standard error and the logs.
  std::string english() const;

  bool operator==(const Text& o) const;

  // What tr_text() and trn_text() build with.
  explicit Text(const char* english, const char* plural = nullptr, unsigned long n = 0)
      : format_(english), plural_(plural), n_(n) {}
  Text& arg(const Text& t);
  Text& arg(std::string s);
  Text& arg(const char* s) { return arg(std::string(s ? s : "")); }
  Text& arg(std::string_view s) { return arg(std::string(s)); }
  template <class N>
    requires std::is_arithmetic_v<N>
  Text& arg(N n) {
    if constexpr (std::is_floating_point_v<N>) return add_float(double(n));
    else if constexpr (std::is_signed_v<N>) return add_signed(static_cast<long long>(n));
    else return add_unsigned(static_cast<unsigned long long>(n));
  }

  struct Arg;  // text.cpp

 private:
  Text& add_signed(long long n);
  Text& add_unsigned(unsigned long long n);
  Text& add_float(double n);
  std::string render(bool translated) const;

  const char* format_ = nullptr;  // null: empty, or verbatim_
  const char* plural_ = nullptr;  // the English plural form; null for a text without a number
  unsigned long n_ = 0;           // the number choosing the form
  bool translate_ = true;         // false: a layout()
  std::string verbatim_;
  std::vector<std::shared_ptr<const Arg>> args_;
};

// A text to translate where it is shown: `english` (a string literal, a printf format) and its
// arguments.
template <class... A>
Text tr_text(const char* english, const A&... args) {
  Text t(english);
  (t.arg(args), ...);
  return t;
}

// The same with a number choosing the form, as trn(): `singular` for English's 1, `plural` for
// other numbers, or the language's own form for `n`. `n` is not an argument by itself: pass it
// again among `args` when the format shows it.
template <class... A>
Text trn_text(const char* singular, const char* plural, unsigned long n, const A&... args) {
  Text t(singular, plural, n);
  (t.arg(args), ...);
  return t;
}

}  // namespace qvn
