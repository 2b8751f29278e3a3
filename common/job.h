// Background jobs: one blocking call (a connection test, a release check, a download...) run on
// a worker thread while the frame loop keeps drawing and polls the job once a frame.
//
// The blocking work stays a plain function with no threads inside; a Job only runs it. The work
// gets the job's cancel flag and may return early once it is set. When it returns, the worker
// stores the result, marks the job done and pushes an SDL_EVENT_USER event with the code
// kJobDoneEventCode, so a frame loop waiting for events wakes at once (SDL_PushEvent may be
// called from any thread). Before SDL's events are set up or after SDL_Quit there is nothing to
// wake and nothing is pushed: a push then would make SDL's lazily made globals on the worker,
// racing the frame thread's SDL_Init (one of two copies lost), and the loop takes every finished
// result on its first pass anyway.
//
// Threads: start(), cancel(), view(), take(), wait() and the destructor are called from one
// thread (the frame loop's); only the worker runs the work. One run at a time: start() refuses
// while a run is on and otherwise first joins the finished thread of the previous run (which
// returns at once). Nothing here blocks except wait() and the destructor of a Job whose work is
// still out, which both wait for the work to return.
//
// Hand-back: a page's job is added to the launcher's JobRegistry with the function that folds a
// finished result into the page (its hand-back). The frame loop calls take_results() once a
// frame, on its own thread, whatever page is shown: each finished result is handed back there,
// once, in the order the jobs were added. Nothing else takes a registered job's result.
//
// Quit: JobRegistry::end_process is the one place that decides what a worker still out at the
// end means: the process ends there and then with the launcher's exit code (standard output and
// error flushed), without waiting for a worker that may be blocked in the network for many
// seconds. The shut-down does everything else it has to do (settings written, the last save
// record waited for with wait(), window closed) before it. A Job destroyed with its work still
// out (only ever outside the launcher's shut-down: a console mode, a test) asks the work to stop
// and waits for it.
#pragma once

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qvn {

// The `user.code` of the SDL_EVENT_USER event a worker pushes when its work has returned.
inline constexpr Sint32 kJobDoneEventCode = 0x4a6f62;

// What the registry asks of a job, whatever its result.
class JobBase {
 public:
  // A run is on.
  virtual bool running() const = 0;
  // A run is on, or its result has not been taken yet.
  virtual bool busy() const = 0;

 protected:
  ~JobBase() = default;
};

template <class Result>
class Job : public JobBase {
 public:
  using Work = std::function<Result(const std::atomic<bool>& cancel)>;

  // What the page shows, read under the job's mutex.
  struct View {
    bool running = false;          // the work has started and not returned
    bool done = false;             // the latest run has returned
    std::optional<Result> result;  // the latest result, kept until a new run returns
  };

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  ~Job() {
    cancel_ = true;
    wait();
  }

  // Starts `work` on a new thread. False (nothing started) while the previous run is still on
  // or when no thread could be created.
  bool start(Work work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_) return false;
    }
    if (thread_.joinable()) thread_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = true;
      done_ = false;
      taken_ = false;
    }
    cancel_ = false;
    try {
      thread_ = std::thread([this, work = std::move(work)] { run(work); });
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
      return false;
    }
    return true;
  }

  // Asks the running work to return early; it decides when it looks at the flag.
  void cancel() { cancel_ = true; }

  // Blocks until the work of the latest run has returned (at once when none is out); its result
  // is then there for take(). For the shut-down and the console modes, never for a frame.
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

  View view() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return View{running_, done_, result_};
  }

  // Whether a run is on, without copying the result as view() does.
  bool running() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }

  // The result of the latest run once it has returned, handed over once: later calls return
  // nothing until another run has returned.
  std::optional<Result> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!done_ || taken_) return std::nullopt;
    taken_ = true;
    return result_;
  }

  // A run is on, or its result has not been taken yet.
  bool busy() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ || (done_ && !taken_);
  }

 private:
  void run(const Work& work) {
    Result r = work(cancel_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = std::move(r);
      running_ = false;
      done_ = true;
    }
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
    SDL_Event e{};
    e.type = SDL_EVENT_USER;
    e.user.code = kJobDoneEventCode;
    SDL_PushEvent(&e);
  }

  mutable std::mutex mutex_;
  bool running_ = false;
  bool done_ = false;
  bool taken_ = false;  // take() has handed the latest result over
  std::optional<Result> result_;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

// The jobs of one frame loop, each with its hand-back. Jobs are added once at set-up and must
// outlive the registry's use. Every call is made on the frame loop's thread.
class JobRegistry {
 public:
  // The hand-back: takes the job's finished result once, folds it into what its page shows, and
  // returns true when it took one.
  using Take = std::function<bool()>;

  void add(const JobBase& job, Take take) { entries_.push_back({&job, std::move(take)}); }

  // Some job runs or has a result not taken yet.
  bool any_busy() const {
    for (const Entry& e : entries_)
      if (e.job->busy()) return true;
    return false;
  }
  // Some worker is still out.
  bool any_running() const {
    for (const Entry& e : entries_)
      if (e.job->running()) return true;
    return false;
  }
  // Runs every hand-back, in the order the jobs were added; true when any took a result.
  bool take_results() {
    bool any = false;
    for (Entry& e : entries_)
      if (e.take && e.take()) any = true;
    return any;
  }

  // The launcher's end: returns `exit_code` when no worker is out; otherwise flushes standard
  // output and error and ends the process at once with `exit_code`, not waiting for the workers.
  int end_process(int exit_code) const {
    if (!any_running()) return exit_code;
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }

 private:
  struct Entry {
    const JobBase* job;
    Take take;
  };
  std::vector<Entry> entries_;
};

}  // namespace qvn
