#include "launcher/online_console.h"

#include "common/diagnostic.h"
#include "common/i18n.h"
#include "common/settings.h"
#include "net/online_check.h"
#include "net/report.h"

#include <cstdio>

namespace qvn {

int report_preview_console(const std::string& note, std::FILE* out, std::FILE* err) {
  const std::string dir = user_dir();
  // The identity as it stands (its secret is redacted); a missing one is not made here.
  return net::print_report_preview(note, dir + "/logs/last_run.log", net::read_identity(dir), out, err);
}

int connection_test_console(std::FILE* out) {
  Settings s;
  if (const Status loaded = load_settings(user_dir() + "/launcher.ini", s); !loaded)
    diag("%s", format_text(tr("%s: the settings start from the defaults"), loaded.why().shown().c_str()).c_str());
  apply_lobby_override(s);
  net::OnlineCheck c = net::run_online_check(trim(s.lobby), trim(s.name), s.upnp, net::kGamePort);
  return net::print_online_check(c, out);
}

}  // namespace qvn
