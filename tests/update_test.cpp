// The launcher's release check and self-update as whole processes, against the tests' own
// release server on 127.0.0.1.
#include "tests/process.h"
#include "update/tests/test_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

const std::string kSha = std::string(32, 'a') + std::string(32, '0');

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fresh_dir("releases");
    user = fresh_dir("user");
    server = std::make_unique<TestServer>(root, false);
    ASSERT_TRUE(server->running());
  }
  void serve(const std::string& list) { std::ofstream(root + "/releases.json") << list; }
  // --update-check with no display and a user folder that must stay empty.
  Result check(const std::string& path = "/files/releases.json") {
    return run({"--update-check"}, {{"QVN_UPDATE_API", server->url(path)}, {"QVN_USER_DIR", user}, {"DISPLAY", ""},
                                    {"WAYLAND_DISPLAY", ""}});
  }
  void expect_nothing_written() { EXPECT_TRUE(fs::is_empty(user)) << "the console check wrote into the user folder"; }
  std::string root, user;
  std::unique_ptr<TestServer> server;
};

TEST_F(UpdateCheck, Failed) {
  Result r = check("/status/429?message=API+rate+limit+exceeded");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "update check failed: HTTP 429 from 127.0.0.1 (rate limited? try again later)\n");
  serve(R"({"message":"Not Found"})");
  r = check();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "update check failed: unexpected answer from the update server: Not Found\n");
  expect_nothing_written();
}

TEST_F(UpdateCheck, UpToDate) {
  serve("[" + release_json("v1.2", asset_json("Vantorell-1.2-x86_64.AppImage", server->url("/files/a"), 9, "sha256:" + kSha)) +
        "," + release_json("v1.3-rc1", "", false, true) + "]");
  Result r = check();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "up to date (v1.2)\n");
  expect_nothing_written();
}

TEST_F(UpdateCheck, NewerWithoutALinuxBuild) {
  serve("[" + release_json("v1.3", asset_json("Vantorell-1.3-arm64.dmg", server->url("/files/a"), 9, ""), false, false,
                           "## Mac only\\n- faster") +
        "]");
  Result r = check();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "v1.3.0 is out, but has no Linux build newer than v1.2\n== v1.3 - Release v1.3 ==\n# Mac only\n- faster\n");
  expect_nothing_written();
}

TEST_F(UpdateCheck, Available) {
  serve("[" + release_json("v1.3", asset_json("Vantorell-1.3-x86_64.AppImage", server->url("/files/a"), 123456789,
                                              "sha256:" + kSha)) +
        "," + release_json("1.2.1", asset_json("Vantorell-1.2.1-x86_64.AppImage", server->url("/files/b"), 5, "")) + "]");
  Result r = check();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "update available: v1.3 (Vantorell-1.3-x86_64.AppImage, 123456789 B, sha256 " + kSha +
                       ")\n== v1.3 - Release v1.3 ==\nNotes of this release\n\n== 1.2.1 - Release 1.2.1 ==\nNotes of "
                       "this release\n");
  // The newer one lists no digest: "-".
  serve("[" + release_json("1.2.1", asset_json("Vantorell-1.2.1-x86_64.AppImage", server->url("/files/b"), 5, "")) + "]");
  r = check();
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "update available: 1.2.1 (Vantorell-1.2.1-x86_64.AppImage, 5 B, sha256 -)");
  expect_nothing_written();
}

}  // namespace
}  // namespace qvn::test
