#include "common/i18n.h"

#include "common/read_file.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>

namespace qvn {
namespace {

constexpr Language kLanguages[] = {
    {"", tr_noop("System")}, {"en", "English"}, {"fr", "Français"}, {"es", "Español"}, {"de", "Deutsch"}, {"it", "Italiano"},
};

constexpr size_t kMaxCatalogFile = size_t{4} << 20;
constexpr int kMaxRuleDepth = 64;  // nesting of a plural rule, operators included; deeper is no rule
constexpr int kMaxRuleNodes = 1024;  // numbers, n and operators of one rule; more is no rule
constexpr int kMaxForms = 6;       // gettext's own limit on nplurals is far above any language's

}  // namespace

std::span<const Language> launcher_languages() { return kLanguages; }

// ---- Plural rules ----

struct PluralRule::Node {
  enum Kind { kNumber, kN, kNot, kBinary, kIf } kind = kNumber;
  unsigned long value = 0;
  std::string op;  // kBinary: "||", "&&", "==", "!=", "<", "<=", ">", ">=", "+", "-", "*", "/", "%"
  std::shared_ptr<const Node> a, b, c;
  int height = 1;  // of the tree below it: evaluating it recurses this deep
};

namespace {

using NodePtr = std::shared_ptr<const PluralRule::Node>;
using Node = PluralRule::Node;

// A recursive descent over C's precedence levels; null on any error.
class RuleParser {
 public:
  explicit RuleParser(std::string_view text) : s_(text) {}

  NodePtr parse_all() {
    NodePtr e = conditional(0);
    skip();
    return e && pos_ == s_.size() ? e : nullptr;
  }

 private:
  void skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool eat(std::string_view tok) {
    skip();
    if (s_.substr(pos_, tok.size()) != tok) return false;
    pos_ += tok.size();
    return true;
  }
  // Every node is made here: a rule nested deeper than kMaxRuleDepth (also through a chain of
  // operators, "n+n+...+n") or larger than kMaxRuleNodes is no rule.
  std::shared_ptr<Node> node(Node::Kind kind, NodePtr a = nullptr, NodePtr b = nullptr, NodePtr c = nullptr) {
    int height = 0;
    for (const NodePtr& x : {a, b, c})
      if (x) height = std::max(height, x->height);
    if (height >= kMaxRuleDepth || ++nodes_ > kMaxRuleNodes) return nullptr;
    auto n = std::make_shared<Node>();
    n->kind = kind;
    n->a = std::move(a);
    n->b = std::move(b);
    n->c = std::move(c);
    n->height = height + 1;
    return n;
  }
  NodePtr binary(std::string op, NodePtr a, NodePtr b) {
    if (!a || !b) return nullptr;
    auto n = node(Node::kBinary, std::move(a), std::move(b));
    if (n) n->op = std::move(op);
    return n;
  }

  NodePtr conditional(int depth) {
    if (depth > kMaxRuleDepth) return nullptr;
    NodePtr cond = level(0, depth);
    if (!cond || !eat("?")) return cond;
    NodePtr yes = conditional(depth + 1);
    if (!yes || !eat(":")) return nullptr;
    NodePtr no = conditional(depth + 1);
    if (!no) return nullptr;
    return node(Node::kIf, std::move(cond), std::move(yes), std::move(no));
  }

  // Binary levels, loosest first; within a level, longer operators are tried first.
  NodePtr level(int l, int depth) {
    static constexpr std::string_view kLevels[][4] = {
        {"||"}, {"&&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"+", "-"}, {"*", "/", "%"},
    };
    if (l == int(std::size(kLevels))) return unary(depth);
    NodePtr left = level(l + 1, depth);
    while (left) {
      std::string_view found;
      for (std::string_view op : kLevels[l]) {
        if (op.empty()) break;
        skip();
        // "<" must not take the first half of "<=", nor "!" of "!=" (unary's business).
        if (s_.substr(pos_, op.size()) == op) {
          found = op;
          break;
        }
      }
      if (found.empty()) break;
      pos_ += found.size();
      left = binary(std::string(found), left, level(l + 1, depth));
    }
    return left;
  }

  NodePtr unary(int depth) {
    if (depth > kMaxRuleDepth) return nullptr;
    skip();
    if (pos_ < s_.size() && s_[pos_] == '!' && s_.substr(pos_, 2) != "!=") {
      ++pos_;
      NodePtr inner = unary(depth + 1);
      if (!inner) return nullptr;
      return node(Node::kNot, std::move(inner));
    }
    if (eat("(")) {
      NodePtr inner = conditional(depth + 1);
      return inner && eat(")") ? inner : nullptr;
    }
    if (eat("n")) return node(Node::kN);
    skip();
    unsigned long v = 0;
    const size_t start = pos_;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) && pos_ - start < 9)
      v = v * 10 + unsigned(s_[pos_++] - '0');
    if (pos_ == start) return nullptr;
    auto n = node(Node::kNumber);
    if (n) n->value = v;
    return n;
  }

  std::string_view s_;
  size_t pos_ = 0;
  int nodes_ = 0;
};

unsigned long eval(const Node& e, unsigned long n) {
  switch (e.kind) {
    case Node::kNumber: return e.value;
    case Node::kN: return n;
    case Node::kNot: return !eval(*e.a, n);
    case Node::kIf: return eval(*e.a, n) ? eval(*e.b, n) : eval(*e.c, n);
    case Node::kBinary: break;
  }
  const unsigned long a = eval(*e.a, n);
  const std::string& op = e.op;
  if (op == "||") return a || eval(*e.b, n);
  if (op == "&&") return a && eval(*e.b, n);
  const unsigned long b = eval(*e.b, n);
  if (op == "==") return a == b;
  if (op == "!=") return a != b;
  if (op == "<") return a < b;
  if (op == "<=") return a <= b;
  if (op == ">") return a > b;
  if (op == ">=") return a >= b;
  if (op == "+") return a + b;
  if (op == "-") return a - b;
  if (op == "*") return a * b;
  if (op == "/") return b ? a / b : 0;
  return b ? a % b : 0;
}

// The value after "key=" up to the next ';' in a Plural-Forms value.
std::optional<std::string_view> field(std::string_view text, std::string_view key) {
  size_t at = 0;
  while ((at = text.find(key, at)) != std::string_view::npos) {
    const bool word_start = at == 0 || text[at - 1] == ' ' || text[at - 1] == ';' || text[at - 1] == '\t';
    size_t eq = at + key.size();
    while (eq < text.size() && text[eq] == ' ') ++eq;
    if (word_start && eq < text.size() && text[eq] == '=') {
      const size_t end = text.find(';', eq + 1);
      return text.substr(eq + 1, end == std::string_view::npos ? std::string_view::npos : end - eq - 1);
    }
    at += key.size();
  }
  return std::nullopt;
}

}  // namespace

std::optional<PluralRule> PluralRule::parse(std::string_view header_value) {
  const std::optional<std::string_view> count = field(header_value, "nplurals");
  const std::optional<std::string_view> expr = field(header_value, "plural");
  if (!count || !expr) return std::nullopt;
  std::string_view c = *count;
  while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
  while (!c.empty() && c.back() == ' ') c.remove_suffix(1);
  if (c.size() != 1 || c[0] < '1' || c[0] > char('0' + kMaxForms)) return std::nullopt;
  NodePtr root = RuleParser(*expr).parse_all();
  if (!root) return std::nullopt;
  PluralRule rule;
  rule.forms_ = c[0] - '0';
  rule.root_ = std::move(root);
  return rule;
}

int PluralRule::index(unsigned long n) const {
  const unsigned long i = root_ ? eval(*root_, n) : (n != 1);
  return i < unsigned(forms_) ? int(i) : 0;
}

// ---- printf conversions ----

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

// ---- Catalogues ----

std::optional<Catalog> Catalog::parse(std::string_view bytes, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<Catalog> {
    if (error) *error = std::string("mo: ") + why;
    return std::nullopt;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint64_t size = bytes.size();
  if (size < 28) return fail("shorter than a catalogue's header");
  const uint32_t magic = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  bool swap;
  if (magic == 0x950412deu) swap = false;
  else if (magic == 0xde120495u) swap = true;
  else return fail("not a gettext catalogue (bad magic)");
  auto word = [&](uint64_t at) {
    const unsigned char* q = p + at;
    return swap ? uint32_t(q[3]) | uint32_t(q[2]) << 8 | uint32_t(q[1]) << 16 | uint32_t(q[0]) << 24
                : uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  };
  if (word(4) >> 16 > 1) return fail("a catalogue revision this launcher does not know");
  const uint64_t count = word(8), originals = word(12), translations = word(16);
  if (originals + count * 8 > size || translations + count * 8 > size) return fail("string tables past the end");
  auto string_at = [&](uint64_t table, uint64_t i, std::string_view& out) {
    const uint64_t len = word(table + i * 8), off = word(table + i * 8 + 4);
    // The string and its terminating NUL inside the file.
    if (off > size || len >= size - off || p[off + len] != 0) return false;
    out = bytes.substr(off, len);
    return true;
  };

  Catalog cat;
  cat.entries_.reserve(count);
  // What is copied and scanned is bounded by the file's size: strings that point into the same
  // bytes (one long string named by every entry) would otherwise cost their length each time.
  uint64_t budget = 2 * size;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view id, text;
    if (!string_at(originals, i, id) || !string_at(translations, i, text)) return fail("a string past the end");
    if (id.size() + text.size() > budget) return fail("strings that overlap (more text than the file holds)");
    budget -= id.size() + text.size();
    if (id.empty()) {  // the header
      const size_t at = text.find("Plural-Forms:");
      if (at != std::string_view::npos) {
        std::string_view line = text.substr(at + 13);
        line = line.substr(0, line.find('\n'));
        if (std::optional<PluralRule> rule = PluralRule::parse(line)) cat.plural_ = std::move(*rule);
      }
      continue;
    }
    // A plural entry's key is its singular; its forms are NUL-separated.
    const size_t id_nul = id.find('\0');
    const std::string key(id.substr(0, id_nul));
    const std::string_view english_plural = id_nul == std::string_view::npos ? id : id.substr(id_nul + 1);
    std::vector<std::string> forms;
    size_t start = 0;
    while (true) {
      const size_t nul = text.find('\0', start);
      forms.emplace_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
    // A form that would read other arguments than the English text is left empty (English
    // shows instead).
    for (std::string& form : forms)
      if (!printf_compatible(key, form) || !printf_compatible(english_plural, form)) form.clear();
    cat.entries_[key] = std::move(forms);
  }
  return cat;
}

std::optional<Catalog> Catalog::load(const std::string& path, std::string* error) {
  const FileText file = read_small_file(path, kMaxCatalogFile);
  if (!file.ok) {
    if (error) *error = file.error;
    return std::nullopt;
  }
  std::optional<Catalog> cat = parse(file.text, error);
  if (!cat && error) *error = path + ": " + *error;
  return cat;
}

const char* Catalog::find(std::string_view english) const {
  const auto it = entries_.find(english);
  if (it == entries_.end() || it->second.empty() || it->second.front().empty()) return nullptr;
  return it->second.front().c_str();
}

const char* Catalog::find_plural(std::string_view singular, unsigned long n) const {
  const auto it = entries_.find(singular);
  if (it == entries_.end()) return nullptr;
  const size_t i = size_t(plural_.index(n));
  if (i >= it->second.size() || it->second[i].empty()) return nullptr;
  return it->second[i].c_str();
}

// ---- The language in effect ----

std::vector<std::string> locale_candidates(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t colon = value.find(':', start);
    if (colon == std::string_view::npos) colon = value.size();
    std::string_view one = value.substr(start, colon - start);
    start = colon + 1;
    one = one.substr(0, one.find_first_of(".@"));  // codeset and modifier
    if (one.empty()) continue;
    if (one == "C" || one == "POSIX") {
      out.emplace_back("en");
      continue;
    }
    bool plain = true;
    for (char c : one) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!plain || one.size() > 16) continue;
    out.emplace_back(one);
    if (const size_t us = one.find('_'); us != std::string_view::npos) out.emplace_back(one.substr(0, us));
  }
  return out;
}

namespace {

// The process-wide language: the catalogues read so far (kept for the run, so texts handed out
// stay valid) and the one in effect. The only state of this unit.
struct Languages {
  std::mutex mutex;
  std::string dir;                       // where the catalogues are
  std::vector<std::string> system;       // the system's wishes, most wanted first
  std::list<std::pair<std::string, std::optional<Catalog>>> read;  // code -> catalogue (or none)
  std::list<std::pair<std::string, std::optional<Catalog>>> retired;  // read before init_languages()
  std::string code = "en";
  std::atomic<const Catalog*> current{nullptr};
  // The language check (watch_texts): the texts seen under the catalogue in effect.
  std::atomic<bool> watching{false};
  std::mutex watch_mutex;
  const Catalog* watched = nullptr;
  std::unordered_map<std::string, bool> seen;
  std::vector<AskedText> asked;
};

Languages& languages() {
  static Languages l;
  return l;
}

std::string program_locale_dir() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, size_t(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash) + "/../share/locale";
}

// The catalogue for `code` (read once), or null when it has none. Under the mutex.
const Catalog* catalog_for(Languages& l, const std::string& code) {
  for (const auto& [have, cat] : l.read)
    if (have == code) return cat ? &*cat : nullptr;
  std::optional<Catalog> cat;
  if (!l.dir.empty()) cat = Catalog::load(l.dir + "/" + code + "/LC_MESSAGES/" + kTextDomain + ".mo");
  l.read.emplace_back(code, std::move(cat));
  return l.read.back().second ? &*l.read.back().second : nullptr;
}

}  // namespace

void init_languages(const std::string& locale_dir) {
  Languages& l = languages();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.dir = locale_dir.empty() ? program_locale_dir() : locale_dir;
  l.system.clear();
  // gettext's order: LANGUAGE's list, then the first of LC_ALL, LC_MESSAGES and LANG that is set.
  if (const char* v = std::getenv("LANGUAGE"); v && *v) l.system = locale_candidates(v);
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(name); v && *v) {
      for (std::string& c : locale_candidates(v)) l.system.push_back(std::move(c));
      break;
    }
  }
  // The catalogues read so far stay in memory (texts handed out from them stay valid), but are
  // read anew from the folder now named.
  l.retired.splice(l.retired.end(), l.read);
  l.current = nullptr;
  l.code = "en";
}

std::vector<Language> available_languages() {
  Languages& l = languages();
  std::lock_guard<std::mutex> lock(l.mutex);
  std::vector<Language> out;
  for (const Language& lang : kLanguages) {
    const std::string code = lang.code;
    if (code.empty() || code == "en" || catalog_for(l, code)) out.push_back(lang);
  }
  return out;
}

std::string set_language(std::string_view code) {
  Languages& l = languages();
  std::lock_guard<std::mutex> lock(l.mutex);
  std::vector<std::string> wanted;
  for (const Language& lang : kLanguages)
    if (*lang.code && code == lang.code) wanted.emplace_back(code);
  // The system's wishes follow: a chosen language whose catalogue is missing gives way to them.
  wanted.insert(wanted.end(), l.system.begin(), l.system.end());
  for (const std::string& c : wanted) {
    if (c == "en" || c.rfind("en_", 0) == 0) break;  // English: the texts themselves
    if (const Catalog* cat = catalog_for(l, c)) {
      l.code = c;
      l.current.store(cat, std::memory_order_release);
      return c;
    }
  }
  l.code = "en";
  l.current.store(nullptr, std::memory_order_release);
  return "en";
}

std::string current_language() {
  Languages& l = languages();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.code;
}

namespace {

// Remembers a text asked for under `cat` for the language check.
void note_asked(const Catalog* cat, std::string_view english, const char* shown) {
  Languages& l = languages();
  if (!cat || !l.watching.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(l.watch_mutex);
  if (l.watched != cat) {
    l.seen.clear();
    l.watched = cat;
  }
  if (!l.seen.emplace(std::string(english), true).second) return;
  l.asked.push_back({std::string(english), shown ? shown : std::string(english), shown != nullptr});
}

}  // namespace

void watch_texts(bool on) { languages().watching = on; }

std::vector<AskedText> take_asked_texts() {
  Languages& l = languages();
  std::lock_guard<std::mutex> lock(l.watch_mutex);
  return std::exchange(l.asked, {});
}

const char* tr(const char* english) {
  const Catalog* cat = languages().current.load(std::memory_order_acquire);
  const char* t = cat ? cat->find(english) : nullptr;
  note_asked(cat, english, t);
  return t ? t : english;
}

const char* trn(const char* singular, const char* plural, unsigned long n) {
  const Catalog* cat = languages().current.load(std::memory_order_acquire);
  const char* t = cat ? cat->find_plural(singular, n) : nullptr;
  note_asked(cat, singular, t);
  return t ? t : n == 1 ? singular : plural;
}

const char* trl(const char* label) {
  // The labels made under each catalogue (English's under null), kept for the run like the
  // catalogues themselves: a label handed out before a language change mid-frame stays valid.
  struct Made {
    std::unordered_map<std::string_view, std::string> labels;  // keys point into `keys`
    std::list<std::string> keys;
  };
  thread_local std::unordered_map<const Catalog*, Made> all;
  const Catalog* cat = languages().current.load(std::memory_order_acquire);
  Made& made = all[cat];
  const std::string_view whole(label);
  if (const auto it = made.labels.find(whole); it != made.labels.end()) return it->second.c_str();
  const std::string_view visible = whole.substr(0, whole.find("##"));
  if (visible.empty()) return label;  // an id alone has nothing to translate
  const char* t = cat ? cat->find(visible) : nullptr;
  note_asked(cat, visible, t);
  std::string shown = t ? std::string(t) : std::string(visible);
  // The id is the English label's own: from its last "###" when it has one.
  const size_t id = whole.rfind("###");
  shown += "###";
  shown += id == std::string_view::npos ? whole : whole.substr(id + 3);
  const std::string& key = made.keys.emplace_back(whole);
  return made.labels.emplace(key, std::move(shown)).first->second.c_str();
}

const char* label_identity(const char* name) {
  const char* id = name;
  for (const char* p = std::strstr(name, "###"); p; p = std::strstr(p + 1, "###")) id = p + 3;
  return id;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (size_t(n) < sizeof small) {
    out.assign(small, size_t(n));
  } else {
    out.resize(size_t(n));
    std::vsnprintf(out.data(), out.size() + 1, format, again);
  }
  va_end(again);
  return out;
}

}  // namespace qvn
