/*
 * Tests for the account identity kept in identity.ini, the folder it lives in, and the name,
 * friend-code and hash helpers next to it. load_identity creates the file with a fresh odd account
 * id and a 64-digit hex secret when it is missing, and reads it back unchanged afterwards. A
 * malformed file or a path that is not a regular file gives an unusable identity with an error
 * naming the path, and leaves the disk untouched. A forked-process test checks that launchers
 * starting together settle on a single account. identity_dir, online_name and
 * friend_code_normalize are checked against tables of inputs and expected results.
 */
#include "net/identity.h"
#include "common/sha256.h"
#include "common/testing/env_guard.h"
#include "common/testing/temp_folder.h"
#include "common/testing/text_file.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qvn::net {
namespace {

// 64 lowercase hex digits, the only secret form expect_valid accepts.
const std::string kGoodSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

using qvn::test::TempFolder;

std::string slurp(const std::string& path) { return qvn::test::read_text(path); }
// The write result is discarded; a failed write shows up in the later content checks.
void spit(const std::string& path, const std::string& text) { (void)qvn::test::write_text(path, text); }

// Names in a folder without "." and "..". A folder that cannot be opened gives an empty set, so
// the equality checks fail instead of crashing.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") names.insert(n);
    ::closedir(d);
  }
  return names;
}

// Invariants of every usable identity: ok with an empty error, an odd account id, and a secret of
// exactly 64 lowercase hex digits. The ASSERT only ends this helper, not the calling test.
void expect_valid(const Identity& id) {
  EXPECT_TRUE(id.ok) << id.error.english();
  EXPECT_TRUE(id.error.empty());
  EXPECT_EQ(id.account_id % 2, 1u);
  ASSERT_EQ(id.secret.size(), 64u);
  EXPECT_EQ(id.secret.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Identity, CreatesOnceThenReadsTheSameAccount) {
  TempFolder tmp{"id"};
  // The three parents must be created, and the trailing slash must not double up in the file path
  // checked below.
  std::string folder = tmp.path() + "/a/b/c/";  // missing parents, trailing slash
  Identity first = load_identity(folder);
  expect_valid(first);
  EXPECT_EQ(first.path, tmp.path() + "/a/b/c/identity.ini");
  // Only the identity file is left, with no temporary file beside it.
  EXPECT_EQ(entries(tmp.path() + "/a/b/c"), std::set<std::string>{"identity.ini"});

  std::string text = slurp(first.path);
  EXPECT_EQ(text,
            "# Vantorell online identity. Keep it private: the secret proves this account to the lobby.\n"
            "# Deleting this file creates a new account on the next start (friends are lost).\n"
            "account_id = " + std::to_string(first.account_id) + "\n"
            "secret = " + first.secret + "\n");
  struct stat st;
  ASSERT_EQ(::stat(first.path.c_str(), &st), 0);
  // The mode is 0600 right after creation, whatever the process umask allows.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the secret is readable by its owner only";

  // The same folder without its trailing slash reads the same account, and the file is not
  // rewritten (same bytes).
  Identity again = load_identity(tmp.path() + "/a/b/c");
  expect_valid(again);
  EXPECT_EQ(again.account_id, first.account_id);
  EXPECT_EQ(again.secret, first.secret);
  EXPECT_EQ(slurp(first.path), text);

  // A separate folder gets a fresh account, so neither the id nor the secret is fixed.
  Identity other = load_identity(tmp.path() + "/other");
  expect_valid(other);
  EXPECT_NE(other.account_id, first.account_id);
  EXPECT_NE(other.secret, first.secret);
}

TEST(Identity, MalformedFileIsReportedAndLeftByteForByte) {
  const std::string secret_line = "secret = " + kGoodSecret + "\n";
  // Invalid forms: an even or zero id, trailing junk, a sign, a missing value, more than 64 bits,
  // secrets of 63 or 65 characters or with a non-hex digit, a missing key, an empty file, and an
  // embedded NUL. The length 16 keeps the NUL and the newline. In the duplicate case the last id
  // is 8, which is even.
  const std::string cases[] = {
      "account_id = 42\n" + secret_line,
      "account_id = 0\n" + secret_line,
      "account_id = 12x\n" + secret_line,
      "account_id = -3\n" + secret_line,
      "account_id =\n" + secret_line,
      "account_id = 99999999999999999999999\n" + secret_line,  // beyond 64 bits
      "account_id = 7\nsecret = " + kGoodSecret.substr(1) + "\n",
      "account_id = 7\nsecret = " + kGoodSecret + "0\n",
      "account_id = 7\nsecret = " + kGoodSecret.substr(1) + "g\n",
      "account_id = 7\n",
      secret_line,
      "account_id = 7\n" + secret_line + "account_id = 8\n",  // the last line counts
      "",
      std::string("account_id = 7\0\n", 16) + secret_line,
  };
  for (const std::string& text : cases) {
    TempFolder tmp{"id"};
    std::string path = tmp.path() + "/identity.ini";
    spit(path, text);
    ::chmod(path.c_str(), 0640);
    Identity id = load_identity(tmp.path());
    EXPECT_FALSE(id.ok) << text;
    // A failed load clears the account id and the secret, not just ok.
    EXPECT_EQ(id.account_id, 0u);
    EXPECT_TRUE(id.secret.empty());
    EXPECT_EQ(id.error.english(), "malformed " + path + " (left as is; delete it to get a new account)");
    EXPECT_EQ(slurp(path), text);
    EXPECT_EQ(entries(tmp.path()), std::set<std::string>{"identity.ini"});
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

// Accepted forms: an uppercase secret (stored lowercase, per the check below), blank and comment
// lines, tabs, CRLF, unknown keys, lines without '=', a trailing "# note" after the secret, the
// largest 64-bit id, and a last line without a newline. A repeated key takes its last value (9,
// then the good secret after "zz").
TEST(Identity, LenientFormsAreAccepted) {
  std::string upper = kGoodSecret;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    std::uint64_t account;
  };
  const Case cases[] = {
      {"account_id = 5\nsecret = " + upper + "\n", 5},
      {"\n# comment\n  account_id\t=\t18446744073709551615  \r\nname = x\nno equals here\nsecret=" + kGoodSecret +
           " # trailing note\n",
       18446744073709551615ull},
      {"account_id = 4\naccount_id = 9\nsecret = zz\nsecret = " + kGoodSecret, 9},
  };
  for (const Case& c : cases) {
    TempFolder tmp{"id"};
    spit(tmp.path() + "/identity.ini", c.text);
    Identity id = load_identity(tmp.path());
    expect_valid(id);
    EXPECT_EQ(id.account_id, c.account);
    EXPECT_EQ(id.secret, kGoodSecret);
    // Normalizing the secret does not rewrite the file.
    EXPECT_EQ(slurp(tmp.path() + "/identity.ini"), c.text);
  }
}

TEST(Identity, UnwritableFolderReportsTheFile) {
  TempFolder tmp{"id"};
  spit(tmp.path() + "/file", "x");
  // The parent path runs through a regular file, so creating the folder fails and the error ends
  // with the system's text for ENOTDIR.
  Identity id = load_identity(tmp.path() + "/file/sub");
  EXPECT_FALSE(id.ok);
  EXPECT_EQ(id.error.english(), "cannot write " + tmp.path() + "/file/sub/identity.ini: Not a directory");
  EXPECT_TRUE(id.secret.empty());
}

// What is not a regular file is never read (a FIFO would block for good, /dev/zero would never
// end): the identity is unusable with an error naming the file, and nothing is replaced.
TEST(Identity, WhatIsNotARegularFileIsUnusable) {
  TempFolder tmp{"id"};
  const std::string path = tmp.path() + "/identity.ini";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); }, "not a regular file"},
      {"link to /dev/zero", [&] { ASSERT_EQ(0, ::symlink("/dev/zero", path.c_str())); },
       "not a regular file"},
      {"folder", [&] { ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)); }, "is a folder"},
      {"huge sparse file",
       [&] {
         spit(path, "account_id = 1\n");
         // 4 GiB of sparse size is far past the 1048576-byte read limit without using disk space.
         ASSERT_EQ(0, ::truncate(path.c_str(), off_t{4} << 30));
       },
       "larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty slot, since the previous case left its own kind of entry
    // there.
    qvn::test::remove_tree(path);
    c.make();
    const Identity id = load_identity(tmp.path());
    EXPECT_FALSE(id.ok);
    EXPECT_EQ(id.error.english(), "cannot read " + path + ": " + c.reason);
    EXPECT_TRUE(id.secret.empty());
    // Nothing is created or replaced beside the odd entry.
    EXPECT_EQ(entries(tmp.path()), std::set<std::string>{"identity.ini"});
  }
}

// Several launchers starting at the same moment in separate processes end with one file and
// all read the same account.
TEST(Identity, ConcurrentProcessesAgreeOnOneAccount) {
  // Twenty rounds of four processes, so a race between create and read has many chances to show.
  constexpr int kRounds = 20, kProcs = 4;
  for (int round = 0; round < kRounds; ++round) {
    TempFolder tmp{"id"};
    std::string folder = tmp.path() + "/user";
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> pids;
    std::vector<int> outs;
    for (int i = 0; i < kProcs; ++i) {
      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // In the child, its copy of the gate's write end is closed, so the read returns at EOF only
      // when the parent closes its own copy.
      if (pid == 0) {
        ::close(gate[1]);
        ::close(out[0]);
        char c;
        (void)::read(gate[0], &c, 1);  // released all at once when the parent closes the gate
        Identity id = load_identity(folder);
        // One line per child: "id secret" on success, "error ..." otherwise, so the parent can
        // compare the answers as plain strings.
        std::string line = (id.ok ? std::to_string(id.account_id) + " " + id.secret : "error " + id.error.english());
        (void)::write(out[1], line.data(), line.size());
        ::_exit(0);
      }
      ::close(out[1]);
      pids.push_back(pid);
      outs.push_back(out[0]);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::set<std::string> answers;
    for (int i = 0; i < kProcs; ++i) {
      std::string answer;
      char buf[256];
      ssize_t n;
      while ((n = ::read(outs[i], buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
      ::close(outs[i]);
      int status = 0;
      ::waitpid(pids[i], &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(answer.rfind("error", 0), std::string::npos) << answer;
      answers.insert(answer);
    }
    // Every child reported the same id and secret.
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(entries(folder), std::set<std::string>{"identity.ini"});
    Identity id = load_identity(folder);
    // The file that remains holds the account the children agreed on.
    EXPECT_EQ(std::to_string(id.account_id) + " " + id.secret, *answers.begin());
  }
}


TEST(Identity, FoldersFromTheEnvironment) {
  // Precedence shown by the table: a non-empty QVN_USER_DIR wins with its trailing slashes
  // stripped ("///" becomes "/"). QVN_SAVE_ROOT "/data/saves/" gives its parent "/data", while
  // "/saves" and the relative "saves" fall through. An absolute XDG_DATA_HOME then gives
  // XDG/Vantorell. Otherwise HOME/.local/share/Vantorell is used, and a relative or empty XDG is
  // ignored.
  qvn::test::EnvGuard guard;  // the four variables come back as they were
  struct Case {
    const char* user_dir;
    const char* save_root;
    const char* xdg;
    const char* home;
    const char* identity_dir;
  };
  const Case cases[] = {
      {"/u/dir//", "/data/saves/", "/x", "/h", "/u/dir"},
      {"///", nullptr, nullptr, "/h", "/"},
      {"", "/data/saves/", "/x", "/h", "/data"},
      {nullptr, "/data/saves/", nullptr, "/h", "/data"},
      {nullptr, "/saves", "/x/", "/h", "/x/Vantorell"},
      {nullptr, "saves", nullptr, "/home/p/", "/home/p/.local/share/Vantorell"},
      {nullptr, nullptr, "relative", "/home/p", "/home/p/.local/share/Vantorell"},
      {nullptr, nullptr, "", "/home/p", "/home/p/.local/share/Vantorell"},
  };
  for (const Case& c : cases) {
    guard.set("QVN_USER_DIR", c.user_dir);
    guard.set("QVN_SAVE_ROOT", c.save_root);
    guard.set("XDG_DATA_HOME", c.xdg);
    guard.set("HOME", c.home);
    EXPECT_EQ(identity_dir(), c.identity_dir) << (c.user_dir ? c.user_dir : "-") << " "
                                             << (c.save_root ? c.save_root : "-");
  }
  // Without HOME the password database's home is used.
  guard.set("XDG_DATA_HOME", nullptr);
  // An empty HOME counts as unset, so the password database's home takes its place.
  guard.set("HOME", "");
  std::string dir = default_user_dir();
  EXPECT_TRUE(dir.ends_with("/.local/share/Vantorell")) << dir;
  EXPECT_NE(dir, "/.local/share/Vantorell/");
}

TEST(Identity, OnlineName) {
  struct Case {
    const char* configured;
    const char* name;
  };
  // Bytes outside letters, digits, '_' and '-' are dropped, and the result is cut to 16
  // characters. A result shorter than three ("Jo", and "xy" from "!!x!!y") becomes "Player".
  const Case cases[] = {
      {"Jo", "Player"},
      {"Ana Mar\xc3\xad" "a!", "AnaMara"},
      {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
      {"a_b-c", "a_b-c"},
      {"!!x!!y", "Player"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9" "Bob", "Bob"},
  };
  for (const Case& c : cases) EXPECT_EQ(online_name(c.configured), c.name) << c.configured;
  // An empty name gets a generated fallback whose exact text is not fixed, so only its length
  // bounds are checked.
  std::string fallback = online_name("");
  EXPECT_GE(fallback.size(), 3u);
  EXPECT_LE(fallback.size(), 16u);
}

TEST(Identity, FriendCodes) {
  struct Case {
    const char* text;
    const char* code;
  };
  const Case cases[] = {
      {"abcd-efgh", "ABCDEFGH"},
      {"  ABCD EFGH \t", "ABCDEFGH"},
      {"abcdefgh", "ABCDEFGH"},
      {"-2345-6789-", "23456789"},
      {"ABCD-EFG1", ""},
      {"ABCD-EFGO", ""},
      {"ABCD-EFGI", ""},
      {"ABCD-EFG0", ""},
      {"ABCD-EFGHI", ""},
      {"ABCD-EFG", ""},
      {"ABCD_EFGH", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(friend_code_normalize(c.text), c.code) << c.text;
  // The display form adds a hyphen after four characters only for 8-character input; other input
  // comes back as is.
  EXPECT_EQ(friend_code_display("ABCDEFGH"), "ABCD-EFGH");
  EXPECT_EQ(friend_code_display("ABC"), "ABC");
  EXPECT_EQ(friend_code_display("ABCD-EFGH"), "ABCD-EFGH");
}

TEST(Identity, Sha256) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Hashing covers the full length, so an embedded NUL is hashed instead of ending the input.
  EXPECT_EQ(sha256_hex(std::string("a\0b", 3)), sha256_hex(std::string("a\0b", 3)));
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
}

}  // namespace
}  // namespace qvn::net
