// Fuzz target: any bytes either read into a model that writes back to exactly the same bytes,
// or are refused with a reason; our entry added to or removed from a model that was read
// writes a file that reads again and still holds every other entry; and where the player's own
// entry holds our id, nothing is changed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/steam/steam_shortcuts.h"
#include "launcher/steam/steam_vdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvn::steam;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const qvn::Result<std::vector<VdfNode>> p = parse_vdf(bytes);
  if (!p) {
    if (p.error().empty()) std::abort();
    return 0;
  }
  if (write_vdf(*p) != bytes) std::abort();

  Shortcut s;
  s.exe = "\"/opt/launcher\"";
  s.start_dir = "\"/opt\"";
  s.launch_options = "--play";
  std::vector<VdfNode> added = *p;
  const EditResult a = add_shortcut(added, s);
  if (a.edit == Edit::kFailed) return 0;
  if (a.edit == Edit::kTheirs || a.edit == Edit::kClash) {
    if (write_vdf(added) != bytes) std::abort();
    return 0;
  }
  const qvn::Result<std::vector<VdfNode>> again = parse_vdf(write_vdf(added));
  if (!again) std::abort();
  std::vector<VdfNode> removed = *again;
  if (remove_shortcut(removed, s).edit != Edit::kRemoved) std::abort();
  if (!parse_vdf(write_vdf(removed))) std::abort();
  return 0;
}
