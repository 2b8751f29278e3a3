/*
 * Downloads a release asset to a temporary file beside the AppImage, checks its size and SHA-256
 * digest, and moves it over the target with rename. download_and_install runs install_target,
 * download, make_executable and swap_in in that order, each only when the step before succeeded.
 * Every failure after the temporary file exists unlinks it, so the target changes only by the
 * final rename.
 */
#include "update/install.h"

#include "common/diagnostic.h"
#include "common/i18n.h"
#include "common/sha256.h"
#include "update/http.h"
#include "update/restart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mbedtls/sha256.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvn::update {

namespace {

std::string sys_error(int err) { return std::strerror(err); }

// Loops over partial writes and retries on EINTR; a write of zero bytes sets errno to EIO so that
// the caller's strerror text names a real error.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

// The downloaded build gets the running one's permission bits and at least 0755; on failure
// the temporary file goes.
Status make_executable(const std::string& temp, const std::string& target) {
  struct stat st;
  // Keeps the target's bits and adds 0755: a target of 0700 gives 0755, and one of 0775 stays
  // 0775. With no target to stat, the mode is 0755.
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? ((st.st_mode & 0777) | 0755) : 0755;
  if (::chmod(temp.c_str(), mode) == 0) return {};
  const Failure failure{tr_text("cannot chmod %s: %s", temp, sys_error(errno))};
  ::unlink(temp.c_str());
  return failure;
}

}  // namespace

Status download(const Asset& asset, const std::string& temp, std::string_view version, const Progress& progress,
                const std::atomic<bool>* cancel) {
  if (asset.sha256.empty())
    return Failure{tr_text("the release lists no SHA-256 digest for %s: not installing it automatically", asset.name)};
  if (asset.size < 1)
    return Failure{tr_text("the release lists no size for %s: not installing it automatically", asset.name)};
  // A fresh file of our own: whatever appears at the path between the unlink and the open (a
  // link planted there, say) makes the open fail instead of being written through.
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Failure{tr_text("cannot write %s: %s", temp, sys_error(errno))};

  // The flag that api_url fills through its pointer is captured by req.allow, which passes it to
  // update_host_allowed for each URL the request checks.
  bool local = false;
  api_url(&local);
  std::uint64_t written = 0;
  Text sink_error;
  http::Request req;
  req.url = asset.url;
  req.headers = headers(version, "application/octet-stream");
  req.allow = [local](const http::Url& u) { return http::update_host_allowed(u, local); };
  req.on_data = [&](const char* data, std::size_t n) {
    // Refusing bytes past the listed size stops the transfer. With a size of 1000 and 900 written,
    // a piece of 200 makes 1100 and is refused.
    if (written + n > std::uint64_t(asset.size)) {
      sink_error = tr_text("the download is larger than the release says");
      return false;
    }
    if (!write_all(fd, data, n)) {
      sink_error = tr_text("cannot write %s: %s", temp, sys_error(errno));
      return false;
    }
    written += n;
    return true;
  };
  req.on_progress = progress;
  req.cancel = cancel;
  req.timeout_ms = 15000;
  req.max_redirects = 5;
  http::Response res = http::get(req);

  auto fail = [&](Text why) -> Status {
    ::unlink(temp.c_str());
    return Failure{std::move(why)};
  };
  if (!res.ok) {
    ::close(fd);
    // A refusal from on_data leaves its reason in sink_error, which is reported in place of the
    // request's own error.
    return fail(tr_text("download failed: %s", sink_error.empty() ? res.error : sink_error));
  }
  // The bytes are synced before the close, so the later rename does not install a file whose data
  // is not yet on disk; the close is checked too, as write errors can surface there.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(tr_text("cannot write %s: %s", temp, sys_error(err)));
  }
  if (::close(fd) != 0) return fail(tr_text("cannot write %s: %s", temp, sys_error(errno)));

  struct stat st;
  if (::stat(temp.c_str(), &st) != 0 || st.st_size != asset.size)
    return fail(tr_text("size mismatch: got %llu bytes, the release says %lld",
                        static_cast<unsigned long long>(written), static_cast<long long>(asset.size)));
  std::string digest;
  if (!sha256_file(temp, &digest)) return fail(tr_text("cannot read back %s", temp));
  // This is a plain string comparison, so asset.sha256 must be in the same lower-case hex form
  // that sha256_file produces.
  if (digest != asset.sha256) return fail(tr_text("SHA-256 mismatch: the download is damaged (nothing was changed)"));
  return {};
}

bool sha256_file(const std::string& path, std::string* hex) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  mbedtls_sha256_context ctx;
  mbedtls_sha256_init(&ctx);
  // The 0 argument selects SHA-256 rather than SHA-224. The loop ends at end of file, retries on
  // EINTR and stops on any read or hashing error; the context is freed and the descriptor closed
  // on every path, and *hex is written only on success.
  bool ok = mbedtls_sha256_starts(&ctx, 0) == 0;
  std::vector<unsigned char> block(65536);
  while (ok) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = mbedtls_sha256_update(&ctx, block.data(), std::size_t(n)) == 0;
  }
  unsigned char sum[32];
  ok = ok && mbedtls_sha256_finish(&ctx, sum) == 0;
  mbedtls_sha256_free(&ctx);
  ::close(fd);
  if (!ok) return false;
  *hex = digest_hex(sum, sizeof sum);
  return true;
}

Status install_over(const std::string& temp, const std::string& target) {
  if (Status executable = make_executable(temp, target); !executable) return executable;
  // rename replaces the target in one step, so the target is always either the old file or the new
  // one; on failure only the temporary file is removed.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const Failure failure{tr_text("cannot replace %s: %s", target, sys_error(errno))};
    ::unlink(temp.c_str());
    return failure;
  }
  return {};
}

std::string install_target(const std::string& appimage) {
  // realpath resolves every link and relative part and returns a malloc'd buffer, which is freed
  // here; on any failure the path comes back unchanged.
  char* real = ::realpath(appimage.c_str(), nullptr);
  if (!real) return appimage;
  std::string out = real;
  std::free(real);
  return out;
}

Status download_and_install(const Asset& asset, const std::string& appimage, std::string_view version,
                            const Progress& progress, const std::atomic<bool>* cancel, std::string* kept) {
  // Renaming over a link would put a regular file in its place and leave the link's target
  // (the build it really starts) at the old version: the file it names is replaced instead.
  const std::string target = install_target(appimage);
  const std::string temp = target + ".part";
  Status done = download(asset, temp, version, progress, cancel);
  // make_executable removes the temporary file itself when it fails; after a failure of swap_in,
  // the file is removed just below.
  if (done) done = make_executable(temp, target);
  if (done) {
    // The running build stays beside the new one until the new one is known to start.
    done = swap_in(temp, target, version, kept);
    if (done) return {};
    ::unlink(temp.c_str());
  }
  diag("update failed: %s", done.error().c_str());
  return done;
}

}  // namespace qvn::update
