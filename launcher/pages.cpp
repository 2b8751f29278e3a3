/*
 * Maps page numbers to the pages a build offers, maps --tab names to page numbers, and steps
 * through the shoulder-button order.
 */
#include "launcher/pages.h"

#include "common/platform.h"

#include <strings.h>

#include <string>

namespace qvn {

int offered_page(int p) {
  if (p < 0 || p >= kPageCount) return kPageGame;
  if ((p == kPageReport || p == kPageUpdate) && !platform::kPlatform.offers_report_and_update) return kPageGame;
  return p;
}

int page_for_name(std::string_view name) {
  std::string n(name);
  // Copied into a std::string because strcasecmp needs a NUL-terminated string.
  if (::strcasecmp(n.c_str(), "Settings") == 0) return kPageDisplay;
  for (int p = 0; p < kPageCount; ++p)
    if (::strcasecmp(n.c_str(), kPageNames[p]) == 0) return p;
  return -1;
}

int cycle_page(int current, int dir) {
  static constexpr int kOrder[] = {kPageGame, kPageSaves, kPageDisplay, kPageControls,
                                   kPageOnline, kPageReport, kPageUpdate};
  constexpr int n = sizeof kOrder / sizeof kOrder[0];
  // A current page not found in kOrder counts as Game, at position 0.
  int at = 0;
  for (int i = 0; i < n; ++i)
    if (kOrder[i] == current) at = i;
  // The extra +n, %n keeps a negative step in range: at 0 with dir -1, (-1 % 7 + 7) % 7 = 6, which
  // gives Update.
  return kOrder[((at + dir) % n + n) % n];
}

}  // namespace qvn
