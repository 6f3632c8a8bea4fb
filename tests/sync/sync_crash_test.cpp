// A sync process killed with SIGKILL in the middle of its drains, again and
// again, while new messages keep arriving: nothing is lost, and the cursor
// file is always either absent or a complete number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mock_crm_server.h"
#include "support/chat_db_fixture.h"
#include "support/temp_home.h"

extern char** environ;

namespace vantrove {
namespace {

constexpr const char* kToken = "vtd_crash_test_token";
const std::string kRunner =
    std::string(VANTROVE_TEST_BINARY_DIR) + "/tools/sync-runner/vantrove-sync-runner";
const std::string kCursorRel = test::kDataDirRel + "imessage-cursor.txt";

pid_t start_runner(const test::TempHome& home, const std::string& api_base,
                   const std::vector<std::string>& extra) {
  std::vector<std::string> args = {kRunner,  "--home",           home.path(), "--api-base",
                                   api_base, "--token",          kToken,      "--batch-limit",
                                   "40",     "--batch-pause-ms", "2",         "--loop-period-ms",
                                   "5"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home_env = "HOME=" + home.path();
  std::vector<char*> envp = {home_env.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = home.path() + "/runner.log";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kRunner.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for the child with a deadline; on timeout kills it and returns -1.
int wait_child(pid_t pid, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status;
}

std::int64_t event_requests(const mockcrm::MockCrm& server) {
  return server.stats()["events"]["requests"].get<std::int64_t>();
}

TEST(SyncCrash, KilledMidDrainLosesNothing) {
  ASSERT_EQ(::access(kRunner.c_str(), X_OK), 0) << "build vantrove-sync-runner: " << kRunner;
  test::TempHome home;
  mockcrm::MockCrm server(mockcrm::Options{.token = kToken});
  ASSERT_TRUE(server.start());
  test::ChatDbFixture db(home.paths());
  const auto chat_a = db.add_chat("+15550001000");
  const auto chat_b = db.add_chat("+15550002000");
  db.add_messages(3000, {.chat_ids = {chat_a}});

  // The writer keeps adding messages (some in two chats) while passes run.
  std::atomic<bool> stop_writer{false};
  std::thread writer([&] {
    int i = 0;
    while (!stop_writer.load()) {
      db.add_messages(15, {.chat_ids = {chat_b}}, [&](int k, test::NewMessage& m) {
        if ((i + k) % 7 == 0) m.chat_ids = {chat_a, chat_b};
      });
      ++i;
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
  });

  const std::regex cursor_format("0|-?[1-9][0-9]*");
  std::mt19937 rng(12345);
  std::int64_t last_cursor = 0;
  int kills_mid_drain = 0;
  for (int round = 0; round < 20; ++round) {
    const std::int64_t before = event_requests(server);
    const pid_t pid = start_runner(home, server.api_base(), {});
    ASSERT_GT(pid, 0);
    // Let the drain get going, then kill it at a random point of it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (event_requests(server) == before && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
    ::kill(pid, SIGKILL);
    const int status = wait_child(pid, std::chrono::seconds(10));
    ASSERT_TRUE(WIFSIGNALED(status)) << "runner ended on its own, status " << status;
    if (event_requests(server) > before) ++kills_mid_drain;

    if (home.exists(kCursorRel)) {
      const std::string text = home.read(kCursorRel);
      ASSERT_TRUE(std::regex_match(text, cursor_format))
          << "round " << round << ": \"" << text << "\"";
      const std::int64_t cursor = std::stoll(text);
      EXPECT_GE(cursor, last_cursor) << "round " << round;
      last_cursor = cursor;
    }
  }
  stop_writer = true;
  writer.join();
  EXPECT_GE(kills_mid_drain, 10);

  // One undisturbed pass finishes the job.
  const pid_t pid = start_runner(home, server.api_base(), {"--passes", "1"});
  ASSERT_GT(pid, 0);
  const int status = wait_child(pid, std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Every (message, chat) row reached the server at least once.
  std::set<std::string> on_server;
  for (const auto& e : server.events()) on_server.insert(e["sourceMessageId"].get<std::string>());
  std::vector<std::string> guids;
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.connection(), "SELECT guid FROM message", -1, &st, nullptr),
            SQLITE_OK);
  while (sqlite3_step(st) == SQLITE_ROW) {
    guids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  ASSERT_GT(guids.size(), 3000u);
  int missing = 0;
  for (const auto& g : guids) missing += on_server.count(g) == 0;
  EXPECT_EQ(missing, 0) << "of " << guids.size();

  std::int64_t rows = 0;
  ASSERT_EQ(sqlite3_prepare_v2(db.connection(),
                               "SELECT COUNT(*) FROM message m LEFT JOIN chat_message_join cmj ON "
                               "cmj.message_id = m.ROWID",
                               -1, &st, nullptr),
            SQLITE_OK);
  if (sqlite3_step(st) == SQLITE_ROW) rows = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  EXPECT_GE(server.stats()["events"]["received"].get<std::int64_t>(), rows);
  EXPECT_EQ(home.read(kCursorRel), std::to_string(guids.size()));
}

}  // namespace
}  // namespace vantrove
