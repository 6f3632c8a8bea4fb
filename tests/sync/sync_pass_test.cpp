// One sync pass end to end: a real chat.db fixture, the local CRM server on
// loopback, and the log lines the pass writes.
#include "sync/sync_pass.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "support/address_book_fixture.h"
#include "support/chat_db_fixture.h"
#include "sync_test_env.h"

namespace vantrove {
namespace {

using test::ChatDbFixture;
using test::NewMessage;
using test::SyncEnv;

TEST(SyncPass, WithoutTokenDoesNothing) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  db.add_messages(3);
  env.app.sync_config().set_device_token("");
  env.app.sync().STAGED_FLOOR = 5;
  run_once(env.app);
  EXPECT_EQ(env.log.messages(),
            std::vector<std::string>{"[imessage] run_once: no device token yet — skipping"});
  EXPECT_EQ(env.heartbeats(), 0);
  EXPECT_EQ(env.events_received(), 0);
  EXPECT_EQ(env.app.sync().STAGED_FLOOR.load(), 5);
  EXPECT_FALSE(env.app.sync().DRAIN_RUNNING.load());
}

// Batch boundaries: reading stops after a short batch, and a full batch is
// followed by another read (which, for exactly one full batch, finds nothing
// and says nothing about it).
TEST(SyncPass, DrainsInBatchesAroundTheLimit) {
  struct Case {
    int rows;
    std::vector<std::int64_t> batches;
    int reads;
  };
  for (const Case& c : {Case{399, {399}, 1}, Case{400, {400}, 2}, Case{401, {400, 1}, 2},
                        Case{1000, {400, 400, 200}, 3}}) {
    SCOPED_TRACE(c.rows);
    SyncEnv env;
    ChatDbFixture db(env.home.paths());
    db.add_messages(c.rows);
    run_once(env.app);
    EXPECT_EQ(env.batch_sizes(), c.batches);
    EXPECT_EQ(env.cursor_file(), std::to_string(c.rows));
    EXPECT_EQ(env.log.count_prefix("[imessage] reading chat.db (cursor rowid="), c.reads);
    EXPECT_EQ(env.log.count_prefix("[imessage] no new messages since rowid"), 0);
    EXPECT_TRUE(env.log.contains(fmt::format("[imessage] sync pass complete: {} events", c.rows)));
    EXPECT_TRUE(env.log.contains(
        fmt::format("[imessage] synced {} events (accepted {}); {} this pass, cursor now {}",
                    c.batches.back(), c.batches.back(), c.rows, c.rows)));
    EXPECT_FALSE(env.app.sync().DRAIN_RUNNING.load());
  }
}

TEST(SyncPass, NothingNewLogsTheCursorAndNoCompletion) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  db.add_messages(5);
  write_cursor(env.app, 5);
  run_once(env.app);
  EXPECT_TRUE(env.log.contains("[imessage] no new messages since rowid 5"));
  EXPECT_EQ(env.log.count_prefix("[imessage] sync pass complete"), 0);
  EXPECT_EQ(env.events_received(), 0);
  EXPECT_EQ(env.heartbeats(), 1);
}

TEST(SyncPass, StopsAtThePerPassEventCapAndContinuesNextPass) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  db.add_messages(20005);
  run_once(env.app);
  EXPECT_EQ(env.batch_sizes(), std::vector<std::int64_t>(50, 400));
  EXPECT_TRUE(env.log.contains("[imessage] hit 20000-event cap this pass; continuing next cycle"));
  EXPECT_TRUE(env.log.contains("[imessage] sync pass complete: 20000 events"));
  EXPECT_EQ(read_cursor(env.app), 20000);

  env.log.clear();
  run_once(env.app);
  EXPECT_TRUE(env.log.contains("[imessage] reading chat.db (cursor rowid=20000)"));
  EXPECT_TRUE(env.log.contains("[imessage] sync pass complete: 5 events"));
  EXPECT_EQ(read_cursor(env.app), 20005);
  EXPECT_EQ(env.events_received(), 20005);
}

TEST(SyncPass, PostFailingOnceIsRetriedAndAdvancesTheCursor) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  db.add_messages(10);
  env.server.inject_fault({.endpoint = mockcrm::Endpoint::events, .count = 1, .status = 500});
  run_once(env.app);
  EXPECT_TRUE(env.log.contains(
      "[imessage] post failed (ingest HTTP 500 Internal Server Error); retrying once in 3s…"));
  EXPECT_TRUE(
      env.log.contains("[imessage] synced 10 events (accepted 10); 10 this pass, cursor now 10"));
  EXPECT_EQ(env.cursor_file(), "10");
}

TEST(SyncPass, PostFailingTwiceKeepsTheCursorForTheNextPass) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  db.add_messages(10);
  write_cursor(env.app, 4);
  env.server.inject_fault({.endpoint = mockcrm::Endpoint::events, .count = 2, .status = 503});
  run_once(env.app);
  EXPECT_EQ(env.log.count_prefix("[imessage] post failed ("), 1);
  EXPECT_TRUE(env.log.contains(
      "[imessage] post failed again (retry next cycle): ingest HTTP 503 Service Unavailable"));
  EXPECT_EQ(env.log.count_prefix("[imessage] sync pass complete"), 0);
  EXPECT_EQ(env.cursor_file(), "4");

  run_once(env.app);
  EXPECT_EQ(env.cursor_file(), "10");
  EXPECT_EQ(env.events_received(), 6);
}

// A failing heartbeat is tolerated, the configured base loses its trailing
// slashes, and an empty stored base falls back to the built-in one.
TEST(SyncPass, ApiBaseResolutionAndHeartbeatFailure) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  db.add_messages(3);
  env.app.sync_config().set_api_base(env.server.api_base() + "///");
  env.server.inject_fault({.endpoint = mockcrm::Endpoint::heartbeat, .count = 1, .status = 502});
  run_once(env.app);
  EXPECT_TRUE(env.log.contains(
      "[imessage] heartbeat failed (non-blocking): heartbeat HTTP 502 Bad Gateway"));
  EXPECT_EQ(env.events_received(), 3);

  // Empty stored base: the default (here the same server, with a slash) is used.
  SyncEnv env2;
  ChatDbFixture db2(env2.home.paths());
  db2.add_messages(2);
  BuildConfig config;
  config.api_base_url = env2.server.api_base() + "/";
  auto app = AppHandle::create(config, env2.home.paths(), test::fast_timing());
  app.sync_config().set_device_token(test::kSyncTestToken);
  app.sync_config().set_api_base("");
  run_once(app);
  EXPECT_EQ(env2.heartbeats(), 1);
  EXPECT_EQ(env2.events_received(), 2);
  EXPECT_EQ(env2.stats()["rejected"]["badRequest"], 0);
}

TEST(SyncPass, UnreadableDatabaseEndsTheDrainWithTheCursorKept) {
  SyncEnv env;  // no chat.db at all
  write_cursor(env.app, 7);
  run_once(env.app);
  EXPECT_EQ(
      env.log.count_prefix("[imessage] read failed: open chat.db (grant Full Disk Access?): "), 1);
  EXPECT_EQ(env.cursor_file(), "7");
  EXPECT_EQ(env.heartbeats(), 1);
  EXPECT_FALSE(env.app.sync().DRAIN_RUNNING.load());
}

TEST(SyncPass, ContactsStepRunsWhenDueWhateverItsOutcome) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  auto& last = env.app.sync().LAST_CONTACTS_SYNC;

  // First pass of the process: no Address Book yet, the failure is tolerated
  // and still counts as an attempt.
  run_once(env.app);
  EXPECT_EQ(env.log.count_prefix("[contacts] read failed (non-blocking): "), 1);
  const std::int64_t first = last.load();
  EXPECT_GE(first, unix_now_seconds() - 5);

  auto book = test::AddressBookFixture::root(env.home.paths());
  // Within six hours: skipped.
  env.log.clear();
  last = unix_now_seconds() - 3600;
  run_once(env.app);
  EXPECT_EQ(env.log.count_prefix("[contacts]"), 0);

  // Six hours later, an empty book.
  last = unix_now_seconds() - 21600;
  run_once(env.app);
  EXPECT_TRUE(env.log.contains("[contacts] address book empty — nothing to sync"));

  book.add_contact({.first = "Ann", .last = "Lee", .emails = {"ann@example.com"}});
  book.add_contact({.first = "Bo", .phones = {"+15550001111"}});
  last = 0;
  run_once(env.app);
  EXPECT_TRUE(env.log.contains("[contacts] synced 2 from Address Book (2 imported/merged)"));

  env.server.inject_fault({.endpoint = mockcrm::Endpoint::contacts, .count = 1, .status = 500});
  last = 0;
  env.log.clear();
  run_once(env.app);
  EXPECT_TRUE(env.log.contains(
      "[contacts] post failed (non-blocking): contacts HTTP 500 Internal Server Error"));
  EXPECT_GE(last.load(), unix_now_seconds() - 5);
}

// A message in two chats comes back as two rows with one row id. When the
// batch limit falls between them, both still reach the server.
TEST(SyncPass, MessageInSeveralChatsAtTheBatchBoundaryIsSentWhole) {
  SyncEnv env;
  ChatDbFixture db(env.home.paths());
  const auto chat_a = db.add_chat("+15550000001");
  const auto chat_b = db.add_chat("+15550000002");
  db.add_messages(399, {.chat_ids = {chat_a}});
  const auto shared = db.add_message({.chat_ids = {chat_a, chat_b}, .guid = "shared-guid"});
  ASSERT_EQ(shared, 400);
  db.add_messages(10, {.chat_ids = {chat_b}});

  run_once(env.app);
  EXPECT_EQ(env.events_received(), 399 + 2 + 10);
  EXPECT_EQ(env.batch_sizes(), (std::vector<std::int64_t>{399, 12}));
  EXPECT_EQ(read_cursor(env.app), 410);
  std::set<std::string> threads;
  const auto stats = env.stats();
  for (const auto& e : stats["lastEvents"]) {
    if (e["sourceMessageId"] == "shared-guid")
      threads.insert(e["sourceThreadId"].get<std::string>());
  }
  EXPECT_EQ(threads, (std::set<std::string>{std::to_string(chat_a), std::to_string(chat_b)}));
}

// The batch cut itself, with a small limit: never split a message's rows,
// keep plain batches exactly as the limit gives them, and read a message with
// more rows than the limit whole.
TEST(SyncPass, DrainBatchCutTable) {
  test::TempHome home;
  ChatDbFixture db(home.paths());
  std::vector<std::int64_t> chats;
  for (int i = 0; i < 6; ++i) chats.push_back(db.add_chat("chat" + std::to_string(i)));
  auto add = [&](int n_chats) {
    return db.add_message(
        {.chat_ids = std::vector<std::int64_t>(chats.begin(), chats.begin() + n_chats)});
  };
  // rowid: 1 2 3(x2) 4 5(x5) 6 7
  add(1), add(1), add(2), add(1), add(5), add(1), add(1);

  struct Case {
    std::int64_t cursor;
    std::vector<std::int64_t> rowids;
    std::int64_t highest;
    bool more;
  };
  const Case cases[] = {
      {0, {1, 2}, 2, true},           // limit hit inside message 3: cut before it
      {2, {3, 3, 4}, 4, true},        // plain full batch, next row is a new message
      {4, {5, 5, 5, 5, 5}, 5, true},  // one message wider than the limit: read whole
      {5, {6, 7}, 7, false},          // short batch: drained
      {7, {}, 7, false},              // nothing after the cursor
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor);
    auto batch = read_drain_batch(db.path(), c.cursor, 3);
    ASSERT_TRUE(batch.ok()) << batch.error();
    std::vector<std::int64_t> rowids;
    for (const auto& r : batch->rows) rowids.push_back(r.rowid);
    EXPECT_EQ(rowids, c.rowids);
    EXPECT_EQ(batch->highest_rowid, c.highest);
    EXPECT_EQ(batch->more_may_follow, c.more);
  }
  EXPECT_FALSE(read_drain_batch(home.path() + "/missing.db", 0, 3).ok());
}

}  // namespace
}  // namespace vantrove
