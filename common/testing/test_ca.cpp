/*
 * Drives the openssl command line: the constructor makes a self-signed P-256 authority, and each
 * issue call makes a key, a signing request and a certificate the authority signs, each step
 * writing its output to a log file in dir.
 */
#include "common/testing/test_ca.h"

#include "common/testing/spawn.h"
#include "common/testing/text_file.h"

namespace qvn::test {

TestCa::TestCa(const std::string& d) : dir(d), ca_pem(d + "/ca.pem") {
  ok = run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", dir + "/ca.key", "-out", ca_pem, "-subj", "/CN=Test CA", "-days", "2", "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                   {dir + "/openssl-ca.log", ""}) == 0;
}

bool TestCa::issue(const std::string& name, const std::string& dns, bool with_ip) {
  // Without the authority nothing can be signed, so issue fails at once.
  if (!ok) return false;
  const SpawnFiles log{dir + "/openssl-" + name + ".log", ""};
  const std::string ext = dir + "/" + name + ".ext";
  // For example, dns "localhost" with with_ip gives subjectAltName=DNS:localhost,IP:127.0.0.1.
  if (!write_text(ext, "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                       "subjectAltName=DNS:" + dns + (with_ip ? ",IP:127.0.0.1" : "") + "\n"))
    return false;
  if (run_command({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                   key(name), "-out", dir + "/" + name + ".csr", "-subj", "/CN=" + dns},
                  log) != 0)
    return false;
  // The signing gets a log of its own: each run replaces its log file.
  const SpawnFiles sign{dir + "/openssl-" + name + "-sign.log", ""};
  // -CAcreateserial creates the authority's serial file when it is missing, so the first signing
  // needs no serial file made beforehand.
  return run_command({"openssl", "x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", ca_pem, "-CAkey",
                      dir + "/ca.key", "-CAcreateserial", "-out", cert(name), "-days", "2", "-extfile", ext},
                     sign) == 0;
}

}  // namespace qvn::test
