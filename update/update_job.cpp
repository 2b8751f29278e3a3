/*
 * Runs a release check or a download-and-install on job_'s worker, one at a time. Each run returns
 * an Outcome. The worker also stores the download's progress in atomic counters. poll, called on
 * the frame thread, copies those counters into view_ and folds a finished Outcome into the check
 * result or the install state. download needs a result from an earlier check that offers an
 * update.
 */
#include "update/update_job.h"

#include "common/diagnostic.h"
#include "update/install.h"

#include <cstdio>

namespace qvn::update {

bool UpdateJob::check() {
  std::string version = version_;
  // Copies the version into the lambda, so the worker never reads version_ while the frame thread
  // owns it.
  bool started = job_.start([version](const std::atomic<bool>& cancel) {
    Outcome o;
    o.result = update::check(version, &cancel);
    if (!o.result.ok) diag("update check failed: %s", o.result.error.english().c_str());
    return o;
  });
  if (!started) return false;
  view_.busy = true;
  return true;
}

bool UpdateJob::download(const std::string& appimage) {
  if (!update_available(view_) || view_.busy) return false;
  Asset asset = view_.result.asset;
  received_ = 0;
  // The asset's listed size serves until the transfer reports a positive total.
  total_ = asset.size;
  std::string version = version_;
  bool started = job_.start([this, asset, appimage, version](const std::atomic<bool>& cancel) {
    Outcome o;
    o.downloaded = true;
    const Status installed = download_and_install(
        asset, appimage, version,
        [this](std::uint64_t got, std::int64_t total) {
          received_ = got;
          // A zero or negative total from the transfer keeps the size known before.
          if (total > 0) total_ = total;
        },
        &cancel, &o.kept);
    o.error = installed.why();
    return o;
  });
  if (!started) return false;
  view_.busy = view_.downloading = true;
  view_.downloaded = 0;
  view_.total = asset.size;
  view_.error = {};
  return true;
}

const JobView& UpdateJob::poll() {
  if (view_.downloading) {
    view_.downloaded = received_;
    view_.total = total_;
  }
  if (std::optional<Outcome> o = job_.take()) {
    if (o->downloaded) {
      view_.error = o->error;
      // An empty error means the install succeeded.
      view_.installed = view_.error.empty();
      view_.kept = o->kept;
      view_.downloaded = received_;
    } else {
      view_.result = std::move(o->result);
      view_.has_result = true;
    }
    view_.busy = view_.downloading = false;
  }
  return view_;
}

}  // namespace qvn::update
