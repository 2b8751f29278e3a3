// Release notes: the little Markdown the release host's notes use, as plain display lines.
#include "update/release.h"

namespace qvn::update {

namespace {

bool ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

void add_blank(std::vector<NoteLine>& out) {
  if (!out.empty() && out.back().kind != NoteKind::kBlank) out.push_back({NoteKind::kBlank, 0, {}});
}

bool is_rule(std::string_view rest) {
  int marks = 0;
  for (char c : rest) {
    if (c == '-' || c == '*' || c == '_') ++marks;
    else if (c != ' ') return false;
  }
  return marks >= 3;
}

}  // namespace

namespace {

// The first `c` at or after `from`, remembered between calls: callers ask with positions that
// never go back, so a run of brackets without their partner is scanned once, not once each.
class NextOf {
 public:
  NextOf(std::string_view s, char c) : s_(s), c_(c) {}
  std::size_t at_or_after(std::size_t from) {
    if (!known_ || from > found_ || from < asked_) {
      found_ = s_.find(c_, from);
      asked_ = from;
      known_ = true;
    }
    return found_;
  }

 private:
  std::string_view s_;
  char c_;
  bool known_ = false;
  std::size_t asked_ = 0, found_ = 0;
};

void md_inline_to(std::string_view s, std::string& out) {
  NextOf close_bracket(s, ']'), close_paren(s, ')');
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '[')) {
      std::size_t open = c == '[' ? i : i + 1;
      std::size_t close = close_bracket.at_or_after(open + 1);
      if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == '(') {
        std::size_t paren = close_paren.at_or_after(close + 2);
        if (paren != std::string_view::npos) {
          // The link text holds no ']' (close is the first), so this inner pass finds no link.
          md_inline_to(s.substr(open + 1, close - open - 1), out);
          i = paren + 1;
          continue;
        }
      }
      out += s.substr(i, open + 1 - i);
      i = open + 1;
      continue;
    }
    if ((c == '*' || c == '_') && i + 1 < s.size() && s[i + 1] == c) {
      i += 2;
      continue;
    }
    if (c == '`') {
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < s.size() && ascii_punct(s[i + 1])) {
      out += s[i + 1];
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
}

}  // namespace

// One pass over the line: every search for a closing bracket or parenthesis starts past the
// previous one's start, so the whole line costs linear time whatever it holds.
std::string md_inline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  md_inline_to(s, out);
  return out;
}

std::size_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n + (text.back() != '\n');
}

std::vector<NoteLine> notes_from_markdown(std::string_view body) {
  std::size_t more = 0;
  return notes_from_markdown(body, kMaxNoteLines, &more);
}

std::vector<NoteLine> notes_from_markdown(std::string_view body, std::size_t max_lines, std::size_t* more) {
  std::vector<NoteLine> out;
  *more = 0;
  bool code = false;
  while (!body.empty()) {
    if (out.size() >= max_lines) {
      // Blank lines at the end of what is kept are dropped below: what follows them is cut.
      *more = count_lines(body);
      break;
    }
    std::size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t indent = 0;
    while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
    std::string_view rest = line.substr(indent);

    if (rest.empty()) {
      add_blank(out);
    } else if (rest.starts_with("```") || rest.starts_with("~~~")) {
      code = !code;
    } else if (code) {
      out.push_back({NoteKind::kText, 0, std::string(line)});
    } else if (rest.starts_with("<!--")) {
    } else if (is_rule(rest)) {
      add_blank(out);
    } else if (std::size_t h = rest.find_first_not_of('#'); h >= 1 && h <= 6 && h < rest.size() && rest[h] == ' ') {
      std::string_view t = rest.substr(h + 1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '#')) t.remove_suffix(1);
      out.push_back({NoteKind::kHeading, 0, md_inline(t)});
    } else if ((rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest.size() > 1 && rest[1] == ' ') {
      std::string_view item = rest.substr(2);
      if (item.starts_with("[ ] ") || item.starts_with("[x] ")) item.remove_prefix(4);
      out.push_back({NoteKind::kBullet, indent < 8 ? int(indent / 2) : 4, md_inline(item)});
    } else if (rest[0] == '>') {
      std::size_t q = rest.find_first_not_of("> ");
      if (q != std::string_view::npos) out.push_back({NoteKind::kText, 0, md_inline(rest.substr(q))});
    } else {
      out.push_back({NoteKind::kText, 0, md_inline(rest)});
    }
  }
  while (!out.empty() && out.back().kind == NoteKind::kBlank) out.pop_back();
  return out;
}

std::string notes_text(const std::vector<NoteLine>& lines) {
  std::string s;
  for (const NoteLine& l : lines) {
    switch (l.kind) {
      case NoteKind::kRelease: s += "== " + l.text + " ==\n"; break;
      case NoteKind::kHeading: s += "# " + l.text + "\n"; break;
      case NoteKind::kBullet: s += std::string(std::size_t(2 * l.indent), ' ') + "- " + l.text + "\n"; break;
      case NoteKind::kBlank: s += "\n"; break;
      case NoteKind::kText: s += l.text + "\n"; break;
    }
  }
  return s;
}

std::string terminal_text(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    const auto b = static_cast<unsigned char>(t[i]);
    if (b < 0x80) {
      out += b == '\t' ? ' ' : (b < 0x20 || b == 0x7f) ? '?' : char(b);
      ++i;
      continue;
    }
    // The length and the smallest code point of a sequence led by this byte.
    const std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    std::uint32_t cp = n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    bool ok = n != 0 && i + n <= t.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto c = static_cast<unsigned char>(t[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = cp << 6 | (c & 0x3F);
    }
    const std::uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    ok = ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok && cp >= 0x80 && cp <= 0x9F) {
      out += '?';  // a C1 control: one mark for the character
      i += n;
    } else if (ok) {
      out.append(t.substr(i, n));
      i += n;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

}  // namespace qvn::update
