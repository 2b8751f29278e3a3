#include "launcher/fonts.h"

#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qvn {
namespace {

bool outline_file(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  return std::filesystem::is_regular_file(path) && (ext == ".ttf" || ext == ".otf" || ext == ".ttc");
}

TEST(Fonts, BodyAndTitleFacesComeFromFontconfig) {
  const FontFinder fonts;
  for (const char* lang : {"", "en", "de", "fr", "es", "it"}) {
    std::string error;
    const std::string body = fonts.find(kBodyFontPattern, lang, &error);
    EXPECT_TRUE(outline_file(body)) << lang << ": " << body << " " << error;
    const std::string title = fonts.find(kTitleFontPattern, lang, &error);
    EXPECT_TRUE(outline_file(title)) << lang << ": " << title << " " << error;
    EXPECT_NE(body, title) << lang;
  }
}

// A system with no fonts at all (here: a fontconfig configuration that names no folder) gives an
// error rather than a file the launcher cannot read; the launcher then uses Dear ImGui's font.
TEST(Fonts, NoFontsIsAnError) {
  test::TempFolder dir("fonts");
  std::ofstream(dir / "empty.conf") << "<?xml version=\"1.0\"?>\n<fontconfig>\n<cachedir>" << (dir / "cache")
                                    << "</cachedir>\n</fontconfig>\n";
  const char* old = std::getenv("FONTCONFIG_FILE");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("FONTCONFIG_FILE", (dir / "empty.conf").c_str(), 1);
  std::string error;
  const std::string file = FontFinder().find(kBodyFontPattern, "en", &error);
  if (saved) ::setenv("FONTCONFIG_FILE", saved->c_str(), 1);
  else ::unsetenv("FONTCONFIG_FILE");
  EXPECT_EQ(file, "");
  EXPECT_NE(error.find("sans-serif"), std::string::npos) << error;
}

}  // namespace
}  // namespace qvn
