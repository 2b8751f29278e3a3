// gettext's compiled catalogues (.mo files) as the launcher reads them itself: the catalogue, the
// plural rule of its header, and the printf check each translation passes. common/i18n.h picks
// the catalogue in effect.
#pragma once

#include "common/result.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvn {

// The plural rule of a catalogue's Plural-Forms header ("nplurals=2; plural=(n > 1);"): a C
// expression over n, evaluated with unsigned arithmetic as gettext does.
class PluralRule {
 public:
  // English's rule: one form for 1, the other for every other number.
  PluralRule() = default;
  // Null when `header_value` is not a rule (then the catalogue keeps English's rule).
  static std::optional<PluralRule> parse(std::string_view header_value);
  int forms() const { return forms_; }
  // The index of the form for `n`, always below forms().
  int index(unsigned long n) const;

  struct Node;  // the parsed expression (i18n.cpp)

 private:
  std::shared_ptr<const Node> root_;
  int forms_ = 2;
};

// A compiled gettext catalogue (a .mo file).
class Catalog {
 public:
  // The catalogue in `bytes`, or a failure ("mo: ..."). Every offset and length the file claims
  // is checked against its size; nothing is read outside it.
  // A translation whose printf conversions differ from its English text's is left out.
  static Result<Catalog> parse(std::string_view bytes);
  // Reads and parses the file (a regular file of at most 4 MiB); a parse failure names the path.
  static Result<Catalog> load(const std::string& path);

  // The translation of `english`, or null when the catalogue has none (or an empty one).
  const char* find(std::string_view english) const;
  // The form of the plural entry keyed by `singular` for `n`, or null.
  const char* find_plural(std::string_view singular, unsigned long n) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<std::string>, Hash, std::equal_to<>> entries_;
  PluralRule plural_;
};

// Whether `translation` may stand for `english` where either is used as a printf format: when
// `english` is one, the translation takes the same arguments (in order, or by position as
// "%2$s"), or none at all; "%n" never. A text that is no format matches anything.
bool printf_compatible(std::string_view english, std::string_view translation);

}  // namespace qvn
