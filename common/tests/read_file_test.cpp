/*
 * Tests the small-file reader and the lower-level opener on real files made in a per-test
 * temporary folder. The cases are whole reads of regular and empty files, a missing file told
 * apart from other failures, and FIFOs, folders and links to a device refused without blocking.
 * They also cover a byte cap, a link refused when asked not to follow it, and the system's own
 * reason for a permission failure. Error texts are compared whole, as the path, a colon and the
 * reason.
 */
#include "common/read_file.h"
#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A fresh folder for one test; `path` as a plain member for short expressions below.
struct Dir {
  qvn::test::TempFolder folder{"files"};
  // This binds to the folder member declared just above, so it stays valid for the life of the
  // Dir; the folder must be declared first for the binding to find it built.
  const std::string& path = folder.path();
};

void write(const std::string& path, const std::string& text) {
  // The temporary stream closes, and so flushes, at the end of the statement, before any read of
  // the file.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ReadSmallFile, ReadsARegularFileWhole) {
  Dir d;
  write(d.path + "/a.ini", "width = 1280\n");
  const auto r = qvn::read_small_file(d.path + "/a.ini");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "width = 1280\n");
  // The comma operator writes the empty file first and then reads it: an empty file is a
  // successful read with empty text.
  const auto empty = (write(d.path + "/e", ""), qvn::read_small_file(d.path + "/e"));
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.text, "");
}

TEST(ReadSmallFile, MissingIsToldApart) {
  Dir d;
  const auto r = qvn::read_small_file(d.path + "/none.ini");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.missing);
  EXPECT_EQ(r.error.english(), d.path + "/none.ini: No such file or directory");
}

// Whatever stands in a file's place, the read returns at once with a reason, holding nothing.
TEST(ReadSmallFile, RefusesWhatIsNotARegularFile) {
  Dir d;
  ASSERT_EQ(::mkfifo((d.path + "/fifo").c_str(), 0600), 0);  // no writer: an open would block
  ASSERT_EQ(::mkdir((d.path + "/folder").c_str(), 0700), 0);
  // Both links are judged by what they point to, a device and the FIFO, so each gives the same
  // reason as the FIFO itself, not the folder's.
  ASSERT_EQ(::symlink("/dev/zero", (d.path + "/zero").c_str()), 0);
  ASSERT_EQ(::symlink("fifo", (d.path + "/to_fifo").c_str()), 0);
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {{"fifo", "not a regular file"},
               {"folder", "is a folder"},
               {"zero", "not a regular file"},
               {"to_fifo", "not a regular file"}};
  for (const Case& c : cases) {
    const auto r = qvn::read_small_file(d.path + "/" + c.name);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_FALSE(r.missing) << c.name;
    EXPECT_EQ(r.error.english(), d.path + "/" + c.name + ": " + c.reason);
  }
}

TEST(ReadSmallFile, CapsTheSize) {
  Dir d;
  const std::string path = d.path + "/big";
  write(path, std::string(100, 'x'));
  // The cap is inclusive: a 100-byte file passes with a cap of 100 and fails with 99, and the
  // message names the cap.
  EXPECT_TRUE(qvn::read_small_file(path, 100).ok);
  const auto r = qvn::read_small_file(path, 99);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.english(), path + ": larger than 99 bytes");
  // A sparse file claiming a terabyte costs nothing to refuse.
  ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 40), 0);
  EXPECT_FALSE(qvn::read_small_file(path).ok);
}

TEST(ReadFile, NoFollowRefusesALink) {
  Dir d;
  write(d.path + "/real", "abc");
  ASSERT_EQ(::symlink("real", (d.path + "/link").c_str()), 0);
  EXPECT_TRUE(qvn::ReadFile(d.path + "/link").is_open());
  const qvn::ReadFile nofollow(d.path + "/link", true);
  EXPECT_FALSE(nofollow.is_open());
  // The no-follow opener keeps the system's errno, here the one open gives for a link in the last
  // part of the path.
  EXPECT_EQ(nofollow.open_errno(), ELOOP);
}

// Permissions apply to users other than root: as root, the check runs as user 65534.
TEST(ReadFile, UnreadableGivesTheSystemsReason) {
  Dir d;
  ::chmod(d.path.c_str(), 0755);
  write(d.path + "/secret", "x");
  ::chmod((d.path + "/secret").c_str(), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // In the child, root drops to user 65534 and exits with 2 if it cannot; otherwise the exit
    // status is the whole result, 0 only when both the opener and the reader fail with the
    // system's permission reason.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const qvn::ReadFile f(d.path + "/secret");
    const auto r = qvn::read_small_file(d.path + "/secret");
    ::_exit(!f.is_open() && f.error().english() == "Permission denied" && !r.ok && !r.missing &&
                    r.error.english() == d.path + "/secret: Permission denied"
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The parent checks the child's exit code, since failures inside a forked child cannot reach the
  // test's own expectations.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
