// The save history's list and its restore dialog on Dear ImGui without a window: a real history
// in a temporary folder, entries and buttons pressed as the pad's A presses them, and the list's
// jobs waited for between frames where the launcher's loop would hand their results back.
#include "checks/save_history_list.h"

#include "checks/tests/fixtures.h"
#include "common/i18n.h"
#include "common/testing/imgui_frames.h"
#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace qvn {
namespace {

namespace sh = save_history;
using namespace qvn::fixtures;

// The names as the list gives them to Dear ImGui (trl: the English label with a stable id).
const char* const kDialog = trl("Restore saves##history");
constexpr int64_t kNow = 1'800'000'000;  // a fixed clock: 2027-01-15

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the save at `path` is `b` byte for byte (a mismatch is not printed: 2 MiB).
bool holds(const std::string& path, const Bytes& b) { return read_all(path) == std::string(b.begin(), b.end()); }

// A save folder with four saves and two snapshots: `first` of them as they were (seeds 0..3),
// `second` after SAVE0 and SAVE1 changed (seeds 100, 101), as the saves are now.
struct Shelf {
  test::TempFolder tmp{"history-dialog"};
  std::string user = tmp / "user";
  std::string saves = tmp / "saves";
  std::string dir = sh::history_dir(user, saves);
  uint64_t first = 0, second = 0;

  Shelf() {
    make_dirs(user);
    make_dirs(saves + "/SAVEDATA00");
    for (int i = 0; i < sh::kSlots; ++i) put(i, good_save(uint32_t(i)));
    first = snapshot(kNow);
    put(0, good_save(100));
    put(1, good_save(101));
    second = snapshot(kNow + 60);
  }
  std::string slot(int i) const { return saves + "/SAVEDATA00/" + sh::slot_name(i); }
  void put(int i, const Bytes& b) const { write_file(slot(i), b); }
  uint64_t snapshot(int64_t now) const {
    sh::Snapshot s;
    const Status taken = sh::take_snapshot(dir, saves, sh::kBeforePlay, now, &s);
    EXPECT_TRUE(taken) << taken.error();
    return s.id;
  }
};

// The Save Folder page's list as the launcher draws it, with the hand-back of its jobs between
// frames: `settle` waits for what the list started and hands it back, as the loop would.
struct Page {
  explicit Page(Shelf& s) : shelf(s) {}
  Shelf& shelf;
  test::ImGuiFrames ui;
  HistoryList list;
  ui::PageContext ctx;
  bool game_runs = false;

  void frame(int n = 1) {
    ui.run([&] { draw_history_list(list, ctx, shelf.user, shelf.saves, game_runs); }, n);
    ctx.pad_cancel = false;
  }
  void settle() {
    for (int round = 0; round < 4 && (list.reading.busy() || list.restoring.busy()); ++round) {
      list.restoring.wait();
      list.reading.wait();
      (void)take_history_results(list);
    }
    frame();
  }
  // The entry of snapshot `id` pressed: its dialog is open after the frames that follow.
  void open(uint64_t id) {
    ASSERT_TRUE(ui.press(test::kPageWindow, int(id), "##entry"));
    frame(3);  // pressed, then the dialog opens
    ASSERT_TRUE(ui.popup_open(kDialog));
  }
  void press(const char* label) {
    ASSERT_TRUE(ui.press(kDialog, label)) << label;
    frame(2);
  }
};

TEST(RestoreDialog, PutsBackOnlyWhatWasConfirmedAndRecordsTheSavesFirst) {
  Shelf shelf;
  Page page{shelf};
  page.frame();
  page.settle();
  ASSERT_EQ(page.list.snaps.size(), 2u);

  // One save chosen and confirmed: it is back, the other changed save is as it was, and the
  // saves as they were before are the newest entry.
  page.open(shelf.first);
  page.press("Restore SAVE0.DAT###Restore SAVE0.DAT");
  ASSERT_EQ(page.list.confirm.size(), 1u);
  EXPECT_EQ(page.list.confirm[0].slot, 0);
  page.press(trl("Restore##confirm"));
  EXPECT_FALSE(page.ui.popup_open(kDialog));
  page.settle();
  EXPECT_TRUE(holds(shelf.slot(0), good_save(0)));
  EXPECT_TRUE(holds(shelf.slot(1), good_save(101)));
  EXPECT_FALSE(page.list.result_bad);
  EXPECT_EQ(page.list.result.english().rfind("Restored SAVE0.DAT from ", 0), 0u) << page.list.result.english();
  ASSERT_EQ(page.list.snaps.size(), 3u);
  EXPECT_EQ(page.list.snaps.front().reason, sh::kBeforeRestore);

  // "Restore all" of the first entry, then cancelled at the question: nothing is written.
  page.open(shelf.first);
  page.press(trl("Restore all"));
  EXPECT_EQ(page.list.confirm.size(), 4u);  // every save the entry holds a copy of
  page.press(trl("Cancel##confirm"));
  EXPECT_FALSE(page.ui.popup_open(kDialog));
  page.settle();
  EXPECT_TRUE(holds(shelf.slot(1), good_save(101)));
  EXPECT_EQ(page.list.snaps.size(), 3u);
}

TEST(RestoreDialog, WhileTheGameRunsNothingCanBeChosenAndBCloses) {
  Shelf shelf;
  Page page{shelf};
  page.game_runs = true;
  page.frame();
  page.settle();
  page.open(shelf.first);
  page.press(trl("Restore all"));
  page.press("Restore SAVE0.DAT###Restore SAVE0.DAT");
  EXPECT_TRUE(page.list.confirm.empty());
  EXPECT_TRUE(page.ui.popup_open(kDialog));

  page.ctx.pad_cancel = true;  // the pad's B
  page.frame();
  EXPECT_FALSE(page.ui.popup_open(kDialog));
  page.settle();
  EXPECT_TRUE(holds(shelf.slot(0), good_save(100)));
  EXPECT_EQ(page.list.snaps.size(), 2u);
}

TEST(RestoreDialog, TheGameStartingAtTheQuestionTurnsTheConfirmationOff) {
  Shelf shelf;
  Page page{shelf};
  page.frame();
  page.settle();
  page.open(shelf.first);
  page.press("Restore SAVE1.DAT###Restore SAVE1.DAT");
  ASSERT_EQ(page.list.confirm.size(), 1u);
  page.game_runs = true;  // the game started from elsewhere while the question was up
  page.frame();
  page.press(trl("Restore##confirm"));
  EXPECT_TRUE(page.ui.popup_open(kDialog));
  EXPECT_FALSE(page.list.restoring.busy());
  EXPECT_TRUE(holds(shelf.slot(1), good_save(101)));
}

}  // namespace
}  // namespace qvn
