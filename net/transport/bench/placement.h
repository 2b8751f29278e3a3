// Where the benchmark's threads run. Left to the scheduler, the threads of a transfer (each
// side's application thread and carrier worker, the relay between them) land on the cores
// differently from run to run, and one library's run is then faster than the next for that alone.
// With two cores or more each side gets a core of its own for all its threads (side A, the
// sender, the first usable core; side B, the receiver, the second; the relay beside B), the same
// for every library, threads of child processes included (they inherit the mask of the thread
// that starts them). The relay goes with B: beside A it shares the sender's core, which then
// limits the transfer, and a floating relay brings the run-to-run spread back. QVN_BENCH_PIN=0
// leaves the placement to the scheduler.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// The ids of this process's threads, /proc/self/task.
inline std::vector<pid_t> thread_ids() {
  std::vector<pid_t> ids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  ::closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

class Placement {
 public:
  enum Side { kA, kB };

  Placement() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return;
    original_ = set;
    for (int core = 0; core < CPU_SETSIZE; ++core)
      if (CPU_ISSET(core, &set)) cores_.push_back(core);
    const char* pin = std::getenv("QVN_BENCH_PIN");
    on_ = cores_.size() >= 2 && !(pin != nullptr && std::strcmp(pin, "0") == 0);
  }

  bool on() const { return on_; }
  // "A on core 0, B and the relay on core 1", or "left to the scheduler".
  std::string describe() const {
    if (!on_) return "left to the scheduler";
    return "side A on core " + std::to_string(cores_[0]) + ", side B and the relay on core " + std::to_string(cores_[1]);
  }

  // Puts thread `tid` (0: the calling one) on `side`'s core; nothing when placement is off.
  void pin(pid_t tid, Side side) const {
    if (!on_) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cores_[side == kA ? 0 : 1], &set);
    ::sched_setaffinity(tid, sizeof set, &set);
  }
  // Gives thread `tid` (0: the calling one) every core again.
  void release(pid_t tid) const {
    if (on_) ::sched_setaffinity(tid, sizeof original_, &original_);
  }

  // Puts the threads started since `before` (thread_ids() then) on `side`'s core.
  void pin_started(const std::vector<pid_t>& before, Side side) const {
    for (pid_t tid : thread_ids())
      if (!std::binary_search(before.begin(), before.end(), tid)) pin(tid, side);
  }

  // The calling thread on `side`'s core while it lives.
  class Here {
   public:
    Here(const Placement& placement, Side side) : placement_(placement) { placement_.pin(0, side); }
    ~Here() { placement_.release(0); }
    Here(const Here&) = delete;
    Here& operator=(const Here&) = delete;

   private:
    const Placement& placement_;
  };

 private:
  std::vector<int> cores_;
  cpu_set_t original_{};
  bool on_ = false;
};

}  // namespace bench
