/*
 * Tests the console checks by sending what check_dump_console and check_saves_console print to a
 * temporary file and comparing the exit code and the text. The asserted codes are 0 when all is
 * well and 2 when something blocks the game. The cases cover a complete and an incomplete dump,
 * bad saves listed in slot order, folders made unreadable through permission modes, and things
 * standing in place of SAVEDATA00 or a save that must each give one line without blocking.
 */
#include "checks/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "checks/tests/fixtures.h"

namespace qvn {
namespace {

using namespace qvn::fixtures;

// Runs a console function with a temporary file as its output; returns code and text.
std::pair<int, std::string> run(int (*fn)(const std::string&, std::FILE*), const std::string& dir) {
  // A tmpfile is removed when it is closed, so nothing is left behind.
  std::FILE* out = std::tmpfile();
  const int code = fn(dir, out);
  // Rewinds to the start to read back everything fn wrote.
  std::rewind(out);
  std::string text;
  char buf[4096];
  while (const size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  std::fclose(out);
  return {code, text};
}

TEST(CheckDumpConsole, CompleteDump) {
  TempDir dir;
  write_complete_dump(dir.path(), 4096);
  // The check still passes with code 0, and the row reads "[optional]".
  std::filesystem::remove(dir / "sce_module/libc.prx");  // optional rows do not block
  const auto [code, text] = run(check_dump_console, dir.path());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text,
            "[ok] eboot.bin found (decrypted)\n"
            "[ok] Game version: latest patch (1.03)\n"
            "[ok] QUORVA.CPK found\n"
            "[ok] QUORVA_US.CPK found\n"
            "[optional] sce_module/libc.prx missing (optional; built-in libc stubs are used)\n");
}

TEST(CheckDumpConsole, IncompleteDump) {
  TempDir dir;
  write_complete_dump(dir.path(), 4096);
  // Half of 871,756,328 bytes; in decimal gigabytes with two places this gives "0.44 of 0.87 GB".
  ASSERT_EQ(0, ::truncate((dir / "QUORVA_US.CPK").c_str(), 435'878'164));
  std::filesystem::remove(dir / "QUORVA.CPK");
  const auto [code, text] = run(check_dump_console, dir.path());
  EXPECT_EQ(code, 2);
  EXPECT_EQ(text,
            "[ok] eboot.bin found (decrypted)\n"
            "[ok] Game version: latest patch (1.03)\n"
            "[missing] QUORVA.CPK missing (game data)\n"
            "[incomplete] QUORVA_US.CPK is incomplete (0.44 of 0.87 GB): copy it again\n"
            "[ok] sce_module/libc.prx found\n"
            "The dump folder is incomplete or not supported; the game cannot start.\n");

  // An empty path gives one "no dump folder" row plus the closing sentence, with code 2.
  const auto [code2, text2] = run(check_dump_console, "");
  EXPECT_EQ(code2, 2);
  EXPECT_EQ(text2,
            "[missing] No dump folder selected.\n"
            "The dump folder is incomplete or not supported; the game cannot start.\n");
}

TEST(CheckSavesConsole, ListsBadSavesInSlotOrder) {
  TempDir dir;
  // A save folder without SAVEDATA00 is not an error: no output, code 0.
  auto [code, text] = run(check_saves_console, dir.path());  // no SAVEDATA00 at all
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text, "");

  make_dirs(dir / "SAVEDATA00");
  write_file(dir / "SAVEDATA00/SAVE0.DAT", save_image());
  // SAVE2 is written before SAVE1, yet the expected text lists SAVE1 first, in slot order; SAVE0
  // is good and prints nothing.
  write_file(dir / "SAVEDATA00/SAVE2.DAT", save_image(true));
  write_file(dir / "SAVEDATA00/SAVE1.DAT", Bytes(5, 0));
  std::tie(code, text) = run(check_saves_console, dir.path());
  EXPECT_EQ(code, 2);
  EXPECT_EQ(text, dir.path() + "/SAVEDATA00/SAVE1.DAT: no QVSD header (5 bytes)\n" +
                      dir.path() + "/SAVEDATA00/SAVE2.DAT: checksum mismatch\n");
}

// Folders the player cannot read: one row with the system's reason instead of files reported
// missing, and a save folder that cannot be entered is a bad save.
TEST(ConsoleChecks, FoldersThatCannotBeRead) {
  TempDir dir;
  // The parent folder must be reachable so that only the modes set below decide what can be read.
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
  const std::string dump = dir / "dump";
  write_complete_dump(dump, 4096);
  make_dirs(dir / "saves/SAVEDATA00");
  write_file(dir / "saves/SAVEDATA00/SAVE0.DAT", save_image());
  // 0000 allows nothing, 0300 allows entering without listing, 0600 allows listing without
  // entering.
  for (mode_t mode : {0000, 0300, 0600}) {
    ASSERT_EQ(0, ::chmod(dump.c_str(), mode));
    // The save folder gets 0000 in the round where the dump folder gets 0300.
    ASSERT_EQ(0, ::chmod((dir / "saves/SAVEDATA00").c_str(), mode == 0300 ? 0 : mode));
    // The checks run inside run_unprivileged; its returned code carries the lambda's 0 or 1.
    const int code = run_unprivileged([&] {
      const auto [dump_code, dump_text] = run(check_dump_console, dump);
      const auto [save_code, save_text] = run(check_saves_console, dir / "saves");
      const bool ok =
          dump_code == 2 &&
          dump_text == "[missing] The folder cannot be read (Permission denied).\n"
                       "The dump folder is incomplete or not supported; the game cannot start.\n" &&
          save_code == 2 &&
          save_text == dir / "saves/SAVEDATA00: cannot be read (Permission denied)\n";
      // EXPECT only sees the code, so the actual texts go to stderr to show what differed.
      if (!ok) std::fprintf(stderr, "%s%s", dump_text.c_str(), save_text.c_str());
      return ok ? 0 : 1;
    });
    // Prints the failing mode in octal, as it is written above.
    EXPECT_EQ(code, 0) << std::oct << mode;
  }
  ::chmod(dump.c_str(), 0755);
  ::chmod((dir / "saves/SAVEDATA00").c_str(), 0755);
}

// Whatever stands in the save folder's place when it is not a folder that can be entered is one
// bad line, at once: the check never waits on a FIFO nor follows a loop of links save by save.
TEST(CheckSavesConsole, ASaveFolderThatCannotBeEnteredIsOneLine) {
  // Each case makes something in place of SAVEDATA00 and gives the reason expected in the line.
  const struct {
    const char* what;
    std::function<int(const std::string&)> make;
    std::string why;
  } cases[] = {
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }, "a FIFO"},
      {"dangling link", [](const std::string& p) { return ::symlink("gone", p.c_str()); }, "a link to nothing"},
      {"link loop", [](const std::string& p) { return ::symlink("SAVEDATA00", p.c_str()); },
       "Too many levels of symbolic links"},
      {"file", [](const std::string& p) { write_file(p, Bytes(3, 0)); return 0; }, "a file, not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // mkfifo and symlink return 0 on success, and the file writer's lambda returns 0 too.
    ASSERT_EQ(c.make(dir / "SAVEDATA00"), 0);
    const auto [code, text] = run(check_saves_console, dir.path());
    EXPECT_EQ(code, 2);
    EXPECT_EQ(text, dir / "SAVEDATA00" + ": cannot be read (" + c.why + ")\n");
  }
}

TEST(CheckSavesConsole, ASaveThatIsAFifoIsReportedWithoutWaiting) {
  TempDir dir;
  make_dirs(dir / "SAVEDATA00");
  // A FIFO with no writer as SAVE1.DAT: the test only finishes if the check reports it instead of
  // opening and reading it.
  ASSERT_EQ(0, ::mkfifo((dir / "SAVEDATA00/SAVE1.DAT").c_str(), 0600));
  const auto [code, text] = run(check_saves_console, dir.path());
  EXPECT_EQ(code, 2);
  EXPECT_EQ(text, dir.path() + "/SAVEDATA00/SAVE1.DAT: cannot be read (a FIFO)\n");
}

}  // namespace
}  // namespace qvn
