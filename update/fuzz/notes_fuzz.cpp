// Fuzz target: a release's Markdown notes to display lines. Any body gives lines of the four
// note kinds, one text line each, bullets indented 0 to 4, no blank line first, last or twice
// in a row; the plain text holds one line per note line.
#include "update/release.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvn::update;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto lines = notes_from_markdown(body);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const NoteLine& l = lines[i];
    if (l.kind == NoteKind::kRelease) std::abort();  // only a release's own heading is one
    if (l.indent < 0 || l.indent > 4 || (l.kind != NoteKind::kBullet && l.indent != 0)) std::abort();
    if (l.text.find('\n') != std::string::npos) std::abort();
    if (l.kind == NoteKind::kBlank && (i == 0 || i + 1 == lines.size() || lines[i - 1].kind == NoteKind::kBlank)) std::abort();
    if (l.text.size() > body.size()) std::abort();
  }
  const std::string text = notes_text(lines);
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) != lines.size()) std::abort();

  const std::string one = md_inline(body.substr(0, body.find('\n')));
  if (one.size() > body.size()) std::abort();
  return 0;
}
