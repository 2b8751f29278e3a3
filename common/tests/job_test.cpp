// A background job on a real thread, waking a real SDL event queue.
#include "common/job.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvn {
namespace {

using namespace std::chrono_literals;

// Waits up to five seconds for the worker's wake-up event; true when it came.
bool wait_for_done_event() {
  const Uint64 deadline = SDL_GetTicks() + 5000;
  for (Uint64 now = SDL_GetTicks(); now < deadline; now = SDL_GetTicks()) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, int(deadline - now)) && e.type == SDL_EVENT_USER &&
        e.user.code == kJobDoneEventCode)
      return true;
  }
  return false;
}

// A gate the test opens to let the work return.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  // Waits for the test or the cancel flag, at most five seconds; true when released.
  bool wait(const std::atomic<bool>& cancel) {
    std::unique_lock<std::mutex> lock(m);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!open && !cancel && std::chrono::steady_clock::now() < deadline) cv.wait_for(lock, 10ms);
    return open;
  }
};

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError(); }
  void TearDown() override { SDL_Quit(); }
};

TEST_F(JobTest, RunsOnceAtATimeAndWakesTheLoopWithItsResult) {
  Job<std::string> job;
  EXPECT_FALSE(job.view().running);
  EXPECT_FALSE(job.view().result);

  Gate gate;
  ASSERT_TRUE(job.start([&gate](const std::atomic<bool>& cancel) {
    return gate.wait(cancel) ? std::string("first") : std::string("timed out");
  }));
  EXPECT_TRUE(job.view().running);
  EXPECT_FALSE(job.view().done);
  EXPECT_FALSE(job.start([](const std::atomic<bool>&) { return std::string("second"); }));

  gate.release();
  ASSERT_TRUE(wait_for_done_event());
  Job<std::string>::View v = job.view();
  EXPECT_FALSE(v.running);
  EXPECT_TRUE(v.done);
  ASSERT_TRUE(v.result);
  EXPECT_EQ(*v.result, "first");

  // The next run keeps the last result until its own arrives.
  Gate again;
  ASSERT_TRUE(job.start([&again](const std::atomic<bool>& cancel) {
    return again.wait(cancel) ? std::string("again") : std::string("timed out");
  }));
  v = job.view();
  EXPECT_TRUE(v.running);
  EXPECT_FALSE(v.done);
  ASSERT_TRUE(v.result);
  EXPECT_EQ(*v.result, "first");
  again.release();
  ASSERT_TRUE(wait_for_done_event());
  EXPECT_EQ(job.view().result.value_or(""), "again");
}

TEST_F(JobTest, CancelReachesTheWork) {
  Job<int> job;
  Gate never;
  ASSERT_TRUE(job.start([&never](const std::atomic<bool>& cancel) { return never.wait(cancel) ? 1 : cancel ? 2 : 3; }));
  job.cancel();
  ASSERT_TRUE(wait_for_done_event());
  EXPECT_EQ(job.view().result.value_or(0), 2);
}

// The registry sees a job busy from its start until its result is taken, takes each result once
// through the job's own fold, and tells a finished-but-untaken run from a worker still out.
TEST_F(JobTest, RegistryTakesEachResultOnceAndKnowsWhatIsBusy) {
  Job<int> slow, quick;
  std::vector<int> folded;
  JobRegistry jobs;
  jobs.add(slow, [&] {
    std::optional<int> r = slow.take();
    if (r) folded.push_back(*r);
    return r.has_value();
  });
  jobs.add(quick, [&] {
    std::optional<int> r = quick.take();
    if (r) folded.push_back(*r);
    return r.has_value();
  });
  EXPECT_FALSE(jobs.any_busy());
  EXPECT_FALSE(jobs.take_results());

  Gate gate;
  ASSERT_TRUE(slow.start([&gate](const std::atomic<bool>& cancel) { return gate.wait(cancel) ? 1 : -1; }));
  ASSERT_TRUE(quick.start([](const std::atomic<bool>&) { return 2; }));
  ASSERT_TRUE(wait_for_done_event());
  // The quick one has returned: no longer running, but busy until its result is taken.
  EXPECT_TRUE(jobs.any_running());
  EXPECT_TRUE(quick.busy());
  EXPECT_FALSE(quick.running());
  EXPECT_TRUE(jobs.take_results());
  EXPECT_EQ(folded, std::vector<int>{2});
  EXPECT_FALSE(jobs.take_results());  // nothing new
  EXPECT_TRUE(jobs.any_busy());       // the slow one still runs

  gate.release();
  ASSERT_TRUE(wait_for_done_event());
  EXPECT_FALSE(jobs.any_running());
  EXPECT_TRUE(jobs.any_busy());
  EXPECT_TRUE(jobs.take_results());
  EXPECT_FALSE(jobs.any_busy());
  EXPECT_EQ(folded, (std::vector<int>{2, 1}));
}

// The hand-backs run on the thread that asks for them, in the order the jobs were added, however
// the workers finished.
TEST_F(JobTest, HandBacksRunOnTheCallingThreadInTheOrderAdded) {
  Job<int> first, second, third;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  JobRegistry jobs;
  for (Job<int>* job : {&first, &second, &third})
    jobs.add(*job, [job, &order, &threads] {
      std::optional<int> r = job->take();
      if (r) order.push_back(*r), threads.push_back(std::this_thread::get_id());
      return r.has_value();
    });
  // Started last first; each waits for the one started before it to have returned.
  ASSERT_TRUE(third.start([](const std::atomic<bool>&) { return 3; }));
  third.wait();
  ASSERT_TRUE(second.start([](const std::atomic<bool>&) { return 2; }));
  second.wait();
  ASSERT_TRUE(first.start([](const std::atomic<bool>&) { return 1; }));
  first.wait();
  EXPECT_TRUE(jobs.take_results());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  for (const std::thread::id& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_FALSE(jobs.take_results());
}

TEST_F(JobTest, WaitBlocksUntilTheWorkHasReturnedAndKeepsItsResult) {
  Job<int> job;
  job.wait();  // nothing out: returns at once
  ASSERT_TRUE(job.start([](const std::atomic<bool>&) {
    std::this_thread::sleep_for(20ms);  // the worker's own pace, not a wait for a condition
    return 5;
  }));
  job.wait();
  EXPECT_FALSE(job.running());
  EXPECT_EQ(job.take().value_or(0), 5);
}

// The quit rule, in its three cases: no worker out (the code is returned), a worker out (the
// process ends at once with the launcher's code, its buffered output written), and a Job
// destroyed with its work out elsewhere (the work is asked to stop and waited for).
TEST(JobDeathTest, TheEndWithAWorkerOutIsTheProcesssWithTheLaunchersCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    JobRegistry jobs;
    Job<int> idle;
    jobs.add(idle, nullptr);
    EXPECT_EQ(jobs.end_process(3), 3);
  }
  EXPECT_EXIT(
      {
        Gate never;
        Job<int> job;
        JobRegistry jobs;
        jobs.add(job, nullptr);
        job.start([&never](const std::atomic<bool>&) {
          // Deaf to the cancel flag, as a worker blocked in the network is.
          std::unique_lock<std::mutex> lock(never.m);
          never.cv.wait(lock, [&never] { return never.open; });
          return 1;
        });
        std::fputs("left in the buffer", stderr);
        std::_Exit(jobs.end_process(7) + 100);  // not reached with the worker out
      },
      ::testing::ExitedWithCode(7), "left in the buffer");
}

TEST_F(JobTest, DestroyedWhileRunningStopsAndWaitsForTheWork) {
  bool returned = false;
  {
    Gate never;  // outlives the job
    Job<int> job;
    ASSERT_TRUE(job.start([&never, &returned](const std::atomic<bool>& cancel) {
      const bool opened = never.wait(cancel);
      returned = true;
      return opened ? 1 : 0;
    }));
  }
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace qvn
