/*
 * Parses a gettext Plural-Forms value such as "nplurals=2; plural=n != 1;" into a tree of shared
 * nodes, and evaluates that tree for a count to pick a form. PluralRule::parse finds both fields
 * and checks the form count. RuleParser then descends through C's precedence levels, making every
 * node through one function that bounds the tree's height and size. eval walks the tree with
 * unsigned arithmetic, and index maps its value onto a form.
 */
#include "common/catalog.h"

#include <cctype>
#include <memory>
#include <string>
#include <utility>

namespace qvn {
namespace {

constexpr int kMaxRuleDepth = 64;  // nesting of a plural rule, operators included; deeper is no rule
constexpr int kMaxRuleNodes = 1024;  // numbers, n and operators of one rule; more is no rule
constexpr int kMaxForms = 6;       // gettext's own limit on nplurals is far above any language's

}  // namespace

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
    // The whole text must be used: "n != 1 x" stops after the 1 and is refused here.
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
    // A node is one higher than its highest child, so no tree is more than 64 high and eval
    // recurses at most that far; nodes_ counts every attempt, refused ones included.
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
    // depth counts nested parentheses, "?:" branches and "!" signs; between two of them the binary
    // levels add only a fixed number of frames.
    if (depth > kMaxRuleDepth) return nullptr;
    NodePtr cond = level(0, depth);
    // Without a "?" the condition is the whole expression; both branches are full conditionals, so
    // "?:" nests to the right.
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
        // Shorter rows of kLevels are padded with empty views, which end the search.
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
      // The loop makes each level left-associative: "n-1-1" is (n-1)-1. A null right side makes
      // binary return null and ends the loop.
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
    // At most nine digits are read, so v stays far below the limit of an unsigned long. A tenth
    // digit is left unread, and since no operator follows, the parse then fails.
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
  // || and && evaluate the right side only when needed, as C does.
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
  // Unsigned arithmetic wraps instead of overflowing: with n = 0, "n-1" is the largest unsigned
  // long.
  if (op == "-") return a - b;
  if (op == "*") return a * b;
  // Dividing by zero, which C leaves undefined, gives 0 here.
  if (op == "/") return b ? a / b : 0;
  return b ? a % b : 0;
}

// The value after "key=" up to the next ';' in a Plural-Forms value.
std::optional<std::string_view> field(std::string_view text, std::string_view key) {
  size_t at = 0;
  while ((at = text.find(key, at)) != std::string_view::npos) {
    // The key counts only at the start of a word. In "nplurals=2; plural=n != 1;" the first
    // "plural", after an "n", is skipped, and the second gives "n != 1".
    const bool word_start = at == 0 || text[at - 1] == ' ' || text[at - 1] == ';' || text[at - 1] == '\t';
    size_t eq = at + key.size();
    while (eq < text.size() && text[eq] == ' ') ++eq;
    if (word_start && eq < text.size() && text[eq] == '=') {
      const size_t end = text.find(';', eq + 1);
      // Without a following ';' the value runs to the end.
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
  // After trimming spaces, the count must be one digit from 1 to kMaxForms: " 2 " passes, "0" and
  // "12" are refused.
  if (c.size() != 1 || c[0] < '1' || c[0] > char('0' + kMaxForms)) return std::nullopt;
  NodePtr root = RuleParser(*expr).parse_all();
  if (!root) return std::nullopt;
  PluralRule rule;
  rule.forms_ = c[0] - '0';
  rule.root_ = std::move(root);
  return rule;
}

int PluralRule::index(unsigned long n) const {
  // With no tree, form 1 for every n but 1. With "n != 1", n = 1 gives 0 and n = 5 gives 1.
  const unsigned long i = root_ ? eval(*root_, n) : (n != 1);
  // An index outside the form count, such as 3 with two forms, falls back to form 0.
  return i < unsigned(forms_) ? int(i) : 0;
}

}  // namespace qvn
