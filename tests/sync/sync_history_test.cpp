// First-sync seeding, history windows and backfills from the user, the page
// and the server.
#include <gtest/gtest.h>

#include <limits>

#include "support/chat_db_fixture.h"
#include "sync/history.h"
#include "sync/sync_pass.h"
#include "sync_test_env.h"

namespace vantrove {
namespace {

using test::ChatDbFixture;
using test::SyncEnv;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t ns_days_ago(std::int64_t days) {
  return apple_ns_from_unix(unix_now_seconds() - days * kDay);
}

// A fresh environment where seeding has not run yet.
void forget_seeding(SyncEnv& env) {
  std::filesystem::remove(*state_file_path(env.app, kSeededFlagFileName));
}

TEST(SyncHistory, CutoffArithmeticSaturatesInsteadOfOverflowing) {
  const Timing timing;
  const std::int64_t now = 1'700'000'000;
  EXPECT_EQ(window_cutoff_ns(now, 0), (now - 978307200) * 1'000'000'000);
  EXPECT_EQ(window_cutoff_ns(now, years_window_seconds(1, timing)),
            (now - 31536000 - 978307200) * 1'000'000'000);
  EXPECT_EQ(window_cutoff_ns(0, 0), -978307200LL * 1'000'000'000);
  // 310 years still fits; 320 years reaches before the representable range.
  EXPECT_EQ(window_cutoff_ns(now, years_window_seconds(310, timing)),
            (now - 310LL * 31536000 - 978307200) * 1'000'000'000);
  EXPECT_EQ(window_cutoff_ns(now, years_window_seconds(320, timing)), kI64Min);
  EXPECT_EQ(years_window_seconds(UINT32_MAX, timing), std::int64_t{UINT32_MAX} * 31536000);
  EXPECT_EQ(window_cutoff_ns(now, years_window_seconds(UINT32_MAX, timing)), kI64Min);
  Timing huge;
  huge.seconds_per_year = std::numeric_limits<std::int64_t>::max() / 2;
  EXPECT_EQ(years_window_seconds(3, huge), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(window_cutoff_ns(now, std::numeric_limits<std::int64_t>::max()), kI64Min);
}

TEST(SyncHistory, FloorsOfTheWindows) {
  test::TempHome home;
  auto app = AppHandle::create({}, home.paths());
  // Without years no database is needed.
  auto all = history_floor(app, std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value(), 0);
  auto missing = history_floor(app, 1u);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("open chat.db (grant Full Disk Access?): ", 0), 0u);

  ChatDbFixture db(home.paths());
  // rowids 1..5 dated: 6 years, 3 years, 400 days, 200 days, 10 days ago.
  for (std::int64_t days : {6 * 365 + 5, 3 * 365, 400, 200, 10})
    db.add_message({.date = ns_days_ago(days)});

  struct Case {
    std::optional<std::uint32_t> years;
    std::int64_t floor;
  };
  for (const Case& c : {Case{1, 3}, Case{2, 2}, Case{5, 1}, Case{10, 0}, Case{UINT32_MAX, 0},
                        Case{std::nullopt, 0}}) {
    auto floor = history_floor(app, c.years);
    ASSERT_TRUE(floor.ok()) << floor.error();
    EXPECT_EQ(floor.value(), c.floor) << (c.years ? *c.years : 0);
  }
  auto recent = recent_heal_floor(app);
  ASSERT_TRUE(recent.ok());
  EXPECT_EQ(recent.value(), 4);

  // No message within the window: floor 0 (the whole history again).
  test::TempHome old_home;
  ChatDbFixture old_db(old_home.paths());
  old_db.add_messages(3, {.date = ns_days_ago(1000)});
  auto old_app = AppHandle::create({}, old_home.paths());
  EXPECT_EQ(history_floor(old_app, 1u).value(), 0);
  EXPECT_EQ(recent_heal_floor(old_app).value(), 0);
}

TEST(SyncHistory, FirstSyncSeedingTable) {
  struct Case {
    std::int64_t newest;  // 0: empty table
    std::int64_t cursor_after;
    bool logged;
  };
  for (const Case& c : {Case{25000, 15000, true}, Case{8000, 0, false}, Case{0, 0, false},
                        Case{10001, 1, true}, Case{10000, 0, false}}) {
    SCOPED_TRACE(c.newest);
    SyncEnv env;
    forget_seeding(env);
    ChatDbFixture db(env.home.paths());
    // Only the newest row id matters to seeding; one row there is enough.
    if (c.newest > 0) db.add_message({.rowid = c.newest});
    run_once(env.app);
    EXPECT_TRUE(seeded_flag_exists(env.app));
    EXPECT_EQ(env.log.count_prefix("[imessage] first sync:"), c.logged ? 1 : 0);
    if (c.logged) {
      EXPECT_TRUE(env.log.contains(fmt::format(
          "[imessage] first sync: cursor 0 far behind newest ({}); seeding to recent window at "
          "rowid {}",
          c.newest, c.cursor_after)));
    }
    EXPECT_TRUE(env.log.contains(
        fmt::format("[imessage] reading chat.db (cursor rowid={})", c.cursor_after)));
    EXPECT_EQ(read_cursor(env.app), c.newest);
  }
}

TEST(SyncHistory, SeedingIsSettledOnceEvenWhenTheDatabaseIsUnreadable) {
  SyncEnv env;
  forget_seeding(env);
  run_once(env.app);  // no chat.db yet
  EXPECT_EQ(env.log.count_prefix(
                "[imessage] couldn't read max rowid (continuing from cursor): open chat.db"),
            1);
  EXPECT_TRUE(seeded_flag_exists(env.app));
  ChatDbFixture db(env.home.paths());
  db.add_message({.rowid = 25000});
  run_once(env.app);
  EXPECT_EQ(env.log.count_prefix("[imessage] first sync:"), 0);
  EXPECT_TRUE(env.log.contains("[imessage] reading chat.db (cursor rowid=0)"));
}

// A user request settles seeding, stages its floor and starts a pass that
// drains from it.
TEST(SyncHistory, HistoryRequestBeforeFirstPass) {
  SyncEnv env;
  forget_seeding(env);
  ChatDbFixture db(env.home.paths());
  db.add_messages(30, {.date = ns_days_ago(3 * 365)});
  db.add_message({.date = ns_days_ago(20), .rowid = 25000});
  request_history_backfill(env.app, 2);
  EXPECT_TRUE(seeded_flag_exists(env.app));
  ASSERT_TRUE(env.wait_for_passes());
  EXPECT_TRUE(env.log.contains("[imessage] backfill staged (2 year(s)); floor rowid 24999"));
  EXPECT_TRUE(
      env.log.contains("[imessage] applying staged backfill floor — draining from rowid 24999"));
  EXPECT_EQ(env.log.count_prefix("[imessage] first sync:"), 0);
  EXPECT_EQ(env.events_received(), 1);

  request_history_backfill(env.app, std::nullopt);
  ASSERT_TRUE(env.wait_for_passes());
  EXPECT_TRUE(env.log.contains("[imessage] backfill staged (all time); floor rowid 0"));
  EXPECT_EQ(env.events_received(), 1 + 31);
  EXPECT_EQ(read_cursor(env.app), 25000);

  request_recent_heal(env.app);
  ASSERT_TRUE(env.wait_for_passes());
  EXPECT_TRUE(env.log.contains("[imessage] backfill staged (recent ~90d heal); floor rowid 24999"));
}

TEST(SyncHistory, RequestsWithoutDatabase) {
  SyncEnv env;
  forget_seeding(env);
  request_history_backfill(env.app, 1);
  request_recent_heal(env.app);
  EXPECT_EQ(
      env.log.count_prefix(
          "[imessage] couldn't compute history cutoff: open chat.db (grant Full Disk Access?): "),
      1);
  EXPECT_EQ(env.log.count_prefix(
                "[imessage] recent heal cutoff failed: open chat.db (grant Full Disk Access?): "),
            1);
  EXPECT_FALSE(seeded_flag_exists(env.app));
  EXPECT_EQ(env.app.sync().STAGED_FLOOR.load(), -1);
  EXPECT_EQ(active_pass_threads(env.app), 0);

  // "All time" needs no database: the floor is applied, then the read fails.
  request_history_backfill(env.app, std::nullopt);
  ASSERT_TRUE(env.wait_for_passes());
  EXPECT_TRUE(
      env.log.contains("[imessage] applying staged backfill floor — draining from rowid 0"));
  EXPECT_EQ(env.log.count_prefix("[imessage] read failed: open chat.db"), 1);
}

// The server's marker: handled once when it sorts after the honored one,
// staged for the pass's own drain when the cursor is past the 90-day floor.
TEST(SyncHistory, ServerBackfillMarker) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  db.add_messages(50, {.date = ns_days_ago(200)});
  db.add_messages(10, {.date = ns_days_ago(5)});
  write_cursor(env.app, 60);
  env.server.set_backfill_marker("2026-03-01T10:00:00Z");

  run_once(env.app);
  EXPECT_TRUE(env.log.contains(
      "[imessage] server backfill requested (2026-03-01T10:00:00Z); staging recent re-pull, "
      "cursor 60 → 50"));
  EXPECT_TRUE(
      env.log.contains("[imessage] backfill staged (server-requested ~90d); floor rowid 50"));
  EXPECT_TRUE(
      env.log.contains("[imessage] applying staged backfill floor — draining from rowid 50"));
  EXPECT_EQ(env.log.count_prefix("[imessage] drain superseded"), 0);
  EXPECT_EQ(env.log.count_prefix("[imessage] re-running"), 0);
  EXPECT_EQ(env.events_received(), 10);
  EXPECT_EQ(read_backfill_honored(env.app), "2026-03-01T10:00:00Z");

  // The same marker, or one sorting before it, does nothing.
  env.log.clear();
  run_once(env.app);
  env.server.set_backfill_marker("2026-02-28");
  run_once(env.app);
  EXPECT_EQ(env.log.count_prefix("[imessage] server backfill requested"), 0);

  // A newer marker while the cursor is already inside the window.
  write_cursor(env.app, 20);
  env.server.set_backfill_marker("2026-03-01T10:00:00Z+");  // the honored one is a proper prefix
  run_once(env.app);
  EXPECT_TRUE(env.log.contains(
      "[imessage] server backfill requested (2026-03-01T10:00:00Z+); cursor 20 already within "
      "the recent (~90d) window"));
  EXPECT_EQ(env.log.count_prefix("[imessage] backfill staged"), 0);
  EXPECT_EQ(read_backfill_honored(env.app), "2026-03-01T10:00:00Z+");
}

TEST(SyncHistory, ServerMarkerComparesBytesAndRetriesAfterAFailure) {
  SyncEnv env;  // no chat.db: the window cannot be computed
  write_backfill_honored(env.app, "z");
  handle_server_backfill(env.app, "\xc3\xa9", 10);  // é: 0xC3 sorts after 'z'
  EXPECT_EQ(
      env.log.count_prefix(
          "[imessage] backfill cutoff compute failed: open chat.db (grant Full Disk Access?): "),
      1);
  EXPECT_EQ(read_backfill_honored(env.app), "z");  // tried again next pass

  ChatDbFixture db(env.home.paths());
  handle_server_backfill(env.app, "\xc3\xa9", 10);
  EXPECT_EQ(read_backfill_honored(env.app), "\xc3\xa9");
  // Nothing dated within the window (an empty table): floor 0, all history again.
  EXPECT_TRUE(env.log.contains(
      "[imessage] server backfill requested (\xc3\xa9); staging recent re-pull, cursor 10 → 0"));
  EXPECT_EQ(env.app.sync().STAGED_FLOOR.load(), 0);
}

}  // namespace
}  // namespace vantrove
