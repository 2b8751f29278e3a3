/*
 * Turns the player's settings into the game's argument list and environment. build_start_command
 * finds eboot.bin in the dump and picks the port's source tree: the tree beside the launcher when
 * its start script is executable, else QVN_PORT_DIR or the configured folder. It then builds the
 * source-tree form of game_command from game_options, and a script that cannot be executed leaves
 * argv empty with an error. Separately, game_environment merges game_env's changes into an
 * inherited "NAME=VALUE" list and leaves the launcher's own environment untouched.
 */
#include "launcher/run/game_command.h"

#include <algorithm>
#include <string_view>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/find_ci.h"
#include "common/i18n.h"
#include "common/path.h"
#include "common/platform.h"

#ifndef QVN_CONFIGURED_PORT_DIR
// Without a folder given to the build, the fallback is empty: then, with QVN_PORT_DIR unset and no
// tree beside the launcher, build_start_command reports the start script as not found.
#define QVN_CONFIGURED_PORT_DIR ""
#endif

namespace qvn::launcher {

using platform::kPlatform;

std::string rcas_value(int sharpening) {
  // Example: sharpening 25 gives 2 * (1 - 0.25) = 1.5, written "1.50"; 100 gives "0.00".
  // game_options calls this only for 1 or more.
  float v = 2.0f * (1.0f - static_cast<float>(sharpening) / 100.0f);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return buf;
}

// Maps a render resolution name to the value given with --scale: 720p to 0.6667, 1440p to 1.3333,
// 2160p to 2, and "window" passes through as the word itself.
static const char* render_scale(const std::string& res) {
  if (res == "720p") return "0.6667";
  if (res == "1440p") return "1.3333";
  if (res == "2160p") return "2";
  if (res == "window") return "window";
  return nullptr;  // native, or anything the settings reader did not clamp
}

std::vector<std::string> game_options(const Settings& s) {
  // "--render" and "--window" always come first. Example: fullscreen, vsync, sharpening 25, 720p
  // and 1280x720 without uhd give --render --window --fullscreen --renderer <renderer> --vsync
  // --sharpen 1.50 --scale 0.6667 --size 1280x720.
  std::vector<std::string> o{"--render", "--window"};
  if (s.fullscreen) o.push_back("--fullscreen");
  if (s.uhd) o.push_back("--4k");
  o.push_back("--renderer");
  o.push_back(s.renderer);
  if (s.vsync) o.push_back("--vsync");
  // With uhd, --4k replaces both FSR and the render scale, so neither is passed even when chosen.
  if (s.fsr && !s.uhd) o.push_back("--fsr");
  if (s.sharpening >= 1) {
    o.push_back("--sharpen");
    o.push_back(rcas_value(s.sharpening));
  }
  // "native" and names render_scale does not know add no --scale at all.
  if (!s.uhd && s.render_res != "native") {
    if (const char* scale = render_scale(s.render_res)) {
      o.push_back("--scale");
      o.push_back(scale);
    }
  }
  o.push_back("--size");
  o.push_back(std::to_string(s.width) + "x" + std::to_string(s.height));
  return o;
}

std::vector<std::string> game_command(bool source_tree, const std::string& launcher_dir,
                                      const std::string& source_dir, const std::string& exe_path,
                                      const std::vector<std::string>& options) {
  std::vector<std::string> cmd;
  cmd.reserve(options.size() + 2);
  if (source_tree) {
    // The source-tree form hands the script the folder holding eboot.bin, not the file;
    // build_start_command always uses this form.
    cmd.push_back(source_dir + "/" + std::string(kPlatform.start_script));
    cmd.push_back(parent_folder(exe_path));
  } else {
    cmd.push_back(launcher_dir + "/qvn_run");
    cmd.push_back(exe_path);
  }
  cmd.insert(cmd.end(), options.begin(), options.end());
  return cmd;
}

std::string exe_dir() {
  char raw[1025];
  // readlink does not end the text with '\0', so one byte of raw is kept free for the one written
  // at raw[n]. A failed or empty read gives ".".
  ssize_t n = readlink("/proc/self/exe", raw, 1024);
  if (n <= 0) return ".";
  raw[n] = '\0';
  char resolved[PATH_MAX];
  // realpath resolves the remaining links; then everything from the last '/' is cut, e.g.
  // "/a/b/launcher" gives "/a/b".
  if (!realpath(raw, resolved)) return ".";
  std::string path = resolved;
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

std::string mac_source_dir(const std::string& launcher_dir, const std::string& fallback,
                           bool (*may_exec)(const std::string& path)) {
  std::string shipped = launcher_dir + std::string(kPlatform.port_tree_rel);
  // The shipped tree wins whenever its start script passes may_exec. Otherwise the fallback is
  // returned untested, even when empty, and build_start_command checks its script afterwards.
  if (may_exec(shipped + "/" + std::string(kPlatform.start_script))) return shipped;
  return fallback;
}

std::string port_fallback_dir() {
  const char* env = std::getenv("QVN_PORT_DIR");
  // A QVN_PORT_DIR that is set but empty counts as unset.
  if (env && *env) return env;
  return QVN_CONFIGURED_PORT_DIR;
}

bool may_execute(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::vector<EnvChange> game_env(const Settings& s, const std::string& user_dir,
                                bool user_dir_already_set) {
  std::vector<EnvChange> env;
  // Every variable is either set or listed for removal on each start. game_environment drops
  // inherited entries of the same names, so a value left in the launcher's environment never
  // reaches the game.
  auto put = [&env](const char* name, std::string value, bool remove) {
    env.push_back(remove ? EnvChange{name, "", true} : EnvChange{name, std::move(value), false});
  };
  put("QVN_SAVE_ROOT", s.saves, s.saves.empty());
  put("QVN_LANGUAGE", s.language, s.language.empty());
  // With no change listed for QVN_USER_DIR, game_environment keeps the inherited entry.
  if (!user_dir_already_set) put("QVN_USER_DIR", user_dir, user_dir.empty());
  std::string lobby = trim(s.lobby);
  put("QVN_LOBBY", lobby, lobby.empty());
  put("QVN_NP_NAME", s.name, s.name.empty());
  // Feature switches are set to "0" only when off and removed when on. QVN_CONFIRM is set to
  // "circle" when confirm is true and removed when it is false.
  put("QVN_UPNP", "0", s.upnp);
  put("QVN_CHAT", "0", s.chat);
  put("QVN_OWN_CAMERA", "0", s.own_camera);
  put("QVN_CONFIRM", "circle", !s.confirm);
  put("QVN_RUMBLE", "0", s.rumble);
  return env;
}

std::vector<std::string> game_environment(const Settings& s, const std::string& user_dir, const char* const* base) {
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  // "QVN_USER_DIR=" is 13 characters, so only an entry with at least one value character counts as
  // the launcher's own; a bare "QVN_USER_DIR=" is replaced like any other.
  bool own_user_dir = false;
  for (const char* const* e = base; e && *e; ++e)
    if (std::string_view entry = *e; name_of(entry) == "QVN_USER_DIR" && entry.size() > 13) own_user_dir = true;
  const std::vector<EnvChange> changes = game_env(s, user_dir, own_user_dir);
  std::vector<std::string> env;
  for (const char* const* e = base; e && *e; ++e) {
    const std::string_view name = name_of(*e);
    // Inherited entries keep their order, except those named by any change, which are dropped
    // whether that change sets or removes. The set ones are appended afterwards in game_env's
    // order, so each set variable appears exactly once.
    if (std::none_of(changes.begin(), changes.end(), [&](const EnvChange& c) { return c.name == name; }))
      env.emplace_back(*e);
  }
  for (const EnvChange& c : changes)
    if (!c.unset) env.push_back(c.name + "=" + c.value);
  return env;
}

StartCommand build_start_command(const Settings& s) {
  StartCommand out;
  // An empty result means the dump holds no eboot.bin; nothing else is looked for then.
  std::string exe = find_ci(s.dump, "eboot.bin");
  if (exe.empty()) {
    out.error = tr_text("eboot.bin not found in %s", s.dump);
    return out;
  }
  std::string here = exe_dir();
  std::string source = mac_source_dir(here, port_fallback_dir(), may_execute);
  if (source.empty()) {
    // Neither beside the launcher nor named by QVN_PORT_DIR: say where it was looked for, not a
    // path under the root folder.
    const std::string script(kPlatform.start_script), tree = here + std::string(kPlatform.port_tree_rel);
    // TRANSLATORS: the first %s is the start script's file name, the second a folder
    out.error = tr_text("%s not found (looked in %s; QVN_PORT_DIR names another folder)", script, tree);
    return out;
  }
  // argv[0] is the start script in `source`. It is checked here because a fallback tree was never
  // tested by mac_source_dir.
  out.argv = game_command(true, here, source, exe, game_options(s));
  if (!may_execute(out.argv[0])) {
    out.error = tr_text("%s not found (%s)", kPlatform.start_script, out.argv[0]);
    // Clearing argv keeps the rule that argv is empty whenever error is set.
    out.argv.clear();
  }
  return out;
}

}  // namespace qvn::launcher
