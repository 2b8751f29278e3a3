// The page table against what is derived from it: side bar, tabs, shoulder-button order,
// "--tab" names, for the Linux and the macOS page sets.
#include "launcher/frame.h"
#include "launcher/pages/page_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace qvn {
namespace {

struct Expected {
  const char* platform;
  const platform::Values* values;
  std::vector<std::pair<std::string, std::vector<int>>> side_bar;
};

std::vector<Expected> expectations() {
  std::vector<std::pair<std::string, std::vector<int>>> mac = {{"Game", {kPageGame}},
                                                               {"Save Folder", {kPageSaves}},
                                                               {"Settings", {kPageDisplay, kPageControls}},
                                                               {"Online", {kPageOnline}}};
  auto linux_bar = mac;
  linux_bar.push_back({"Report a Bug", {kPageReport}});
  linux_bar.push_back({"Update", {kPageUpdate}});
  return {{"Linux", &platform::kLinux, linux_bar}, {"macOS", &platform::kMac, mac}};
}

TEST(PageTable, EveryPageOnceWithAWayToDrawIt) {
  std::set<int> ids;
  for (const PageInfo& info : page_table()) {
    EXPECT_TRUE(ids.insert(info.id).second) << info.name;
    EXPECT_GE(info.id, 0);
    EXPECT_LT(info.id, kPageCount);
    EXPECT_EQ(&page_info(info.id), &info);
    EXPECT_TRUE(info.draw) << info.name;
    EXPECT_EQ(page_for_name(info.name), info.id);
  }
  EXPECT_EQ(int(ids.size()), kPageCount);
  EXPECT_EQ(page_info(kPageCount).id, kPageGame);
}

TEST(PageTable, SideBarTabsAndPagingAgree) {
  for (const Expected& x : expectations()) {
    SCOPED_TRACE(x.platform);
    const platform::Values& pv = *x.values;

    // The side bar as the player sees it.
    std::vector<std::pair<std::string, std::vector<int>>> bar;
    for (const SideEntry& e : side_entries(pv)) bar.push_back({e.label, e.pages});
    EXPECT_EQ(bar, x.side_bar);

    // The shoulder buttons walk the side bar top to bottom, tabs left to right, round the end;
    // backwards the same way reversed.
    std::vector<int> order;
    for (const auto& [label, pages] : x.side_bar) order.insert(order.end(), pages.begin(), pages.end());
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(cycle_page(order[i], 1, pv), order[(i + 1) % order.size()]) << i;
      EXPECT_EQ(cycle_page(order[(i + 1) % order.size()], -1, pv), order[i]) << i;
    }

    // Each page shows in its entry; the pages left out give way to the Game page.
    for (int p = 0; p < kPageCount; ++p) {
      bool offered = std::find(order.begin(), order.end(), p) != order.end();
      EXPECT_EQ(page_offered(p, pv), offered) << p;
      EXPECT_EQ(offered_page(p, pv), offered ? p : int(kPageGame)) << p;
      if (!offered) continue;
      for (const auto& [label, pages] : x.side_bar)
        if (std::find(pages.begin(), pages.end(), p) != pages.end()) {
          EXPECT_EQ(entry_pages(p, pv), pages) << p;
          EXPECT_EQ(page_info(p).entry, label) << p;  // the page title
          EXPECT_EQ(page_for_name(label), pages.front()) << label;
        }
    }
  }
}

TEST(PageTable, NamesInAnyLetterCase) {
  EXPECT_EQ(page_for_name("settings"), kPageDisplay);
  EXPECT_EQ(page_for_name("SETTINGS"), kPageDisplay);
  EXPECT_EQ(page_for_name("report a BUG"), kPageReport);
  EXPECT_EQ(page_for_name("Settings "), -1);
  EXPECT_EQ(page_for_name(""), -1);
  EXPECT_EQ(offered_page(-1), kPageGame);
}

TEST(PageTable, AnEntryWithTabsReopensItsLastTab) {
  FrameState fr;
  const std::vector<int> tabs = entry_pages(kPageDisplay);
  ASSERT_EQ(tabs, (std::vector<int>{kPageDisplay, kPageControls}));
  EXPECT_EQ(fr.last_tab_of(tabs), kPageDisplay);
  fr.show(kPageControls);
  EXPECT_EQ(fr.page, kPageControls);
  EXPECT_EQ(fr.requested_tab, kPageControls);
  fr.requested_tab = kNoPage;
  fr.show(kPageOnline);
  EXPECT_EQ(fr.requested_tab, kNoPage);
  EXPECT_EQ(fr.last_tab_of(tabs), kPageControls);
}

}  // namespace
}  // namespace qvn
