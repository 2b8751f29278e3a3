#include "common/ui/fonts.h"

#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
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
    const Result<std::string> body = fonts.find(kBodyFontPattern, lang);
    EXPECT_TRUE(outline_file(body.value_or(""))) << lang << ": " << body.value_or("") << " " << body.error();
    const Result<std::string> title = fonts.find(kTitleFontPattern, lang);
    EXPECT_TRUE(outline_file(title.value_or(""))) << lang << ": " << title.value_or("") << " " << title.error();
    EXPECT_NE(body.value_or(""), title.value_or("")) << lang;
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
  const Result<std::string> file = FontFinder().find(kBodyFontPattern, "en");
  if (saved) ::setenv("FONTCONFIG_FILE", saved->c_str(), 1);
  else ::unsetenv("FONTCONFIG_FILE");
  EXPECT_FALSE(file);
  EXPECT_NE(file.error().find("sans-serif"), std::string::npos) << file.error();
}

// A font fontconfig still names from its cache but that is now a FIFO is refused, not waited on:
// fonts are read the launcher's own way and handed to Dear ImGui from memory.
TEST(Fonts, AFontTurnedFifoIsRefusedNotWaitedOn) {
  namespace fs = std::filesystem;
  test::TempFolder dir("fonts");
  const std::string real = FontFinder().find(kBodyFontPattern, "en").value_or("");
  ASSERT_TRUE(outline_file(real)) << real;
  const std::string folder = dir / "fonts";
  const std::string font = folder + "/body" + fs::path(real).extension().string();
  fs::create_directories(folder);
  fs::copy_file(real, font);
  std::ofstream(dir / "one.conf") << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" << folder << "</dir>\n<cachedir>"
                                  << (dir / "cache") << "</cachedir>\n</fontconfig>\n";
  const char* old = std::getenv("FONTCONFIG_FILE");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("FONTCONFIG_FILE", (dir / "one.conf").c_str(), 1);

  const FontFiles first = find_font_files("en");
  EXPECT_EQ(first.body, font) << first.error;
  EXPECT_EQ(first.body_bytes.size(), fs::file_size(font));
  // The same name, now a FIFO; the folder keeps its time, so fontconfig's cache still names it.
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  fs::remove(font);
  ASSERT_EQ(::mkfifo(font.c_str(), 0644), 0);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
  std::future<FontFiles> later = std::async(std::launch::async, find_font_files, std::string("en"));
  if (later.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "reading the fonts waits on a FIFO";
    std::_Exit(1);  // the waiting thread cannot be joined
  }
  const FontFiles second = later.get();
  if (saved) ::setenv("FONTCONFIG_FILE", saved->c_str(), 1);
  else ::unsetenv("FONTCONFIG_FILE");
  EXPECT_EQ(second.body, "");
  EXPECT_TRUE(second.body_bytes.empty());
  EXPECT_NE(second.error.find("not a regular file"), std::string::npos) << second.error;
}

}  // namespace
}  // namespace qvn
