// A port tree with the stand-in start script, a dump and a user folder, for real game starts.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "launcher/run/game.h"
#include "launcher/run/tests/test_util.h"

namespace qvn::test {

class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    // Every variable a start or the stand-in script reads is put back after the test.
    for (const char* name :
         {"QVN_PORT_DIR", "QVN_SAVE_ROOT", "QVN_LANGUAGE", "QVN_USER_DIR", "QVN_LOBBY",
          "QVN_NP_NAME", "QVN_UPNP", "QVN_CHAT", "QVN_OWN_CAMERA", "QVN_CONFIRM", "QVN_RUMBLE",
          "QVN_FIXTURE_DUMP", "QVN_FIXTURE_BUILD", "QVN_FIXTURE_GATE", "QVN_FIXTURE_LINES",
          "QVN_FIXTURE_IGNORE_TERM", "QVN_FIXTURE_SIGNAL", "QVN_FIXTURE_EXIT"})
      saved_.push_back(std::make_unique<EnvGuard>(name, std::nullopt));
    port = t / "port";
    dump = t / "My Dump";
    user = t / "user";
    log = user + "/logs/last_run.log";
    for (const std::string& d : {port, dump, user, user + "/logs"}) mkdir(d.c_str(), 0755);
    install_start_script(port);
    write_text(dump + "/EBOOT.BIN", "\x7f" "ELF");
    setenv("QVN_PORT_DIR", port.c_str(), 1);
    settings.dump = dump;
  }

  ~RunTest() override {
    // Never leave a stand-in running, whatever the test did.
    if (game.pid > 0) {
      kill(-game.pid, SIGKILL);
      wait_until([&] {
        launcher::poll_game(game, log);
        return game.pid == 0;
      });
    }
  }

  // Polls like the frame loop until the game has been reaped.
  bool run_to_end(int timeout_ms = 10000) {
    return wait_until(
        [&] {
          launcher::poll_game(game, log);
          return game.pid == 0;
        },
        timeout_ms);
  }

  TempFolder t;
  std::string port, dump, user, log;
  Settings settings;
  launcher::Game game;

 private:
  std::vector<std::unique_ptr<EnvGuard>> saved_;
};

}  // namespace qvn::test
