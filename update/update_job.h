// The launcher's update job: a release check or a download-and-install on a worker thread
// (common/job.h), with the download's progress, folded once per frame into the state the
// Update page shows.
//
// Threads: every member function is called from the frame loop's thread; the worker only runs
// the blocking work (`check`, `download_and_install`) and writes the progress counters.
#pragma once

#include "common/job.h"
#include "update/page_text.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace qvn::update {

class UpdateJob {
 public:
  explicit UpdateJob(std::string version) : version_(std::move(version)) {}

  // Starts a release check; false while a check or a download runs.
  bool check();
  // Starts downloading the available update and installing it over `appimage`; false when
  // there is none or something runs.
  bool download(const std::string& appimage);
  // Takes in the download's progress and a finished run; returns what the page shows.
  const JobView& poll();
  const JobView& view() const { return view_; }
  const JobBase& job() const { return job_; }

 private:
  struct Outcome {
    bool downloaded = false;  // a download run (else a check)
    ReleaseCheck result;      // of a check
    Text error;               // of a download: empty when installed
    std::string kept;         // of a download: where the replaced build was kept
  };

  std::string version_;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::int64_t> total_{-1};
  JobView view_;
  Job<Outcome> job_;   // last: destroyed first, while the counters its work uses still exist
};

}  // namespace qvn::update
