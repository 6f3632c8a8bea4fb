#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace vantrove {
namespace {

// argv as the C array posix_spawnp wants; the strings stay owned by argv.
std::vector<char*> c_argv(const Argv& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawn attributes shared by every child: an empty signal mask and default
// dispositions for the signals a host toolkit commonly blocks or ignores, so
// a child never inherits them.
class SpawnAttr {
 public:
  SpawnAttr() {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr_, &empty);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  const posix_spawnattr_t* get() const { return ok_ ? &attr_ : nullptr; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

int wait_for(pid_t pid, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, 0);
    if (r >= 0 || errno != EINTR) return r < 0 ? -1 : 0;
  }
}

// Pipe whose two ends are close-on-exec, so children started concurrently by
// other threads never inherit them (which would keep the read end from
// seeing end-of-file).
bool cloexec_pipe(int fds[2]) {
#ifdef __APPLE__
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#else
  return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

}  // namespace

Status spawn_detached(const Argv& argv) {
  if (argv.empty()) return make_error(std::strerror(EINVAL));
  SpawnAttr attr;
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, attr.get(), args.data(), environ);
  if (rc != 0) return make_error(std::strerror(rc));
  // Reap exactly this child once it ends. waitpid on a specific pid leaves
  // every other child (for example run_capture's) to its own waiter.
  try {
    std::thread([pid] {
      int status = 0;
      wait_for(pid, &status);
    }).detach();
  } catch (const std::system_error&) {
    // No thread available: the child runs on and stays unreaped until exit.
  }
  return ok_status();
}

Result<ChildOutput> run_capture(const Argv& argv) {
  if (argv.empty()) return make_error(std::strerror(EINVAL));
  int out_pipe[2], err_pipe[2];
  if (!cloexec_pipe(out_pipe)) return make_error(std::strerror(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (!cloexec_pipe(err_pipe)) return make_error(std::strerror(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  FileActions fa;
  if (!fa.ok()) return make_error(std::strerror(ENOMEM));
  // dup2 clears close-on-exec on the target descriptor in the child.
  if (posix_spawn_file_actions_addopen(fa.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(fa.get(), out_w.get(), STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(fa.get(), err_w.get(), STDERR_FILENO) != 0) {
    return make_error(std::strerror(ENOMEM));
  }

  SpawnAttr attr;
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], fa.get(), attr.get(), args.data(), environ);
  if (rc != 0) return make_error(std::strerror(rc));
  out_w.reset();
  err_w.reset();

  ChildOutput result;
  // Drain both pipes together so a child that fills one of them never
  // blocks while we wait on the other.
  pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[8192];
  while (open_count > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // end of file (or an unreadable pipe): stop polling it
        --open_count;
      }
    }
  }

  int status = 0;
  if (wait_for(pid, &status) != 0) return make_error(std::strerror(errno));
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace vantrove
