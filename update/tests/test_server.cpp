#include "update/tests/test_server.h"

#include "common/testing/temp_folder.h"
#include "common/testing/test_ca.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qvn::test {

namespace {

// Prefers the fixed path when it is executable; otherwise posix_spawnp looks the bare name up in
// PATH.
std::string python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// The test CA and the server's certificate, in a folder removed when the test process ends.
struct CaDir {
  TempFolder folder{"update-ca"};
  TestCa ca{folder.path()};
  // Members are initialized in declaration order, so the folder exists before the CA writes into
  // it; the path stays empty when the CA or the issue fails.
  std::string path = ca.ok && ca.issue("srv", "localhost") ? folder.path() : std::string();
};

}  // namespace

const std::string& test_ca_dir() {
  // A function-local static: built on the first call only, and kept until the process ends.
  static const CaDir dir;
  return dir.path;
}

std::string release_json(const std::string& tag, const std::string& assets, bool draft, bool pre,
                         const std::string& body) {
  return R"({"url":"https://api.github.com/repos/vantorell/Vantorell-PC/releases/1","id":1,"node_id":"RE_x",)"
         R"("html_url":"https://github.com/vantorell/Vantorell-PC/releases/tag/)" + tag + R"(",)"
         R"("tag_name":")" + tag + R"(","target_commitish":"main","name":"Release )" + tag + R"(",)"
         R"("draft":)" + (draft ? "true" : "false") + R"(,"prerelease":)" + (pre ? "true" : "false") + R"(,)"
         R"("author":{"login":"vantorell","id":7},"created_at":"2026-11-01T10:00:00Z",)"
         R"("assets":[)" + assets + R"(],"body":")" + body + R"("})";
}

std::string asset_json(const std::string& name, const std::string& url, long long size, const std::string& digest) {
  // The size goes in as a bare JSON number; the digest field is only added when `digest` is
  // non-empty.
  return R"({"url":"https://api.github.com/repos/x/y/releases/assets/9","id":9,"name":")" + name +
         R"(","label":"","content_type":"application/octet-stream","state":"uploaded","size":)" + std::to_string(size) +
         (digest.empty() ? "" : R"(,"digest":")" + digest + "\"") + R"(,"download_count":3,"browser_download_url":")" +
         url + R"("})";
}

TestServer::TestServer(const std::string& root, bool tls) : root_(root), tls_(tls) {
  std::vector<std::string> args = {python(), QVN_TEST_SERVER_PY, root};
  if (tls) {
    // Without a CA no child is spawned: pid_ stays -1 and port_ stays 0, so running() is false.
    if (test_ca_dir().empty()) return;
    args.push_back(test_ca_dir() + "/srv.pem");
    args.push_back(test_ca_dir() + "/srv.key");
  }
  int in[2], out[2];
  // O_CLOEXEC keeps these pipe ends out of the child; the dup2 actions give it fresh descriptors 0
  // and 1 without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  // The write end stays open for the server's lifetime and is closed only in the destructor.
  stdin_fd_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  // "port N" within 20 s.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 200 ms so the deadline is rechecked; EOF or a read error stops the wait early.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, std::size_t(n));
  }
  ::close(out[0]);
  // For "port 8123\n" port_ becomes 8123; without a matching line port_ stays 0, and running()
  // reports failure.
  std::sscanf(line.c_str(), "port %d", &port_);
}

TestServer::~TestServer() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // Waiting after SIGTERM reaps the child, so it is not left as a zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

std::string TestServer::url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::string TestServer::requests() const {
  // A missing log opens as an empty stream, so the result is an empty string.
  std::ifstream f(root_ + "/requests.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace qvn::test
