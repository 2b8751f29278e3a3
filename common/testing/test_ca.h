// A throw-away certificate authority for the TLS tests, made with the openssl tool in a folder
// the caller owns: ca.pem, and server certificates (EC P-256, two days) it signs.
#pragma once

#include <string>

namespace qvn::test {

struct TestCa {
  std::string dir;
  std::string ca_pem;  // the authority's certificate, for SSL_CERT_FILE
  bool ok = false;     // the authority was made; openssl's words are in dir/openssl-ca.log

  explicit TestCa(const std::string& dir);
  // Makes NAME.pem and NAME.key for the DNS name `dns` (and 127.0.0.1 as an IP name when
  // `with_ip`); true on success.
  bool issue(const std::string& name, const std::string& dns, bool with_ip = true);
  std::string cert(const std::string& name) const { return dir + "/" + name + ".pem"; }
  std::string key(const std::string& name) const { return dir + "/" + name + ".key"; }
};

}  // namespace qvn::test
