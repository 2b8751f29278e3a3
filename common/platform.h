// The values that differ between the macOS and the Linux build, side by side.
// The rest of the code reads them from kPlatform and stays the same on both systems.
#pragma once

#include <string_view>

namespace qvn::platform {

struct Values {
  std::string_view opener;            // program that opens folders, files and addresses
  std::string_view user_dir_suffix;   // appended to HOME when neither QVN_USER_DIR nor XDG_DATA_HOME apply
  bool offers_report_and_update;      // side-bar entries "Report a Bug" and "Update"
  std::string_view start_script;      // the port's start script
  std::string_view script_prefix;     // how the start script announces its build steps
  std::string_view machine_word;      // "...for this Mac..." / "...for this PC..."
  std::string_view port_tree_rel;     // port source tree, relative to the launcher's folder
  std::string_view gpu_renderer_label;
};

inline constexpr Values kMac{
    "open",
    "/Library/Application Support/Vantorell",
    false,
    "play-mac.sh",
    "play-mac:",
    "Mac",
    "/../Resources/linux-port",
    "SDL GPU (Metal)",
};

inline constexpr Values kLinux{
    "xdg-open",
    "/.local/share/Vantorell",
    true,
    "play-linux.sh",
    "play-linux:",
    "PC",
    "/../share/vantorell/linux-port",
    "SDL GPU (Vulkan)",
};

#if defined(__APPLE__)
inline constexpr const Values& kPlatform = kMac;
#else
inline constexpr const Values& kPlatform = kLinux;
#endif

// The version is the build's (QVN_VERSION when configuring, the CMake project's by default), so
// that --version, the update check and the packages all say the same; the build label at the
// foot of the side bar names it ("v1.2-linux"). Both live in version.cpp alone.
extern const std::string_view kVersion;
extern const std::string_view kBuildLabel;
inline constexpr std::string_view kAppName = "VantorellPC Launcher";

}  // namespace qvn::platform
