// The real executable started the way a user starts it, under Xvfb.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"

// The child gets a copy of this process's environment, which is read through environ.
extern char** environ;

namespace vantrove {
namespace {

using namespace std::chrono_literals;
using test::kDataDirRel;

// Log file path relative to the temporary home; both launches below write to this same file.
constexpr const char* kLog = "Library/Logs/com.orvintale.vantrove.desktop/vantrove.log";

// Spawns the executable on construction and kills it on destruction, so each enclosing block
// bounds one process's lifetime.
class RunningApp {
 public:
  explicit RunningApp(const std::string& home) {
    std::string exe = std::string(VANTROVE_TEST_BINARY_DIR) + "/vantrove-desktop";
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      // Prefix test: every variable except HOME passes through, and HOME is replaced so all of the
      // app's files land under the temporary home.
      if (std::string(*e).rfind("HOME=", 0) != 0) env_strings.emplace_back(*e);
    }
    env_strings.push_back("HOME=" + home);
    std::vector<char*> envp;
    // Pointers are taken only after env_strings has stopped growing, because a later push_back
    // could reallocate it and leave them dangling.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stderr goes to /dev/null; the test reads only the log file.
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~RunningApp() { stop(); }
  // With WNOHANG, waitpid returns 0 while the child is alive and its pid once it has exited,
  // reaping it at the same time.
  bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // SIGKILL followed by a blocking wait reaps the child; resetting pid_ turns later calls,
  // including the destructor's, into no-ops.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
};

// Rereads the whole log every 50 ms until the needle appears, or returns false once the deadline
// (30 s by default) has passed.
bool wait_for_text(const test::TempHome& home, const std::string& needle,
                   std::chrono::seconds deadline = 30s) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (home.read(kLog).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(Startup, FreshAccountThenStoredTokenAndResumeMarker) {
  test::TempHome home;
  {
    RunningApp app(home.path());
    // First launch, with no token file: the loop logs that it is skipping.
    ASSERT_TRUE(wait_for_text(home, "[INFO] [imessage] run_once: no device token yet — skipping"));
    EXPECT_TRUE(app.running());
  }
  std::string first = home.read(kLog);
  EXPECT_EQ(first.rfind("[INFO] [boot] Vantrove desktop starting\n", 0), 0u) << first;

  // Second launch: a stored token and a resume marker are placed in the data directory beforehand.
  home.write(kDataDirRel + "device-token.txt", "vtd_startup_token\n");
  home.write(kDataDirRel + "ob_resume", "imessage");
  {
    RunningApp app(home.path());
    ASSERT_TRUE(wait_for_text(home, "[imessage] restored persisted device token from disk"));
    // The first pass of the loop runs after the restore and uses the token.
    ASSERT_TRUE(wait_for_text(home, "[imessage] heartbeat failed (non-blocking)"));
  }
  std::string all = home.read(kLog);
  // rfind(x, 0) == 0 is a prefix test, so the second run must have appended after the first run's
  // output.
  ASSERT_EQ(all.rfind(first, 0), 0u);  // appended, never truncated
  std::string second = all.substr(first.size());
  EXPECT_EQ(second.rfind("[INFO] [boot] Vantrove desktop starting\n", 0), 0u);
  EXPECT_LT(second.find("restored persisted device token"), second.find("heartbeat failed"));
  EXPECT_EQ(second.find("no device token yet"), std::string::npos);
  // The token value itself must never reach the log.
  EXPECT_EQ(all.find("vtd_startup_token"), std::string::npos);
  // Startup must consume the resume marker.
  EXPECT_FALSE(home.exists(kDataDirRel + "ob_resume"));
}

}  // namespace
}  // namespace vantrove
