// Replacing the running AppImage: download a release build next to it, verify its size and
// SHA-256 digest, and swap it in with one rename. The old file is never changed in place: it
// stays whole until the rename, and every failure removes the temporary file. All calls block.
#pragma once

#include "update/release.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace qvn::update {

using Progress = std::function<void(std::uint64_t received, std::int64_t total)>;

// Downloads `asset` to `temp` (created mode 0600) for the running `version`. Done when `temp`
// holds exactly the listed size with the listed digest; otherwise the failure says why in one
// line and `temp` is gone.
Status download(const Asset& asset, const std::string& temp, std::string_view version, const Progress& progress,
                const std::atomic<bool>* cancel);

// The file's SHA-256 as 64 lower-case hex digits.
bool sha256_file(const std::string& path, std::string* hex);

// Makes `temp` executable (the target's mode plus 0755) and renames it over `target`. On failure
// `temp` is removed; `target` is untouched.
Status install_over(const std::string& temp, const std::string& target);

// The file an update replaces for `appimage`: the file a symbolic link (or a chain of them)
// finally names, so that the link keeps pointing at the new build; `appimage` itself when it is
// no link or cannot be resolved.
std::string install_target(const std::string& appimage);

// The download job's work: download `asset` to TARGET.part beside install_target(appimage),
// then swap it in, the running build kept beside it as the previous version (*kept: its path).
// A failure (also written to standard error as "launcher: update failed: ...") leaves the
// AppImage untouched.
Status download_and_install(const Asset& asset, const std::string& appimage, std::string_view version,
                            const Progress& progress, const std::atomic<bool>* cancel, std::string* kept);

}  // namespace qvn::update
