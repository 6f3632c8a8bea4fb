// Child processes, OS command lines of both platforms, and the relaunch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>

#include "bridge/process_helpers.h"
#include "bridge_test_env.h"
#include "platform/os_commands.h"
#include "platform/process.h"

namespace vantrove {
namespace {

namespace fs = std::filesystem;
using test::BridgeEnv;
using test::StubPath;

TEST(BridgeRunCapture, CapturesBothStreamsAndExitStatus) {
  auto r = run_capture({"sh", "-c", "printf 'to out'; printf 'to err' >&2; exit 3"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->exited);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "to out");
  EXPECT_EQ(r->err, "to err");
}

TEST(BridgeRunCapture, ChildReadsEndOfFileOnStandardInput) {
  auto r = run_capture({"sh", "-c", "if read line; then echo got; else echo eof; fi"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "eof\n");
  EXPECT_TRUE(r->success());
}

TEST(BridgeRunCapture, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Far more than a pipe buffer on each stream, the error stream first.
  auto r = run_capture({"sh", "-c", "head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 300000u);
}

TEST(BridgeRunCapture, ReportsSignalAndStartFailure) {
  auto killed = run_capture({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(killed->exited);
  EXPECT_EQ(killed->signal, SIGTERM);
  EXPECT_FALSE(killed->success());

  auto missing = run_capture({"vantrove-no-such-program-xyz"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Detached children are reaped by their own waiter, and the waiters never
// steal the status of a child that run_capture waits for.
TEST(BridgeSpawnDetached, ReapsChildrenWithoutDisturbingOtherWaits) {
  StubPath stubs;
  stubs.add("fire-and-forget");
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(spawn_detached({"fire-and-forget", std::to_string(i)}).ok());
  for (int i = 0; i < 5; ++i) {
    auto r = run_capture({"sh", "-c", "exit 7"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 7);
  }
  EXPECT_EQ(stubs.wait_for_calls("fire-and-forget", 20).size(), 20u);
  // No zombie child is left: waitid without reaping finds nothing waitable.
  EXPECT_TRUE(test::wait_until([] {
    siginfo_t info{};
    int rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
    return (rc == -1 && errno == ECHILD) || (rc == 0 && info.si_pid == 0);
  }));

  auto missing = spawn_detached({"vantrove-no-such-program-xyz"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(BridgeOsCommands, CommandLinesOfBothPlatforms) {
  const std::string msg = "say \"hi\" a\\b";
  EXPECT_EQ(
      notification_argv(OsFlavor::MacOS, msg),
      (Argv{"osascript", "-e", "display notification \"say 'hi' a b\" with title \"Vantrove\""}));
  EXPECT_EQ(notification_argv(OsFlavor::Linux, msg),
            (Argv{"notify-send", "Vantrove", "say 'hi' a b"}));

  const std::string pane =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
  EXPECT_EQ(
      full_disk_access_argvs(OsFlavor::MacOS),
      (std::vector<Argv>{{"osascript", "-e", "tell application \"System Settings\" to activate"},
                         {"open", pane}}));
  EXPECT_EQ(full_disk_access_argvs(OsFlavor::Linux), (std::vector<Argv>{{"xdg-open", pane}}));

  EXPECT_EQ(open_url_argv(OsFlavor::MacOS, "mailto:a@b.c"), (Argv{"open", "mailto:a@b.c"}));
  EXPECT_EQ(open_url_argv(OsFlavor::Linux, "https://x.test/help"),
            (Argv{"xdg-open", "https://x.test/help"}));
}

TEST(BridgeOsCommands, RelaunchCommandLines) {
  struct Case {
    OsFlavor os;
    std::string exe;
    Argv expected;
  };
  const Case cases[] = {
      {OsFlavor::MacOS,
       "/Applications/My App.app/Contents/MacOS/vantrove",
       {"sh", "-c", "sleep 1; open \"$1\"", "sh", "/Applications/My App.app"}},
      // The nearest ancestor with the extension wins.
      {OsFlavor::MacOS,
       "/A/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/x",
       {"sh", "-c", "sleep 1; open \"$1\"", "sh", "/A/Outer.app/Contents/Helpers/Inner.app"}},
      {OsFlavor::MacOS,
       "/opt/vantrove/vantrove-desktop",
       {"sh", "-c", "sleep 1; \"$1\"", "sh", "/opt/vantrove/vantrove-desktop"}},
      // Extension match is exact: not ".APP", not a bare ".app" name.
      {OsFlavor::MacOS,
       "/x/Thing.APP/bin",
       {"sh", "-c", "sleep 1; \"$1\"", "sh", "/x/Thing.APP/bin"}},
      {OsFlavor::MacOS, "/x/.app/bin", {"sh", "-c", "sleep 1; \"$1\"", "sh", "/x/.app/bin"}},
      // Linux never goes through "open", even inside a folder named *.app.
      {OsFlavor::Linux,
       "/home/u/V.app/Contents/MacOS/v",
       {"sh", "-c", "sleep 1; \"$1\"", "sh", "/home/u/V.app/Contents/MacOS/v"}},
  };
  for (const auto& c : cases) EXPECT_EQ(relaunch_argv(c.os, c.exe, 1), c.expected) << c.exe;
}

// The path is a positional argument: quotes, "$", backticks and blanks in it
// reach the program as one argument and run nothing.
TEST(BridgeOsCommands, RelaunchThroughRealShellKeepsHostilePathIntact) {
  StubPath stubs;  // no "sh" stub: the real shell runs
  stubs.add("open");
  const std::string weird =
      stubs.dir() + "/../odd dir \"q\" 'a' $HOME `touch pwned` $(touch pwned2)";
  const std::string exe = weird + "/vantrove";
  stubs.add_at(exe, "relaunched");

  auto bare = run_capture(relaunch_argv(OsFlavor::Linux, exe, 0));
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_TRUE(bare->success()) << bare->err;
  EXPECT_EQ(stubs.calls("relaunched").size(), 1u);

  // The bundle form with a stub "open" (Debian's open is never started).
  const std::string bundle = weird + "/Vantrove.app";
  auto mac = run_capture(relaunch_argv(OsFlavor::MacOS, bundle + "/Contents/MacOS/vantrove", 0));
  ASSERT_TRUE(mac.ok()) << mac.error();
  EXPECT_EQ(stubs.calls("open"), (std::vector<test::StubCall>{{bundle}}));

  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  EXPECT_FALSE(fs::exists(weird + "/pwned"));
}

TEST(BridgeRestart, WritesTrimmedMarkerRelaunchesAndRequestsExit) {
  BridgeEnv env;
  restart_vantrove(env.app, std::string("  imessage \n"));
  EXPECT_EQ(env.data_file("ob_resume"), "imessage");
  EXPECT_EQ(env.shell->exit_requests(), std::vector<int>{0});
  auto exe = current_executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(env.stubs.wait_for_calls("sh", 1),
            (std::vector<test::StubCall>{{"-c", "sleep 1; \"$1\"", "sh", *exe}}));
  EXPECT_TRUE(env.stubs.calls("open").empty());
}

TEST(BridgeRestart, WithoutUsableResumeLeavesEarlierMarkerAlone) {
  for (std::optional<std::string> resume :
       {std::optional<std::string>{}, std::optional<std::string>{" \t\n"}}) {
    BridgeEnv env;
    env.write_data_file("ob_resume", "earlier");
    restart_vantrove(env.app, resume);
    EXPECT_EQ(env.data_file("ob_resume"), "earlier");
    EXPECT_EQ(env.shell->exit_requests(), std::vector<int>{0});
    EXPECT_EQ(env.stubs.wait_for_calls("sh", 1).size(), 1u);
  }
}

TEST(BridgeRestartDeathTest, EndsProcessWithZeroWhenExitCannotBeDelivered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BridgeEnv env;
        env.shell->set_exit_deliverable(false);
        restart_vantrove(env.app, std::nullopt);
        std::_Exit(3);  // not reached when the fallback works
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantrove
