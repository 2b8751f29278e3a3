// The tests' own HTTP and HTTPS server on 127.0.0.1 (test_server.py), and a test CA for it.
#pragma once

#include <string>

namespace qvn::test {

// A folder holding ca.pem (the test CA of common/testing, made once per test process) and
// the server's srv.pem and srv.key for "localhost" and 127.0.0.1 signed by it. Empty when the
// openssl tool failed.
const std::string& test_ca_dir();

// One release of a release list in the release host's JSON shape, with `assets` the inner
// text of its asset array (from asset_json, joined by commas). `body` is JSON-escaped already.
std::string release_json(const std::string& tag, const std::string& assets, bool draft = false, bool pre = false,
                         const std::string& body = "Notes of this release");
// One asset; `digest` is left out when empty.
std::string asset_json(const std::string& name, const std::string& url, long long size, const std::string& digest);

class TestServer {
 public:
  // Serves the files of `root` over http, or https with the test CA's server certificate.
  TestServer(const std::string& root, bool tls);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (https:// for a TLS server).
  std::string url(const std::string& path) const;
  // The request lines and headers seen so far.
  std::string requests() const;

 private:
  std::string root_;
  bool tls_;
  int pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace qvn::test
