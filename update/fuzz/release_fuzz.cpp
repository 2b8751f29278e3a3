// Fuzz target: the release list as the update server sends it, to the release chosen. Any text
// is read or refused with a one-line error; the choice offers only a newer, published release
// whose build the launcher can run, and its notes hold a heading per newer release.
// The input is the running version, a zero byte, then the list.
#include "update/release.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvn::update;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = in.find('\0');
  const std::string_view version = zero == std::string_view::npos ? std::string_view("1.2") : in.substr(0, zero);
  const std::string_view list = zero == std::string_view::npos ? in : in.substr(zero + 1);

  const Version v = parse_version(version);
  if (v.ok) {
    if (v.major < 0 || v.minor < 0 || v.patch < 0 || v.build < 0) std::abort();
    const Version back = parse_version(str(v));
    if (!back.ok || compare(back, v) != 0) std::abort();
  }

  const qvn::Result<std::vector<Release>> parsed = parse_releases(list);
  if (!parsed) {
    const std::string& error = parsed.error();
    if (error.empty() || error.find('\n') != std::string::npos || error.find('\r') != std::string::npos)
      std::abort();
    return 0;
  }
  const std::vector<Release>& releases = *parsed;
  for (const Release& r : releases)
    for (const Asset& a : r.assets)
      if (!a.sha256.empty() && a.sha256.size() != 64) std::abort();

  const ReleaseCheck r = evaluate(releases, version, is_linux_asset);
  if (!r.ok) std::abort();
  if (r.available) {
    if (r.asset.url.empty() || !is_linux_asset(r.asset.name) || r.latest.empty()) std::abort();
    const Release* chosen = nullptr;
    for (const Release& rel : releases)
      if (rel.tag == r.tag && !rel.draft && !rel.prerelease && rel.version.ok) chosen = &rel;
    if (!chosen) std::abort();
    if (v.ok && compare(chosen->version, v) <= 0) std::abort();
  }
  if (r.latest.empty() != r.notes.empty()) std::abort();
  if (!r.notes.empty() && r.notes.front().kind != NoteKind::kRelease) std::abort();
  if (!r.notes.empty() && r.notes.back().kind == NoteKind::kBlank) std::abort();
  return 0;
}
