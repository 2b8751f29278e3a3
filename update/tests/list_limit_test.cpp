// The release list is read into memory up to 16 MiB and not a byte more, whether the server
// announces its length or only ends the stream.
#include "update/release.h"
#include "update/tests/test_server.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace qvn::update {
namespace {

TEST(ReleaseListLimit, SixteenMebibytesAndNotOneByteMore) {
  const std::string root = test::fresh_dir("list-limit");
  test::TestServer server(root, false);
  ASSERT_TRUE(server.running());
  constexpr std::size_t kLimit = 16u << 20;
  // An empty list padded with blanks to the size wanted.
  const auto write_list = [&](const std::string& name, std::size_t size) {
    std::ofstream out(root + "/" + name, std::ios::binary);
    out << '[' << std::string(size - 2, ' ') << ']';
  };
  write_list("at_limit.json", kLimit);
  write_list("over_limit.json", kLimit + 1);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/files/at_limit.json", ""},
      {"/toend/at_limit.json", ""},
      {"/files/over_limit.json", "response too large"},
      {"/toend/over_limit.json", "response too large"},
  };
  for (const auto& c : cases) {
    ::setenv("QVN_UPDATE_API", server.url(c.path).c_str(), 1);
    const ReleaseCheck r = check("1.2", nullptr);
    EXPECT_EQ(r.ok, c.error.empty()) << c.path;
    EXPECT_EQ(r.error.english(), c.error) << c.path;
  }
  ::unsetenv("QVN_UPDATE_API");
}

}  // namespace
}  // namespace qvn::update
