#include "update/page_text.h"

#include "update/install.h"

#include <cstdio>

namespace qvn::update {

namespace {

std::string format(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

double mb(double bytes) { return bytes / double(1 << 20); }

}  // namespace

bool update_available(const JobView& v) { return v.has_result && v.result.ok && v.result.available; }

Line latest_line(const JobView& v, std::string_view version) {
  if (v.busy && !v.downloading) return {"Latest version: checking...", Tone::kDim};
  if (!v.has_result) return {"Latest version: not checked yet", Tone::kDim};
  if (!v.result.ok) return {"Latest version: unknown", Tone::kDim};
  std::string latest = v.result.latest.empty() ? std::string(version) : v.result.latest;
  return {"Latest version: v" + latest, Tone::kNormal};
}

std::string blocking_reason(const JobView& v, const std::string& appimage, bool folder_writable) {
  if (!update_available(v)) return {};
  if (appimage.empty())
    return "This launcher is not running from the AppImage (a build from source?), so it cannot update itself. "
           "Get the new version from the release page.";
  if (!folder_writable) {
    return "The folder " + folder_of(appimage) +
           " is not writable, so the AppImage cannot be replaced. Get the new version from the release page, or "
           "move the AppImage to a folder you own.";
  }
  if (v.result.asset.sha256.empty())
    return "The release lists no SHA-256 checksum for " + v.result.asset.name +
           ", so it is not installed automatically. Get it from the release page.";
  return {};
}

Line status_line(const JobView& v) {
  if (!v.has_result || v.busy) return {};
  const Result& r = v.result;
  if (!r.ok) return {"Update check failed: " + r.error, Tone::kBad};
  if (r.available)
    return {format("Update available: %s (%s, %.1f MB)", r.tag.c_str(), r.asset.name.c_str(), mb(double(r.asset.size))),
            Tone::kGold};
  if (!r.latest.empty())
    return {"v" + r.latest + " is out, but it has no Linux build yet. You are up to date.", Tone::kDim};
  return {"You are up to date.", Tone::kGood};
}

bool progress_shown(const JobView& v) {
  return v.downloading || (v.downloaded > 0 && !v.error.empty()) || v.installed;
}

std::string progress_text(const JobView& v) {
  return format("%.1f / %.1f MB", mb(double(v.downloaded)), mb(double(v.total < 0 ? 0 : v.total)));
}

float progress_fraction(const JobView& v) {
  if (v.total < 1) return 0.0f;
  double f = double(v.downloaded) / double(v.total);
  return float(f > 1.0 ? 1.0 : f);
}

std::string notes_placeholder(const JobView& v) {
  if (v.has_result && v.result.ok && !v.result.notes.empty()) return {};
  if (v.busy && !v.downloading) return "Checking...";
  if (!v.has_result) return "Not checked yet: use Check again.";
  if (!v.result.ok) return "Could not check for updates (see above).";
  return "No newer release.";
}

}  // namespace qvn::update
