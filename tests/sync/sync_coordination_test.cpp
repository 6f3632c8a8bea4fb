// Passes side by side: one drain at a time, staged floors, superseding a
// running drain and the re-run that applies the newer floor.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/chat_db_fixture.h"
#include "sync/history.h"
#include "sync/sync_pass.h"
#include "sync_test_env.h"

namespace vantrove {
namespace {

using test::ChatDbFixture;
using test::SyncEnv;
using test::wait_until;

// Messages dated `days_ago` days before now, in the database's nanoseconds.
std::int64_t ns_days_ago(std::int64_t days) {
  return apple_ns_from_unix(unix_now_seconds() - days * 86400);
}

int index_of(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return static_cast<int>(i);
  return -1;
}

TEST(SyncCoordination, TwoPassesTogetherDrainOnce) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  db.add_messages(30);
  // Keep the one drain busy long enough for the other pass to reach the guard.
  env.server.inject_fault({.endpoint = mockcrm::Endpoint::events, .count = 1, .delay_ms = 400});
  spawn_sync_pass(env.app);
  spawn_sync_pass(env.app);
  ASSERT_TRUE(env.wait_for_passes());
  EXPECT_EQ(env.heartbeats(), 2);
  EXPECT_EQ(env.log.count_prefix(
                "[imessage] a drain is already running — this pass won't start a second"),
            1);
  EXPECT_EQ(env.log.count_prefix("[imessage] reading chat.db"), 1);
  EXPECT_EQ(env.events_received(), 30);
  EXPECT_EQ(read_cursor(env.app), 30);
  EXPECT_FALSE(env.app.sync().DRAIN_RUNNING.load());
}

// A 1-year request while a long drain runs from the start of history: the
// drain stops at its next batch boundary, a re-run pass applies the floor,
// and the rows between the old cursor and the floor are skipped.
TEST(SyncCoordination, BackfillSupersedesRunningDrainAndRerunAppliesFloor) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  db.add_messages(1000, {}, [](int, test::NewMessage& m) { m.date = ns_days_ago(800); });
  db.add_messages(600, {}, [](int, test::NewMessage& m) { m.date = ns_days_ago(30); });
  env.server.inject_fault({.endpoint = mockcrm::Endpoint::events, .count = 1, .delay_ms = 300});

  spawn_sync_pass(env.app);
  ASSERT_TRUE(
      wait_until([&] { return env.log.contains("[imessage] reading chat.db (cursor rowid=0)"); }));
  request_history_backfill(env.app, 1);  // stages floor 1000 while the first post is in flight
  ASSERT_TRUE(env.wait_for_passes());

  const auto lines = env.log.messages();
  const int staged = index_of(lines, "[imessage] backfill staged (1 year(s)); floor rowid 1000");
  const int first_batch =
      index_of(lines, "[imessage] synced 400 events (accepted 400); 400 this pass, cursor now 400");
  const int superseded = index_of(
      lines,
      "[imessage] drain superseded by a newer sync request — stopping to restart from its floor");
  const int rerun = index_of(lines, "[imessage] re-running to honor a queued backfill request");
  const int applied =
      index_of(lines, "[imessage] applying staged backfill floor — draining from rowid 1000");
  ASSERT_GE(staged, 0);
  ASSERT_GE(first_batch, 0);
  EXPECT_LT(first_batch, superseded);
  EXPECT_LT(superseded, rerun);
  EXPECT_LT(rerun, applied);
  EXPECT_TRUE(env.log.contains("[imessage] reading chat.db (cursor rowid=1000)"));
  EXPECT_EQ(env.log.count_prefix("[imessage] reading chat.db (cursor rowid=400)"), 0);
  EXPECT_EQ(read_cursor(env.app), 1600);
  EXPECT_EQ(env.events_received(), 400 + 600);
  EXPECT_EQ(env.app.sync().STAGED_FLOOR.load(), -1);
}

// Floors are not merged: the later staging wins, higher or lower, and the
// applied floor may move the cursor forward past unsent rows.
TEST(SyncCoordination, LaterFloorReplacesEarlierOne) {
  struct Case {
    std::int64_t first, second, cursor;
  };
  for (const Case& c : {Case{100, 30, 50}, Case{30, 100, 50}}) {
    SCOPED_TRACE(c.second);
    SyncEnv env;
    ChatDbFixture db(env.home.paths());
    db.add_messages(120);
    write_cursor(env.app, c.cursor);
    stage_backfill_floor(env.app, c.first, "first");
    stage_backfill_floor(env.app, c.second, "second");
    EXPECT_TRUE(env.log.contains(
        fmt::format("[imessage] backfill staged (second); floor rowid {}", c.second)));
    run_once(env.app);
    EXPECT_EQ(env.log.count_prefix("[imessage] applying staged backfill floor"), 1);
    EXPECT_TRUE(env.log.contains(fmt::format(
        "[imessage] applying staged backfill floor — draining from rowid {}", c.second)));
    // Staged before this pass took its snapshot: no supersede, no re-run.
    EXPECT_EQ(env.log.count_prefix("[imessage] drain superseded"), 0);
    EXPECT_EQ(env.log.count_prefix("[imessage] re-running"), 0);
    EXPECT_EQ(env.events_received(), 120 - c.second);
    EXPECT_EQ(read_cursor(env.app), 120);
    EXPECT_EQ(env.app.sync().STAGED_FLOOR.load(), -1);
  }
}

// A pass that finds the guard taken leaves the staged floor for the drain.
TEST(SyncCoordination, BusyPassLeavesStagedFloorAlone) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  db.add_messages(10);
  env.app.sync().DRAIN_RUNNING = true;  // another drain holds the guard
  env.app.sync().STAGED_FLOOR = 3;
  run_once(env.app);
  EXPECT_TRUE(
      env.log.contains("[imessage] a drain is already running — this pass won't start a second"));
  EXPECT_EQ(env.app.sync().STAGED_FLOOR.load(), 3);
  EXPECT_EQ(env.events_received(), 0);
  EXPECT_EQ(env.heartbeats(), 1);
  env.app.sync().DRAIN_RUNNING = false;
}

// Many stagings racing many passes: every staging is either applied by a
// drain or still pending, the guard is free at the end, and the last floor
// staged is the one the last drain applied.
TEST(SyncCoordination, StagingsRacingPassesEndConsistent) {
  Timing timing = test::fast_timing();
  timing.batch_limit = 20;
  SyncEnv env(timing);
  ChatDbFixture db(env.home.paths());
  db.add_messages(200);
  std::thread stager([&] {
    for (int i = 0; i < 8; ++i) {
      queue_backfill(env.app, 10 * i, "race");
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  for (int i = 0; i < 4; ++i) spawn_sync_pass(env.app);
  stager.join();
  ASSERT_TRUE(env.wait_for_passes());
  EXPECT_FALSE(env.app.sync().DRAIN_RUNNING.load());
  EXPECT_EQ(env.app.sync().STAGED_FLOOR.load(), -1);
  EXPECT_EQ(env.app.sync().SYNC_GENERATION.load(), 8u);
  EXPECT_TRUE(
      env.log.contains("[imessage] applying staged backfill floor — draining from rowid 70"));
  EXPECT_EQ(read_cursor(env.app), 200);
}

}  // namespace
}  // namespace vantrove
