// Release notes: the little Markdown the release host's notes use, as plain display lines.
#include "update/release.h"

namespace qvn::net::update {

namespace {

bool ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

void add_blank(std::vector<NoteLine>& out) {
  if (!out.empty() && out.back().kind != 4) out.push_back({4, 0, {}});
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

std::string md_inline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '[')) {
      std::size_t open = c == '[' ? i : i + 1;
      std::size_t close = s.find(']', open + 1);
      if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == '(') {
        std::size_t paren = s.find(')', close + 2);
        if (paren != std::string_view::npos) {
          out += md_inline(s.substr(open + 1, close - open - 1));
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
  return out;
}

std::vector<NoteLine> notes_from_markdown(std::string_view body) {
  std::vector<NoteLine> out;
  bool code = false;
  while (!body.empty()) {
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
      out.push_back({3, 0, std::string(line)});
    } else if (rest.starts_with("<!--")) {
    } else if (is_rule(rest)) {
      add_blank(out);
    } else if (std::size_t h = rest.find_first_not_of('#'); h >= 1 && h <= 6 && h < rest.size() && rest[h] == ' ') {
      std::string_view t = rest.substr(h + 1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '#')) t.remove_suffix(1);
      out.push_back({1, 0, md_inline(t)});
    } else if ((rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest.size() > 1 && rest[1] == ' ') {
      std::string_view item = rest.substr(2);
      if (item.starts_with("[ ] ") || item.starts_with("[x] ")) item.remove_prefix(4);
      out.push_back({2, indent < 8 ? int(indent / 2) : 4, md_inline(item)});
    } else if (rest[0] == '>') {
      std::size_t q = rest.find_first_not_of("> ");
      if (q != std::string_view::npos) out.push_back({3, 0, md_inline(rest.substr(q))});
    } else {
      out.push_back({3, 0, md_inline(rest)});
    }
  }
  while (!out.empty() && out.back().kind == 4) out.pop_back();
  return out;
}

std::string notes_text(const std::vector<NoteLine>& lines) {
  std::string s;
  for (const NoteLine& l : lines) {
    switch (l.kind) {
      case 0: s += "== " + l.text + " ==\n"; break;
      case 1: s += "# " + l.text + "\n"; break;
      case 2: s += std::string(std::size_t(2 * l.indent), ' ') + "- " + l.text + "\n"; break;
      case 4: s += "\n"; break;
      default: s += l.text + "\n"; break;
    }
  }
  return s;
}

}  // namespace qvn::net::update
