// The Full Disk Access watcher's three timelines, with shortened delays.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "bridge/native_state.h"
#include "bridge_test_env.h"
#include "platform/os_commands.h"
#include "support/chat_db_fixture.h"
#include "sync/onboarding.h"

namespace vantrove {
namespace {

using namespace std::chrono_literals;

// Logs every push, so one log shows pushes, watcher lines and the pass in
// the order they happened.
class PushLoggingShell : public test::FakeShell {
 public:
  // Comparing the script against all four fda and syncing combinations turns each push back into
  // its flags; scripts matching none are still recorded but never logged.
  void eval_script(const std::string& label, const std::string& script) override {
    FakeShell::eval_script(label, script);
    for (bool fda : {false, true}) {
      for (bool syncing : {false, true}) {
        if (script == native_state_script(fda, syncing)) {
          log_info(kTargetApp, "[test] push fda={} syncing={}", fda, syncing);
        }
      }
    }
  }
};

// Shrinks every watcher delay to milliseconds; only the probe count varies between tests, and it
// bounds how long a watch can wait for access to appear.
Timing watcher_timing(int probe_count) {
  Timing t;
  t.fda_first_probe_delay = 30ms;
  t.fda_push_interval = 40ms;
  t.fda_push_count = 5;
  t.fda_probe_interval = 20ms;
  t.fda_probe_count = probe_count;
  return t;
}

struct WatcherEnv : test::BridgeEnv {
  explicit WatcherEnv(Timing timing) : BridgeEnv(timing) {
    // The base constructor already built a handle with its own shell, so the handle is recreated
    // to hold the logging shell instead.
    shell = std::make_shared<PushLoggingShell>();
    app = AppHandle::create(test::bridge_test_config(), home.paths(), timing, shell);
  }
  // Runs the watcher on its own thread (holding its own handle, as in
  // production); the future is ready when it returns.
  std::future<void> start() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    // The lambda copies the handle and the shared promise, so the detached thread keeps both alive
    // for as long as it runs.
    std::thread([app = app, done] {
      watch_full_disk_access(app);
      done->set_value();
    }).detach();
    return f;
  }
};

TEST(BridgeOnboarding, AccessPresentPushesFiveTimesAndNothingElse) {
  WatcherEnv env(watcher_timing(3));
  test::ChatDbFixture db(env.home.paths());
  EXPECT_TRUE(has_full_disk_access(env.home.paths()));

  auto started = std::chrono::steady_clock::now();
  auto done = env.start();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  auto elapsed = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(env.shell->scripts("main"),
            std::vector<std::string>(5, native_state_script(true, false)));
  EXPECT_GE(elapsed, 30ms + 4 * 40ms);  // the first delay and four gaps, none after the last
  for (const auto& m : env.log.messages()) EXPECT_TRUE(m.starts_with("[test] push")) << m;
  // With access present from the start, the settings pane is never opened.
  EXPECT_TRUE(env.stubs.calls("xdg-open").empty());
}

TEST(BridgeOnboarding, AccessGrantedDuringTheWatchRunsOnePass) {
  WatcherEnv env(watcher_timing(500));
  // 500 probes keep the watch open long enough for the test to create the database after the pane
  // opens.
  EXPECT_FALSE(has_full_disk_access(env.home.paths()));  // no chat.db yet
  auto done = env.start();
  // Waiting for the pane to open before creating the database makes sure the watcher saw no access
  // first.
  ASSERT_TRUE(test::wait_until([&] { return !env.stubs.calls("xdg-open").empty(); }));
  test::ChatDbFixture db(env.home.paths());  // the user grants access
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);

  // Expected order: a push without access, the pane opening, the grant, a syncing push before the
  // pass, the pass skipping for lack of a device token, then a push that clears syncing.
  EXPECT_EQ(env.log.messages(),
            (std::vector<std::string>{
                "[test] push fda=false syncing=false",
                "[onboarding] Full Disk Access not granted \u2014 opening settings pane",
                "[onboarding] Full Disk Access granted \u2014 starting sync",
                "[test] push fda=true syncing=true",
                "[imessage] run_once: no device token yet \u2014 skipping",
                "[test] push fda=true syncing=false",
            }));
  EXPECT_EQ(env.stubs.calls("xdg-open"), (std::vector<test::StubCall>{{kFullDiskAccessPaneUrl}}));
}

TEST(BridgeOnboarding, AccessNeverGrantedEndsAfterTheWatchWindow) {
  WatcherEnv env(watcher_timing(4));
  auto started = std::chrono::steady_clock::now();
  auto done = env.start();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  // The first delay plus four probe gaps is the least time the watch can take before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms + 4 * 20ms);

  EXPECT_EQ(env.log.messages(),
            (std::vector<std::string>{
                "[test] push fda=false syncing=false",
                "[onboarding] Full Disk Access not granted \u2014 opening settings pane",
                "[onboarding] Full Disk Access still not granted after watch window",
            }));
  // The pane opens exactly once, at the start, and not again when the watch ends.
  EXPECT_EQ(env.stubs.wait_for_calls("xdg-open", 1).size(), 1u);
}

TEST(BridgeOnboarding, UnreadableDatabaseCountsAsNoAccess) {
  test::TempHome home;
  // A file that is not a database and a database without the message table both count as no
  // access, so the check must open and query the file, not just find it.
  home.write("Library/Messages/chat.db", "this is not a database");
  EXPECT_FALSE(has_full_disk_access(home.paths()));
  test::TempHome other;
  test::ChatDbFixture db(other.paths(), {.create_schema = false});  // no message table
  EXPECT_FALSE(has_full_disk_access(other.paths()));
}

}  // namespace
}  // namespace vantrove
