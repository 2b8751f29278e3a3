#include "launcher/online_console.h"

#include "common/settings.h"
#include "net/online_check.h"

namespace qvn {

int connection_test_console(std::FILE* out) {
  Settings s;
  load_settings(user_dir() + "/launcher.ini", s);
  net::OnlineCheck c = net::run_online_check(trim(s.lobby), trim(s.name), s.upnp, net::kGamePort);
  return net::print_online_check(c, out);
}

}  // namespace qvn
