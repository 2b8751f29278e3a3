#include "net/tests/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qvn::net::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& tag) {
  std::string tmpl = (fs::temp_directory_path() / ("qvn-" + tag + "-XXXXXX")).string();
  if (char* p = mkdtemp(tmpl.data())) path_ = p;
}

TempDir::~TempDir() {
  if (path_.empty() || std::getenv("QVN_TEST_KEEP") != nullptr) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

namespace {

int spawn(const std::vector<std::string>& argv, const std::string& log,
          const std::map<std::string, std::string>& env, const std::string& err_log = "") {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    std::size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) vars.erase(k);
    else vars[k] = v;
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err_log.empty()) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else posix_spawn_file_actions_addopen(&fa, 2, err_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` within `limit`; its exit status, or -1 when it is still running.
int wait_bounded(int pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return 255;
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

Peer::Peer(const std::vector<std::string>& argv, const std::string& log,
           const std::map<std::string, std::string>& env)
    : pid_(spawn(argv, log, env)), log_(log) {}

Peer::~Peer() { stop(); }

Peer::Peer(Peer&& o) noexcept : pid_(o.pid_), log_(std::move(o.log_)) { o.pid_ = -1; }

Peer& Peer::operator=(Peer&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = o.pid_;
    log_ = std::move(o.log_);
    o.pid_ = -1;
  }
  return *this;
}

void Peer::stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  if (wait_bounded(pid_, 5s) < 0) {
    kill(-pid_, SIGKILL);
    wait_bounded(pid_, 5s);
  }
  pid_ = -1;
}

bool Peer::wait_line(const std::string& needle, std::string* line, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string text = slurp(log_);
    if (std::size_t at = text.find(needle); at != std::string::npos) {
      std::size_t start = text.rfind('\n', at);
      start = start == std::string::npos ? 0 : start + 1;
      std::size_t stop = text.find('\n', at);
      if (stop == std::string::npos) {
        // The line is still being written: wait for its end.
        if (std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        stop = text.size();
      }
      if (line != nullptr) *line = text.substr(start, stop - start);
      return true;
    }
    if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

int run_command(const std::vector<std::string>& argv, const std::string& log,
                std::chrono::milliseconds limit, const std::map<std::string, std::string>& env,
                const std::string& err_log) {
  int pid = spawn(argv, log, env, err_log);
  if (pid < 0) return -1;
  int rc = wait_bounded(pid, limit);
  if (rc < 0) {
    kill(-pid, SIGKILL);
    wait_bounded(pid, 5s);
  }
  return rc;
}

int free_port(bool udp) {
  int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

TestCa::TestCa(const std::string& d) : dir(d), ca_pem(d + "/ca.pem") {
  std::string log = dir + "/openssl-ca.log";
  ok = run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", dir + "/ca.key", "-out", ca_pem, "-subj", "/CN=Test CA",
                    "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                   log) == 0;
}

bool TestCa::issue(const std::string& name, const std::string& dns, bool with_ip) {
  if (!ok) return false;
  std::string log = dir + "/openssl-" + name + ".log";
  std::string ext = dir + "/" + name + ".ext";
  write_file(ext, "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                  "subjectAltName=DNS:" + dns + (with_ip ? ",IP:127.0.0.1" : "") + "\n");
  if (run_command({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                   "-keyout", key(name), "-out", dir + "/" + name + ".csr", "-subj", "/CN=" + dns},
                  log) != 0)
    return false;
  return run_command({"openssl", "x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", ca_pem,
                      "-CAkey", dir + "/ca.key", "-CAcreateserial", "-out", cert(name), "-days", "2",
                      "-extfile", ext},
                     log) == 0;
}

Lobby::Lobby(const std::string& log, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {"/usr/bin/python3", QVN_TEST_LOBBY};
  argv.insert(argv.end(), args.begin(), args.end());
  for (const std::string& a : args) tls = tls || a == "--tls";
  peer = Peer(argv, log, env);
  std::string line;
  if (peer.wait_line("LISTEN ", &line, 20s)) port = std::atoi(line.substr(7).c_str());
}

std::string Lobby::url(const std::string& path) const {
  return std::string(tls ? "wss" : "ws") + "://" + (tls ? "localhost" : "127.0.0.1") + ":" + std::to_string(port) + path;
}

int tcp_connect(int port, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;  // as the WebSocket client does: no Nagle delay between handshake records
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace qvn::net::test
