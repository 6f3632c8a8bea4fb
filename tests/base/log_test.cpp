// The logger, each case in a fresh child process (it is installed once per process).
#include "app/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/temp_home.h"

namespace vantrove {
namespace {

constexpr const char* kLogRel = "Library/Logs/com.orvintale.vantrove.desktop/vantrove.log";

// Runs body in a child whose HOME is home (unset when null); returns its stderr.
std::string run_child(const char* home, const std::function<void()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    if (home) ::setenv("HOME", home, 1); else ::unsetenv("HOME");
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(Logger, WritesStandardErrorAndAppendsToTheFileAcrossRuns) {
  test::TempHome home;
  auto start = [] {
    install_logger();
    log_info(kTargetApp, "[boot] Vantrove desktop starting");
    log_warn(kTargetSync, "[imessage] two\nlines");
    log_error(kTargetApp, "[updater] {} failed", "x");
    log_debug(kTargetApp, "[updater] never {}", 1);
  };
  std::string err1 = run_child(home.path().c_str(), start);
  const std::string expected =
      "[INFO] [boot] Vantrove desktop starting\n[WARN] [imessage] two\nlines\n[ERROR] [updater] x failed\n";
  EXPECT_EQ(err1, expected);
  EXPECT_EQ(home.read(kLogRel), expected);
  run_child(home.path().c_str(), start);
  EXPECT_EQ(home.read(kLogRel), expected + expected);  // appended, never truncated
}

TEST(Logger, UnwritableFolderLeavesLinesOnStandardErrorAndRetries) {
  // A file where the folder should be blocks the open even for root, who
  // ignores permission bits.
  test::TempHome home;
  home.write("Library/Logs", "not a folder");
  std::string err = run_child(home.path().c_str(), [&] {
    install_logger();
    log_info(kTargetApp, "[boot] one");
    // The folder becomes creatable: the next record opens the file.
    ::unlink((home.path() + "/Library/Logs").c_str());
    log_info(kTargetApp, "[boot] two");
  });
  EXPECT_EQ(err, "[INFO] [boot] one\n[INFO] [boot] two\n");
  EXPECT_EQ(home.read(kLogRel), "[INFO] [boot] two\n");
}

TEST(Logger, WithoutHomeUsesTheRelativePath) {
  test::TempHome dir;
  std::string err = run_child(nullptr, [&] {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(3);
    install_logger();
    log_info(kTargetApp, "[boot] relative");
  });
  EXPECT_EQ(err, "[INFO] [boot] relative\n");
  EXPECT_EQ(dir.read(kLogRel), "[INFO] [boot] relative\n");
}

TEST(Logger, NothingBeforeInstall) {
  std::string err = run_child("/nonexistent", [] { log_info(kTargetApp, "[boot] early"); });
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace vantrove
