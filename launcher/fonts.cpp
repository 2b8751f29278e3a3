/*
 * Finds the file of a font through fontconfig for a pattern and an optional language, accepting
 * only scalable TrueType or CFF faces. The constructor loads fontconfig's configuration once and
 * the destructor frees it. find() tries the best match first and then fontconfig's sorted fallback
 * list. Each failure returns an empty path and can write a reason.
 */
#include "launcher/fonts.h"

#include <fontconfig/fontconfig.h>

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
  // A face that is not scalable, or does not say, is rejected.
  if (FcPatternGetBool(face, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
  FcChar8* format = nullptr;
  if (FcPatternGetString(face, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  const char* f = reinterpret_cast<const char*>(format);
  return std::strcmp(f, "TrueType") == 0 || std::strcmp(f, "CFF") == 0;
}

}  // namespace

// The configuration can fail to load; find() then reports the failure instead of searching.
FontFinder::FontFinder() : config_(FcInitLoadConfigAndFonts()) {}

FontFinder::~FontFinder() {
  if (config_) FcConfigDestroy(config_);
}

std::string FontFinder::find(const char* pattern, const std::string& lang, std::string* error) const {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::string();
  };
  if (!config_) return fail("fontconfig could not read its configuration");
  const Pattern want(FcNameParse(reinterpret_cast<const FcChar8*>(pattern)));
  if (!want) return fail(std::string("fontconfig cannot parse \"") + pattern + "\"");
  // The language makes faces that cover it rank higher.
  if (!lang.empty()) FcPatternAddString(want.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
  // Asked for here, but the result is still checked by readable_face, since matching can return
  // other faces.
  FcPatternAddBool(want.get(), FC_SCALABLE, FcTrue);
  // fontconfig's configured substitutions run before its defaults, the order its matching expects.
  FcConfigSubstitute(config_, want.get(), FcMatchPattern);
  FcDefaultSubstitute(want.get());

  // The best match first (the usual case, and cheap), then fontconfig's whole fallback order.
  FcResult result = FcResultNoMatch;
  if (const Pattern best{FcFontMatch(config_, want.get(), &result)}; best && readable_face(best.get())) {
    FcChar8* path = nullptr;
    // The pattern owns `path`, so it is copied into the returned string before `best` is
    // destroyed.
    if (FcPatternGetString(best.get(), FC_FILE, 0, &path) == FcResultMatch) return reinterpret_cast<const char*>(path);
  }
  // Trim off keeps every font in fontconfig's fallback order.
  FcFontSet* sorted = FcFontSort(config_, want.get(), FcFalse, nullptr, &result);
  if (!sorted) return fail(std::string("no font matches \"") + pattern + "\"");
  std::string file;
  for (int i = 0; i < sorted->nfont && file.empty(); ++i) {
    // Merges the request into the candidate; the loop stops at the first readable face, whose path
    // is copied before `face` is freed.
    const Pattern face(FcFontRenderPrepare(config_, want.get(), sorted->fonts[i]));
    FcChar8* path = nullptr;
    if (face && readable_face(face.get()) && FcPatternGetString(face.get(), FC_FILE, 0, &path) == FcResultMatch)
      file = reinterpret_cast<const char*>(path);
  }
  FcFontSetDestroy(sorted);
  if (file.empty()) return fail(std::string("no TrueType or OpenType font matches \"") + pattern + "\"");
  return file;
}

}  // namespace qvn
