/*
 * Turns one JobView snapshot of the update job into the Update page's strings, tones and progress
 * values. Each function reads only its arguments, so the page can call them in any order each
 * frame. The order of checks inside each function decides which state wins, with a running check
 * placed before any stored result.
 */
#include "update/page_text.h"

#include "common/i18n.h"
#include "common/path.h"
#include "update/install.h"

namespace qvn::update {

namespace {

// Megabytes of 1048576 bytes each: 52428800 bytes shows as 50.0.
double mb(double bytes) { return bytes / double(1 << 20); }

}  // namespace

bool update_available(const JobView& v) { return v.has_result && v.result.ok && v.result.available; }

Line latest_line(const JobView& v, std::string_view version) {
  // A running download does not count as checking, so the last check's result stays on this line
  // while the download runs.
  if (v.busy && !v.downloading) return {tr("Latest version: checking..."), Tone::kDim};
  if (!v.has_result) return {tr("Latest version: not checked yet"), Tone::kDim};
  if (!v.result.ok) return {tr("Latest version: unknown"), Tone::kDim};
  // With no latest version in the result, the running version is named.
  std::string latest = v.result.latest.empty() ? std::string(version) : v.result.latest;
  // An update is named as its release names itself ("v1.3"), as the status line beside names it,
  // not as the version number compared ("1.3.0").
  if (v.result.available && !v.result.tag.empty())
    latest = v.result.tag[0] == 'v' || v.result.tag[0] == 'V' ? v.result.tag.substr(1) : v.result.tag;
  return {format_text(tr("Latest version: v%s"), latest.c_str()), Tone::kNormal};
}

std::string store_line() {
  return tr("This launcher is installed as a Flatpak: updates come from the software centre (or \"flatpak update\"), "
            "not from here.");
}

std::string blocking_reason(const JobView& v, const std::string& appimage, bool folder_writable) {
  // The checks run in order and the first one that blocks gives the reason; when no update is
  // available, nothing is blocked.
  if (!update_available(v)) return {};
  if (appimage.empty())
    return tr("This launcher is not running from the AppImage (a build from source?), so it cannot update itself. "
              "Get the new version from the release page.");
  if (!folder_writable) {
    return format_text(tr("The folder %s is not writable, so the AppImage cannot be replaced. Get the new version "
                          "from the release page, or move the AppImage to a folder you own."),
                       parent_folder(appimage).c_str());
  }
  if (v.result.asset.sha256.empty())
    return format_text(tr("The release lists no SHA-256 checksum for %s, so it is not installed automatically. Get "
                          "it from the release page."),
                       v.result.asset.name.c_str());
  return {};
}

Line status_line(const JobView& v) {
  // Empty text tells the page to show no status line while a check or download runs or before any
  // result.
  if (!v.has_result || v.busy) return {};
  const ReleaseCheck& r = v.result;
  if (!r.ok) return {tr_text("Update check failed: %s", r.error).shown(), Tone::kBad};
  if (r.available)
    return {format_text(tr("Update available: %s (%s, %.1f MB)"), r.tag.c_str(), r.asset.name.c_str(),
                        mb(double(r.asset.size))),
            Tone::kGold};
  if (!r.latest.empty())
    return {format_text(tr("v%s is out, but it has no Linux build yet. You are up to date."), r.latest.c_str()),
            Tone::kDim};
  return {tr("You are up to date."), Tone::kGood};
}

bool progress_shown(const JobView& v) {
  // The bar stays after a failed download that got some bytes, and after an install.
  return v.downloading || (v.downloaded > 0 && !v.error.empty()) || v.installed;
}

std::string progress_text(const JobView& v) {
  // TRANSLATORS: megabytes downloaded of the whole.
  return format_text(tr("%.1f / %.1f MB"), mb(double(v.downloaded)), mb(double(v.total < 0 ? 0 : v.total)));
}

float progress_fraction(const JobView& v) {
  // An unknown or zero total gives an empty bar; 3 MB of 4 MB gives 0.75, and a count above the
  // total is held at 1.
  if (v.total < 1) return 0.0f;
  double f = double(v.downloaded) / double(v.total);
  return float(f > 1.0 ? 1.0 : f);
}

std::string notes_placeholder(const JobView& v) {
  // Listed notes take precedence over every other state, so an empty string here means the notes
  // themselves show.
  if (v.has_result && v.result.ok && !v.result.notes.empty()) return {};
  if (v.busy && !v.downloading) return tr("Checking...");
  if (!v.has_result) return tr("Not checked yet: use Check again.");
  if (!v.result.ok) return tr("Could not check for updates (see above).");
  return tr("No newer release.");
}

}  // namespace qvn::update
