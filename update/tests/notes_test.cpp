// Release notes from Markdown.
#include "update/release.h"

#include <gtest/gtest.h>

namespace qvn::update {
namespace {

// md_inline keeps the text of bold, code spans, links and images and drops their markup, but
// leaves single * and _ alone; a bracket with no matching "](...)" stays as written, so "[[a](b)"
// turns only the inner link into text and gives "[a".
TEST(Notes, InlineMarkup) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a **bold** `code` [link](https://x/y) word", "a bold code link word"},
      {"![pic](p.png) and [**b**](u)", "pic and b"},
      {"__under__ *single* _one_", "under *single* _one_"},
      {"\\*not\\* \\a \\\\", "*not* \\a \\"},
      {"[open only", "[open only"},
      {"[text] (gap)", "[text] (gap)"},
      {"[no close](x", "[no close](x"},
      {"!plain", "!plain"},
      {"[[a](b)", "[a"},
      {"[a] [b](c) [d", "[a] b [d"},
      {"[x](y) [z](w) ](", "x z ]("},
  };
  for (const Case& c : cases) EXPECT_EQ(md_inline(c.in), c.out) << c.in;
}

// Leading blank lines, HTML comments, empty quotes and a final rule give no line, while "***"
// between content gives one blank. Task boxes are dropped, two spaces of indent give level 1 and
// eight tabs level 4; seven hashes or no space after "#" stay text, and fenced code is kept
// verbatim.
TEST(Notes, LinesFromMarkdown) {
  const char* md =
      "\r\n"
      "## Fixes ##\r\n"
      "  - [x] done\n"
      "- [ ] todo **now**\n"
      "\t\t\t\t\t\t\t\t* deep\n"
      "+ plus\n"
      "***\n"
      "<!-- hidden -->\n"
      "> quoted [here](u)\n"
      ">> \n"
      "####### seven\n"
      "#nospace\n"
      "```\n"
      "  kept   **as is**\n"
      "```\n"
      "~~~sh\n"
      "x\n"
      "~~~\n"
      "plain\n"
      "\n"
      "\n"
      "- - -\n"
      "\n";
  std::vector<NoteLine> lines = notes_from_markdown(md);
  constexpr NoteKind H = NoteKind::kHeading, B = NoteKind::kBullet, T = NoteKind::kText, E = NoteKind::kBlank;
  struct Want {
    NoteKind kind;
    int indent;
    const char* text;
  } want[] = {
      {H, 0, "Fixes"}, {B, 1, "done"}, {B, 0, "todo now"}, {B, 4, "deep"}, {B, 0, "plus"}, {E, 0, ""},
      {T, 0, "quoted here"}, {T, 0, "####### seven"}, {T, 0, "#nospace"}, {T, 0, "  kept   **as is**"},
      {T, 0, "x"}, {T, 0, "plain"},
  };
  // On a size mismatch the rendered lines are printed, which shows at once which line was added or
  // lost.
  ASSERT_EQ(lines.size(), std::size(want)) << notes_text(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].kind, want[i].kind) << i;
    EXPECT_EQ(lines[i].indent, want[i].indent) << i;
    EXPECT_EQ(lines[i].text, want[i].text) << i;
  }
  EXPECT_TRUE(notes_from_markdown("").empty());
  EXPECT_TRUE(notes_from_markdown("\n\n---\n<!-- x -->\n").empty());
}

// Each kind gets its own prefix, and indent 2 becomes four spaces before the bullet.
TEST(Notes, ConsoleText) {
  constexpr NoteKind R = NoteKind::kRelease, H = NoteKind::kHeading, B = NoteKind::kBullet, T = NoteKind::kText,
                     E = NoteKind::kBlank;
  std::vector<NoteLine> lines = {{R, 0, "v1.3 - Name"}, {H, 0, "Fixes"}, {B, 0, "a"}, {B, 2, "b"}, {T, 0, "t"}, {E, 0, ""}};
  EXPECT_EQ(notes_text(lines), "== v1.3 - Name ==\n# Fixes\n- a\n    - b\nt\n\n");
}

}  // namespace
}  // namespace qvn::update
