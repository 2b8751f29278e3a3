// Game version check: the supported executable contains a few known code sequences.
//
// Threads: any thread; no state. check_game_version blocks while it reads pieces of the
// executable around the known sites (a few MiB at most).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvn {

struct VersionSite {
  const char* name;            // for identification only
  std::vector<uint8_t> bytes;  // in file order
};

// The sites, built on first use.
const std::vector<VersionSite>& version_sites();

// True when every site occurs somewhere in `image` (an empty site list matches).
bool version_matches(std::span<const uint8_t> image);
bool version_matches(std::span<const uint8_t> image, const std::vector<VersionSite>& sites);

// 0: the supported version; 1: another version; 2: the file could not be read.
// Cached per path while the file's size and last-write time stay the same. Not thread-safe:
// called from the user interface thread only.
int check_game_version(const std::string& path);

}  // namespace qvn
