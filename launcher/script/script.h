// The pad script: drives the launcher through a virtual gamepad and synthetic touches, waits,
// takes screenshots and quits, for unattended checks. Every step is logged to standard error.
#pragma once

#include <SDL3/SDL.h>

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qvn {

// What a step asks of the main loop on this frame.
struct ScriptRequests {
  std::string shot;   // screenshot path, empty: none
  bool quit = false;
  bool stop_game = false;
  bool log_line = false;
};

class Script {
 public:
  Script() = default;
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // Splits `text` into steps and attaches the virtual pad; prints the load line.
  void load(const char* text);
  bool active() const { return !steps_.empty(); }
  // An "idle" step is on at `now` (SDL nanoseconds): the script asks for no frames and is not
  // stepped until it ends, so the launcher draws only what needs drawing meanwhile.
  // With a button, the step lasts until the timer has pressed it.
  bool idling(Uint64 now) const {
    return idle_until_ && !idle_pressed_.load() && (idle_button_ >= 0 || now < idle_until_);
  }
  // Nanoseconds left until the idle step's time is up; 0 when none is on or the time is up.
  Uint64 idle_left(Uint64 now) const { return idling(now) && now < idle_until_ ? idle_until_ - now : 0; }
  size_t size() const { return steps_.size(); }
  // A "waitgame", "waitnogame", "waitjobs" or "waitupdate" step is on: its bound counts frames
  // drawn at the display's rate.
  bool waiting_on_condition() const { return wait_for_ != WaitFor::kNone; }
  // What a "waitgame" or "waitnogame" step sees of the game: none, on its way (PLAY's check or
  // the start not handed back yet), or running. "waitnogame" waits for kNone, so a PLAY pressed
  // just before it is waited for rather than passed as no game.
  enum class GameSeen { kNone, kOnItsWay, kRunning };
  // Runs what is due on frame `frame`.
  ScriptRequests step(int frame, GameSeen game, SDL_Window* window, bool job_running = false);

  // Step words split at ":"; numbers read from their start, 0 when not a number.
  static std::vector<std::string> split_step(const std::string& word);
  static double number(const std::vector<std::string>& parts, size_t i);

 private:
  using Action = std::function<void()>;
  void defer(int frame, Action a);
  void button(int b, bool down);
  void stick(int axis_x, double x, double y);
  void attach_test_pad(Uint16 vendor, Uint16 product);
  // The raw pad: a joystick of no gamepad kind, for the gamepad setup wizard.
  void attach_raw_pad();
  void detach_raw_pad();
  void raw_axis(int axis, Sint16 value);

  // One step being run: what its function reads, and the requests it may fill in.
  struct Call {
    int frame;
    const std::string& word;
    const std::vector<std::string>& parts;
    SDL_Window* window;
    ScriptRequests& req;
  };
  friend struct ScriptSteps;  // each step kind's function (script.cpp)
  // What a "wait..." step waits for.
  enum class WaitFor { kNone, kGame, kNoGame, kJobs };

  // The parts of a step before its own word: an idle step that ended, the deferred actions due,
  // a wait that still holds (true: nothing else runs on this frame).
  void end_idle(int frame);
  void run_due(int frame);
  bool still_waiting(int frame, GameSeen game, bool job_running);

  std::vector<std::string> steps_;
  size_t next_ = 0;
  int due_ = 0;
  std::vector<std::pair<int, Action>> pending_;  // sorted by frame, stable
  WaitFor wait_for_ = WaitFor::kNone;
  std::deque<std::string> typed_;                // texts of pushed text events (SDL keeps the pointer)
  int wait_until_ = 0;
  // "idle:MS[:BUTTON]": its end, and the press a timer thread makes when it ends.
  Uint64 idle_until_ = 0;
  int idle_button_ = -1;
  std::atomic<bool> idle_pressed_{false};
  SDL_TimerID idle_timer_ = 0;
  static Uint64 press_after_idle(void* self, SDL_TimerID, Uint64);
  SDL_JoystickID pad_id_ = 0;
  SDL_Joystick* pad_ = nullptr;
  SDL_JoystickID raw_id_ = 0;
  SDL_Joystick* raw_ = nullptr;
};

// Pushes a synthetic touch event (touch device 1, finger 1) for the window; x, y from 0 to 1.
void push_finger(SDL_Window* window, SDL_EventType type, float x, float y);

// Reads the back buffer of the current frame and saves it as a PNG; prints the result line.
void take_screenshot(SDL_Window* window, const std::string& path);

}  // namespace qvn
