#include "checks/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "checks/tests/fixtures.h"

namespace qvn {
namespace {

using namespace qvn::fixtures;

// Runs a console function with a temporary file as its output; returns code and text.
std::pair<int, std::string> run(int (*fn)(const std::string&, std::FILE*), const std::string& dir) {
  std::FILE* out = std::tmpfile();
  const int code = fn(dir, out);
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

  const auto [code2, text2] = run(check_dump_console, "");
  EXPECT_EQ(code2, 2);
  EXPECT_EQ(text2,
            "[missing] No dump folder selected.\n"
            "The dump folder is incomplete or not supported; the game cannot start.\n");
}

TEST(CheckSavesConsole, ListsBadSavesInSlotOrder) {
  TempDir dir;
  auto [code, text] = run(check_saves_console, dir.path());  // no SAVEDATA00 at all
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text, "");

  make_dirs(dir / "SAVEDATA00");
  write_file(dir / "SAVEDATA00/SAVE0.DAT", save_image());
  write_file(dir / "SAVEDATA00/SAVE2.DAT", save_image(true));
  write_file(dir / "SAVEDATA00/SAVE1.DAT", Bytes(5, 0));
  std::tie(code, text) = run(check_saves_console, dir.path());
  EXPECT_EQ(code, 2);
  EXPECT_EQ(text, dir.path() + "/SAVEDATA00/SAVE1.DAT: no QVSD header (5 bytes)\n" +
                      dir.path() + "/SAVEDATA00/SAVE2.DAT: checksum mismatch\n");
}

}  // namespace
}  // namespace qvn
