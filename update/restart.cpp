#include "update/restart.h"

#include "common/diagnostic.h"
#include "common/env.h"
#include "common/i18n.h"
#include "common/path.h"
#include "update/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qvn::update {

namespace {

constexpr std::string_view kAppImageEnding = ".AppImage";
constexpr std::string_view kPreviousMark = ".previous-v";

std::string sys_error(int err) { return std::strerror(err); }

std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name before ".AppImage" (or the whole name) and the ending.
void split_name(const std::string& name, std::string* stem, std::string* ending) {
  if (name.size() > kAppImageEnding.size() && name.ends_with(kAppImageEnding)) {
    *stem = name.substr(0, name.size() - kAppImageEnding.size());
    *ending = kAppImageEnding;
  } else {
    *stem = name;
    ending->clear();
  }
}

// The version in a kept file's name for `target`'s name, or empty when the name is not one.
std::string kept_version(const std::string& name, const std::string& target_name) {
  std::string stem, ending;
  split_name(target_name, &stem, &ending);
  const std::string head = stem + std::string(kPreviousMark);
  if (name.size() <= head.size() + ending.size() || !name.starts_with(head) || !name.ends_with(ending)) return {};
  std::string v = name.substr(head.size(), name.size() - head.size() - ending.size());
  for (char c : v)
    if (!(c >= '0' && c <= '9') && c != '.') return {};
  return v.front() >= '0' && v.front() <= '9' ? v : std::string();
}

// Every kept version of `target` in its folder, by file name.
std::vector<std::string> kept_files(const std::string& target) {
  std::vector<std::string> out;
  const std::string folder = parent_folder(target), name = base_of(target);
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d))
    if (!kept_version(e->d_name, name).empty()) out.push_back(folder + "/" + e->d_name);
  ::closedir(d);
  return out;
}

// A copy of `from` at `to` (through a temporary file beside it, renamed at the end) with the
// permission bits of `from`.
Status copy_file(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Failure{tr_text("cannot read %s: %s", from, sys_error(errno))};
  struct stat st;
  ::fstat(in, &st);
  const std::string temp = to + ".part";
  ::unlink(temp.c_str());
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return Failure{tr_text("cannot write %s: %s", temp, sys_error(err))};
  }
  std::vector<char> block(1 << 16);
  Text error;
  for (;;) {
    ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = tr_text("cannot read %s: %s", from, sys_error(errno));
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && error.empty();) {
      ssize_t w = ::write(out, block.data() + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) error = tr_text("cannot write %s: %s", temp, sys_error(w < 0 ? errno : EIO));
      else done += w;
    }
    if (!error.empty()) break;
  }
  ::close(in);
  if (error.empty() && ::fsync(out) != 0) error = tr_text("cannot write %s: %s", temp, sys_error(errno));
  if (::close(out) != 0 && error.empty()) error = tr_text("cannot write %s: %s", temp, sys_error(errno));
  if (error.empty() && ::rename(temp.c_str(), to.c_str()) != 0)
    error = tr_text("cannot write %s: %s", to, sys_error(errno));
  if (error.empty()) return {};
  ::unlink(temp.c_str());
  return Failure{error};
}

Text signal_name(int sig) {
  const char* n = ::strsignal(sig);
  return n != nullptr ? Text::verbatim(n) : tr_text("unknown signal");
}

Text exit_text(int status) {
  if (WIFEXITED(status)) return tr_text("it exited with code %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    // TRANSLATORS: the signal's number, then its name from the system ("Killed").
    return tr_text("it was ended by signal %d (%s)", WTERMSIG(status), signal_name(WTERMSIG(status)));
  return tr_text("it ended");
}

}  // namespace

std::string previous_path(const std::string& target, std::string_view version) {
  std::string stem, ending;
  const std::string folder = parent_folder(target);
  split_name(base_of(target), &stem, &ending);
  const std::string prefix = target.find('/') == std::string::npos ? std::string() : folder + "/";
  return prefix + stem + std::string(kPreviousMark) + std::string(version) + ending;
}

bool find_previous(const std::string& target, Previous* out) {
  for (const std::string& path : kept_files(target)) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out->path = path;
    out->version = kept_version(base_of(path), base_of(target));
    return true;
  }
  return false;
}

Status swap_in(const std::string& replacement, const std::string& target, std::string_view version,
               std::string* kept) {
  const std::string keep = previous_path(target, version);
  if (keep == replacement)
    return Failure{tr_text("cannot keep %s: the replacement has its name", target)};
  ::unlink(keep.c_str());
  if (::link(target.c_str(), keep.c_str()) != 0) {
    const int err = errno;
    // A file system without hard links (FAT, some network shares) gets a copy.
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EMLINK && err != EXDEV)
      return Failure{tr_text("cannot keep %s as %s: %s", target, keep, sys_error(err))};
    if (const Status copied = copy_file(target, keep); !copied)
      return Failure{tr_text("cannot keep %s: %s", target, copied.why())};
  }
  if (::rename(replacement.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(keep.c_str());
    return Failure{tr_text("cannot replace %s: %s", target, sys_error(err))};
  }
  for (const std::string& other : kept_files(target))
    if (other != keep) ::unlink(other.c_str());
  *kept = keep;
  return {};
}

Status put_back(const std::string& kept, const std::string& target) {
  if (::rename(kept.c_str(), target.c_str()) != 0)
    return Failure{tr_text("cannot put %s back as %s: %s", kept, target, sys_error(errno))};
  return {};
}

int console_go_back(const std::string& appimage, std::string_view version, std::FILE* out, std::FILE* err) {
  auto fail = [err](const std::string& line) {
    diag_to(err, "%s", line.c_str());
    return 2;
  };
  if (appimage.empty())
    return fail(tr("not running from an AppImage (APPIMAGE is not set): nothing to go back to"));
  const std::string target = install_target(appimage);
  Previous to;
  if (!find_previous(target, &to)) return fail(format_text(tr("no previous build is kept beside %s"), target.c_str()));
  std::string kept;
  if (const Status swapped = swap_in(to.path, target, version, &kept); !swapped)
    return fail(format_text(tr("Cannot go back to v%s: %s"), to.version.c_str(), swapped.why().shown().c_str()));
  // TRANSLATORS: the version gone back to, the AppImage, the running version and where it is kept.
  std::fprintf(out, "%s\n",
               format_text(tr("v%s is back in place as %s; v%s is kept as %s."), to.version.c_str(), target.c_str(),
                           std::string(version).c_str(), kept.c_str())
                   .c_str());
  return 0;
}

Starting::~Starting() {
  if (fd_ >= 0) ::close(fd_);
  reap_killed();
}

std::chrono::milliseconds probation_bound() { return env_milliseconds("QVN_UPDATE_PROBATION_MS", kProbation); }

std::chrono::milliseconds start_bound() {
  const std::chrono::milliseconds ms = env_milliseconds("QVN_UPDATE_START_MS", kStartBound);
  return ms.count() > 0 ? ms : std::chrono::milliseconds(kStartBound);
}

Status Starting::start(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds bound, std::chrono::milliseconds probation,
                       std::chrono::steady_clock::time_point now) {
  if (pid_ > 0) return Failure{tr_text("a launcher is already starting")};
  // A socket pair rather than a pipe: the new launcher's one write cannot raise SIGPIPE in it
  // when this launcher is gone by then.
  int p[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0)
    return Failure{tr_text("cannot make a pipe: %s", sys_error(errno))};
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  words.push_back("--ready-fd");
  words.push_back(std::to_string(kReadyFd));
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], kReadyFd);  // without close-on-exec there
#if defined(__GLIBC__)
  posix_spawn_file_actions_addclosefrom_np(&fa, kReadyFd + 1);  // the launcher's own descriptors stay behind
#endif
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  if (rc != 0) {
    ::close(p[0]);
    return Failure{sys_error(rc)};
  }
  pid_ = pid;
  fd_ = p[0];
  bound_ = bound;
  probation_ = probation;
  on_probation_ = false;
  came_up_ = false;
  until_ = Deadline(now, bound);
  return {};
}

void Starting::finish() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pid_ = -1;
  on_probation_ = false;
  closed_ = false;
}

Starting::State Starting::poll(Text* why, std::chrono::steady_clock::time_point now) {
  reap_killed();
  if (pid_ <= 0) return State::kIdle;
  if (on_probation_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      finish();
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return State::kStarted;  // quit cleanly
      *why = exit_text(status);
      return State::kFailed;
    }
    if (!until_.expired(now)) return State::kWaiting;
    finish();  // it ran long enough: it runs on its own now
    return State::kStarted;
  }
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) == 1) {
    char byte;
    ssize_t n;
    do n = ::read(fd_, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1) {
      came_up_ = true;
      if (probation_.count() > 0) {
        ::close(fd_);
        fd_ = -1;
        on_probation_ = true;
        until_ = Deadline(now, probation_);
        return State::kWaiting;
      }
      finish();  // it runs on its own now; it is no longer this launcher's to wait for
      return State::kStarted;
    }
    // The pipe closed without a word: the new launcher ended (or closed it). Its status comes
    // within a moment when it ended; later polls look for it, and one that merely closed the
    // pipe is not waited for past kClosedGrace.
    if (!closed_) {
      closed_ = true;
      closed_until_ = Deadline(now, kClosedGrace);
    }
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    *why = exit_text(status);
    finish();
    return State::kFailed;
  }
  if (!(closed_ ? closed_until_ : until_).expired(now)) return State::kWaiting;
  // SIGKILL ends it at once; it is reaped later (see reap_killed) rather than waited for here.
  ::kill(pid_, SIGKILL);
  killed_ = pid_;
  reap_killed();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(bound_).count();
  *why = closed_ ? tr_text("it closed the ready pipe without a word")
                 : tr_text("it showed no window within %lld s", static_cast<long long>(secs));
  finish();
  return State::kFailed;
}

void Starting::reap_killed() {
  if (killed_ > 0 && ::waitpid(killed_, nullptr, WNOHANG) != 0) killed_ = -1;
}

void signal_ready(int& fd) {
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
    const char byte = '1';
    ssize_t n;
    do n = ::send(fd, &byte, 1, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    ::close(fd);
  }
  fd = -1;
}

}  // namespace qvn::update
