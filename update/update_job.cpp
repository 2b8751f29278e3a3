#include "update/update_job.h"

#include "update/install.h"

#include <cstdio>

namespace qvn::net::update {

bool UpdateJob::check() {
  std::string version = version_;
  bool started = job_.start([version](const std::atomic<bool>& cancel) {
    Outcome o;
    o.result = update::check(version, &cancel);
    if (!o.result.ok) std::fprintf(stderr, "launcher: update check failed: %s\n", o.result.error.c_str());
    return o;
  });
  if (!started) return false;
  taken_ = false;
  view_.busy = true;
  return true;
}

bool UpdateJob::download(const std::string& appimage) {
  if (!update_available(view_) || view_.busy) return false;
  Asset asset = view_.result.asset;
  received_ = 0;
  total_ = asset.size;
  std::string version = version_;
  bool started = job_.start([this, asset, appimage, version](const std::atomic<bool>& cancel) {
    Outcome o;
    o.downloaded = true;
    o.error = download_and_install(
        asset, appimage, version,
        [this](std::uint64_t got, std::int64_t total) {
          received_ = got;
          if (total > 0) total_ = total;
        },
        &cancel, &o.kept);
    return o;
  });
  if (!started) return false;
  taken_ = false;
  view_.busy = view_.downloading = true;
  view_.downloaded = 0;
  view_.total = asset.size;
  view_.error.clear();
  return true;
}

const JobView& UpdateJob::poll() {
  Job<Outcome>::View v = job_.view();
  if (view_.downloading) {
    view_.downloaded = received_;
    view_.total = total_;
  }
  if (v.done && !taken_ && v.result) {
    taken_ = true;
    if (v.result->downloaded) {
      view_.error = v.result->error;
      view_.installed = view_.error.empty();
      view_.kept = v.result->kept;
      view_.downloaded = received_;
    } else {
      view_.result = std::move(v.result->result);
      view_.has_result = true;
    }
    view_.busy = view_.downloading = false;
  }
  return view_;
}

}  // namespace qvn::net::update
