#include "common/ui/fonts.h"

#include "common/diagnostic.h"
#include "common/read_file.h"

#include <fontconfig/fontconfig.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qvn {
namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// Dear ImGui reads TrueType and OpenType outlines; bitmap and Type 1 faces are of no use to it.
bool readable_face(FcPattern* face) {
  FcBool scalable = FcFalse;
  if (FcPatternGetBool(face, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
  FcChar8* format = nullptr;
  if (FcPatternGetString(face, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  const char* f = reinterpret_cast<const char*>(format);
  return std::strcmp(f, "TrueType") == 0 || std::strcmp(f, "CFF") == 0;
}

}  // namespace

FontFinder::FontFinder() : config_(FcInitLoadConfigAndFonts()) {}

FontFinder::~FontFinder() {
  if (config_) FcConfigDestroy(config_);
}

Result<std::string> FontFinder::find(const char* pattern, const std::string& lang) const {
  auto fail = [](const std::string& why) -> Result<std::string> { return Failure{why}; };
  if (!config_) return fail("fontconfig could not read its configuration");
  const Pattern want(FcNameParse(reinterpret_cast<const FcChar8*>(pattern)));
  if (!want) return fail(std::string("fontconfig cannot parse \"") + pattern + "\"");
  if (!lang.empty()) FcPatternAddString(want.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
  FcPatternAddBool(want.get(), FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config_, want.get(), FcMatchPattern);
  FcDefaultSubstitute(want.get());

  // The best match first (the usual case, and cheap), then fontconfig's whole fallback order.
  FcResult result = FcResultNoMatch;
  if (const Pattern best{FcFontMatch(config_, want.get(), &result)}; best && readable_face(best.get())) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(best.get(), FC_FILE, 0, &path) == FcResultMatch)
      return std::string(reinterpret_cast<const char*>(path));
  }
  FcFontSet* sorted = FcFontSort(config_, want.get(), FcFalse, nullptr, &result);
  if (!sorted) return fail(std::string("no font matches \"") + pattern + "\"");
  std::string file;
  for (int i = 0; i < sorted->nfont && file.empty(); ++i) {
    const Pattern face(FcFontRenderPrepare(config_, want.get(), sorted->fonts[i]));
    FcChar8* path = nullptr;
    if (face && readable_face(face.get()) && FcPatternGetString(face.get(), FC_FILE, 0, &path) == FcResultMatch)
      file = reinterpret_cast<const char*>(path);
  }
  FcFontSetDestroy(sorted);
  if (file.empty()) return fail(std::string("no TrueType or OpenType font matches \"") + pattern + "\"");
  return file;
}

void push_font(const FontAt& f) {
  ImFont* font = f.font ? f.font : ImGui::GetIO().FontDefault;
  const float size = f.font && f.size > 0 ? f.size : font ? font->LegacySize : 0.f;
  ImGui::PushFont(font, size);
}

namespace {

// The bytes of the font file at `path`, or why it cannot be read.
Result<std::string> read_font(const std::string& path) {
  FileText file = read_small_file(path, kMaxFontFile);
  if (file.ok && !file.text.empty()) return std::move(file.text);
  return file.ok ? Failure{path + ": empty"} : Failure{file.error};
}

// The file fontconfig finds for `pattern` into `path` and its bytes into `bytes`; nothing with
// why it failed when there is none or it cannot be read.
Status find_font(const FontFinder& fonts, const char* pattern, const std::string& lang, std::string& path,
                 std::string& bytes) {
  const Result<std::string> file = fonts.find(pattern, lang);
  if (!file) return Failure{file.why()};
  Result<std::string> read = read_font(*file);
  if (!read) return Failure{read.why()};
  path = *file;
  bytes = std::move(*read);
  return {};
}

// A font from bytes in memory; Dear ImGui's atlas keeps (and frees) its own copy.
ImFont* add_font(const std::string& bytes, float size) {
  if (bytes.empty() || bytes.size() > size_t(INT_MAX)) return nullptr;
  void* data = IM_ALLOC(bytes.size());
  std::memcpy(data, bytes.data(), bytes.size());
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data, int(bytes.size()), size);
}

}  // namespace

FontFiles find_font_files(const std::string& lang) {
  const FontFinder fonts;
  FontFiles files;
  files.error = find_font(fonts, kBodyFontPattern, lang, files.body, files.body_bytes).error();
  (void)find_font(fonts, kTitleFontPattern, lang, files.title, files.title_bytes);  // the body font stands in
  return files;
}

Fonts load_fonts(float s, const FontFiles& files) {
  ImGuiIO& io = ImGui::GetIO();
  Fonts f;
  f.body = add_font(files.body_bytes, 17 * s);
  if (!f.body.font) {
    diag("%s: the built-in font is used",
         files.error.empty() ? "the body font could not be read" : files.error.c_str());
    ImFontConfig cfg;
    cfg.SizePixels = 13 * s;
    f.body = io.Fonts->AddFontDefault(&cfg);
  }
  // The title font is read once and drawn at both title sizes.
  if (ImFont* font = add_font(files.title_bytes, 27 * s)) {
      f.title = {font, 27 * s};
      f.small_title = {font, 19 * s};
    }
  io.FontDefault = f.body.font;
  return f;
}

}  // namespace qvn
