// Fuzz target: identity.ini as found in the user folder. Any file is either read into a usable
// account (an odd number and 64 lower-case hex digits) or refused with a reason and left
// exactly as it was.
#include "net/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string& folder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/qvn-identity-fuzz-XXXXXX";
    if (!::mkdtemp(base.data())) std::abort();
    return base;
  }();
  return dir;
}

std::string read_back(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = folder() + "/identity.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const qvn::net::Identity id = qvn::net::load_identity(folder());
  if (id.ok) {
    if (!id.error.empty() || id.account_id % 2 == 0 || id.secret.size() != 64) std::abort();
    for (char c : id.secret)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
  } else {
    if (id.error.empty() || id.account_id != 0 || !id.secret.empty()) std::abort();
    if (id.error.english().find('\n') != std::string::npos) std::abort();
  }
  if (read_back(path) != text) std::abort();
  return 0;
}
