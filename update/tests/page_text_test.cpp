// The Update page's texts for each state of the job.
#include "update/page_text.h"

#include <gtest/gtest.h>

namespace qvn::update {
namespace {

// Builds the view of a finished check: a failed one carries the rate-limit error, an available one
// the tag v1.3 and an asset of 3 * 1048576 + 524288 = 3670016 bytes, which the status line shows
// as 3.5 MB.
JobView with_result(bool ok, std::string latest, bool available, std::string sha = std::string(64, 'c')) {
  JobView v;
  v.has_result = true;
  v.result.ok = ok;
  if (!ok) v.result.error = tr_text("HTTP %d from %s (rate limited? try again later)", 429, "api.github.com");
  v.result.latest = std::move(latest);
  v.result.available = available;
  if (available) {
    v.result.tag = "v1.3";
    v.result.asset = {"Vantorell-1.3-x86_64.AppImage", "https://x", std::move(sha), 3 * 1048576 + 524288};
  }
  return v;
}

TEST(UpdatePage, LatestVersionAndStatus) {
  JobView none;
  // With no result and no check running, the latest line is dim and the status line is empty.
  EXPECT_EQ(latest_line(none, "1.2").text, "Latest version: not checked yet");
  EXPECT_EQ(latest_line(none, "1.2").tone, Tone::kDim);
  EXPECT_EQ(status_line(none).text, "");
  EXPECT_EQ(notes_placeholder(none), "Not checked yet: use Check again.");

  JobView checking;
  checking.busy = true;
  EXPECT_EQ(latest_line(checking, "1.2").text, "Latest version: checking...");
  EXPECT_EQ(notes_placeholder(checking), "Checking...");

  JobView failed = with_result(false, "", false);
  EXPECT_EQ(latest_line(failed, "1.2").text, "Latest version: unknown");
  EXPECT_EQ(status_line(failed).text, "Update check failed: HTTP 429 from api.github.com (rate limited? try again later)");
  EXPECT_EQ(status_line(failed).tone, Tone::kBad);
  EXPECT_EQ(notes_placeholder(failed), "Could not check for updates (see above).");

  JobView current = with_result(true, "", false);
  // Up to date with no newer version, the latest line shows the running version with a v added.
  EXPECT_EQ(latest_line(current, "1.2").text, "Latest version: v1.2");
  EXPECT_EQ(status_line(current).text, "You are up to date.");
  EXPECT_EQ(status_line(current).tone, Tone::kGood);
  EXPECT_EQ(notes_placeholder(current), "No newer release.");

  // A newer version with no usable asset is not an update: the status says so in a dim tone.
  JobView mac_only = with_result(true, "1.3.0", false);
  EXPECT_EQ(status_line(mac_only).text, "v1.3.0 is out, but it has no Linux build yet. You are up to date.");
  EXPECT_EQ(status_line(mac_only).tone, Tone::kDim);

  JobView avail = with_result(true, "1.3.0", true);
  avail.result.notes = {{NoteKind::kRelease, 0, "v1.3"}};
  // When an update is available the latest line shows the release tag, v1.3, not the normalised
  // 1.3.0.
  EXPECT_EQ(latest_line(avail, "1.2").text, "Latest version: v1.3");
  EXPECT_EQ(status_line(avail).text, "Update available: v1.3 (Vantorell-1.3-x86_64.AppImage, 3.5 MB)");
  EXPECT_EQ(status_line(avail).tone, Tone::kGold);
  EXPECT_EQ(notes_placeholder(avail), "");
  // A download runs: the latest version stays, the status line waits.
  avail.busy = avail.downloading = true;
  EXPECT_EQ(latest_line(avail, "1.2").text, "Latest version: v1.3");
  // While downloading the status line is empty, but the latest line and notes stay.
  EXPECT_EQ(status_line(avail).text, "");
  EXPECT_EQ(notes_placeholder(avail), "");
}

// blocking_reason takes the AppImage path and whether its folder is writable: an empty path means
// no AppImage, the folder named is the path's parent, and a missing checksum also blocks; with no
// update available nothing blocks.
TEST(UpdatePage, WhatBlocksTheUpdate) {
  JobView v = with_result(true, "1.3.0", true);
  EXPECT_EQ(blocking_reason(v, "", true),
            "This launcher is not running from the AppImage (a build from source?), so it cannot update itself. Get the "
            "new version from the release page.");
  EXPECT_EQ(blocking_reason(v, "/opt/v/V.AppImage", false),
            "The folder /opt/v is not writable, so the AppImage cannot be replaced. Get the new version from the release "
            "page, or move the AppImage to a folder you own.");
  // The parent of a file in the root is "/" itself, followed by a space.
  EXPECT_EQ(blocking_reason(v, "/V.AppImage", false).substr(0, 13), "The folder / ");
  EXPECT_EQ(blocking_reason(v, "/opt/v/V.AppImage", true), "");
  JobView no_sha = with_result(true, "1.3.0", true, "");
  EXPECT_EQ(blocking_reason(no_sha, "/opt/v/V.AppImage", true),
            "The release lists no SHA-256 checksum for Vantorell-1.3-x86_64.AppImage, so it is not installed "
            "automatically. Get it from the release page.");
  EXPECT_EQ(blocking_reason(with_result(true, "", false), "", false), "");
}

TEST(UpdatePage, Progress) {
  JobView v = with_result(true, "1.3.0", true);
  EXPECT_FALSE(progress_shown(v));
  v.downloading = true;
  // A total of -1 reads as unknown: the text shows zero and the fraction stays 0 instead of
  // dividing by it.
  v.total = -1;
  EXPECT_TRUE(progress_shown(v));
  EXPECT_EQ(progress_text(v), "0.0 / 0.0 MB");
  EXPECT_EQ(progress_fraction(v), 0.0f);
  v.downloaded = 1048576;
  v.total = 4 * 1048576;
  EXPECT_EQ(progress_text(v), "1.0 / 4.0 MB");
  // 1048576 of 4 * 1048576 bytes gives 0.25.
  EXPECT_FLOAT_EQ(progress_fraction(v), 0.25f);
  // After a failure the bar stays when bytes came; after success it stays.
  v.downloading = false;
  v.error = tr_text("SHA-256 mismatch: the download is damaged (nothing was changed)");
  EXPECT_TRUE(progress_shown(v));
  v.downloaded = 0;
  // With the error still set but no bytes downloaded, the bar is hidden.
  EXPECT_FALSE(progress_shown(v));
  v.error = {};
  v.installed = true;
  EXPECT_TRUE(progress_shown(v));
}

}  // namespace
}  // namespace qvn::update
