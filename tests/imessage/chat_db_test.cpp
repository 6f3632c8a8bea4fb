/*
 * Exercises the chat.db reader against SQLite files that ChatDbFixture builds inside a TempHome.
 * The tests cover ROWID-cursor batch reads with handle and chat joins, tolerance of mistyped
 * column values, lock waiting and read-only opening, error text for missing or non-database files,
 * and the Apple-epoch date helpers. Each test creates its own home and database, so tests share no
 * state. The read functions take a path and return a result, which the tests inspect through ok(),
 * error() and value().
 */
#include "imessage/chat_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>

#include "imessage/synthetic_schema.h"
#include "support/chat_db_fixture.h"
#include "support/temp_home.h"

namespace vantrove {
namespace {

using test::ChatDbFixture;
using test::TempHome;

// Nanoseconds per second; the fixture dates here are mostly Apple-epoch nanoseconds, so second
// counts are scaled by this.
constexpr std::int64_t kNs = 1'000'000'000;

// Flattens a batch to its rowids in row order; a message joined to two chats appears twice.
std::vector<std::int64_t> rowids(const MessageBatch& b) {
  std::vector<std::int64_t> out;
  for (const auto& r : b.rows) out.push_back(r.rowid);
  return out;
}

TEST(ImessageChatDb, BatchDecodesRowsHandlesAndChatsInRowidOrder) {
  TempHome home;
  ChatDbFixture db(home.paths());
  const auto alice = db.add_handle("+15550001111");
  const auto bob = db.add_handle("bob@example.com");
  const auto chat1 = db.add_chat("+15550001111");
  const auto chat2 = db.add_chat("chat424242");
  const std::string blob = synthetic::attributed_body_for("from blob");

  const auto m1 = db.add_message({.text = "hello",
                                  .date = 700'000'000 * kNs,
                                  .handle_id = alice,
                                  .chat_ids = {chat1},
                                  .guid = "GUID-1"});
  const auto m2 = db.add_message({.attributed_body = blob, .is_from_me = true, .service = "SMS"});
  const auto m3 = db.add_message({.text = "group", .handle_id = bob, .chat_ids = {chat1, chat2}});
  const auto m4 = db.add_message({.attributed_body = "", .handle_id = 999});  // dangling handle

  // Cursor 0 with limit 400 reads everything. Rows come back in rowid order with one row per
  // chat_message_join entry, so m3 appears once for chat1 and once for chat2.
  auto batch = read_message_batch(chat_db_path(home.paths()), 0, 400);
  ASSERT_TRUE(batch.ok()) << batch.error();
  EXPECT_EQ(rowids(*batch), (std::vector<std::int64_t>{m1, m2, m3, m3, m4}));
  EXPECT_EQ(batch->highest_rowid, m4);

  const MessageRow& r1 = batch->rows[0];
  EXPECT_EQ(r1.guid, "GUID-1");
  EXPECT_EQ(r1.text, "hello");
  EXPECT_EQ(r1.attributed_body, std::nullopt);
  EXPECT_EQ(r1.date, 700'000'000 * kNs);
  EXPECT_EQ(r1.is_from_me, 0);
  EXPECT_EQ(r1.service, "iMessage");
  EXPECT_EQ(r1.handle, "+15550001111");
  EXPECT_EQ(r1.chat_id, chat1);

  const MessageRow& r2 = batch->rows[1];
  EXPECT_EQ(r2.text, std::nullopt);
  EXPECT_EQ(r2.attributed_body, blob);
  EXPECT_EQ(r2.is_from_me, 1);
  EXPECT_EQ(r2.service, "SMS");
  EXPECT_EQ(r2.handle, std::nullopt);  // handle_id 0
  EXPECT_EQ(r2.chat_id, std::nullopt);

  EXPECT_EQ(batch->rows[2].chat_id, chat1);
  EXPECT_EQ(batch->rows[3].chat_id, chat2);
  EXPECT_EQ(batch->rows[3].handle, "bob@example.com");

  EXPECT_EQ(batch->rows[4].attributed_body, "");  // empty BLOB is present
  EXPECT_EQ(batch->rows[4].handle, std::nullopt);

  // The cursor excludes itself; each join row counts against the limit.
  auto after = read_message_batch(db.path(), m1, 2);
  ASSERT_TRUE(after.ok()) << after.error();
  // Limit 2 keeps m2 and only the first of m3's two join rows, and highest_rowid reports m3.
  EXPECT_EQ(rowids(*after), (std::vector<std::int64_t>{m2, m3}));
  EXPECT_EQ(after->highest_rowid, m3);

  auto beyond = read_message_batch(db.path(), m4 + 10, 400);
  ASSERT_TRUE(beyond.ok());
  EXPECT_TRUE(beyond->rows.empty());
  // With no rows past the cursor, highest_rowid echoes the cursor back (m4 + 10), not the table
  // maximum.
  EXPECT_EQ(beyond->highest_rowid, m4 + 10);
}

TEST(ImessageChatDb, EmptyMessageTable) {
  TempHome home;
  ChatDbFixture db(home.paths());
  // On an empty table every rowid helper reports 0 instead of an error.
  EXPECT_EQ(max_message_rowid(db.path()).value(), 0);
  EXPECT_EQ(min_rowid_since(db.path(), 0).value(), 0);
  EXPECT_EQ(recent_window_min_rowid(db.path()).value(), 0);
  auto batch = read_message_batch(db.path(), 17, 400);
  ASSERT_TRUE(batch.ok());
  EXPECT_TRUE(batch->rows.empty());
  // The empty result again echoes the cursor, 17, as highest_rowid.
  EXPECT_EQ(batch->highest_rowid, 17);
}

TEST(ImessageChatDb, ValuesOfUnexpectedTypesNeverFailTheRead) {
  TempHome home;
  // Untyped columns keep whatever storage class is written.
  ChatDbFixture db(home.paths(), {.create_schema = false});
  // Columns declared without types let SQLite keep any storage class, so each row below puts an
  // unexpected type, invalid UTF-8 or NULL into a column the reader decodes.
  db.exec(
      "CREATE TABLE message (ROWID, guid, text, attributedBody, handle_id, date, is_from_me, "
      "service);"
      "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id, service);"
      "CREATE TABLE chat_message_join (chat_id, message_id);"
      "INSERT INTO handle VALUES (1, CAST(x'C328' AS TEXT), 'iMessage');"
      "INSERT INTO message VALUES (1, x'41', 42, 'not a blob', 0, 'yesterday', 1.5, 7);"
      "INSERT INTO chat_message_join VALUES ('c', 1);"
      "INSERT INTO message VALUES (2, NULL, CAST(x'FF61' AS TEXT), x'', 1, NULL, NULL, NULL);"
      "INSERT INTO message VALUES ('x', 'g3', 'ok', 5, 0, 2.5, '1', 'SMS');");

  auto batch = read_message_batch(db.path(), 0, 400);
  ASSERT_TRUE(batch.ok()) << batch.error();
  // All three rows come back even though almost every value is mistyped; no value makes the read
  // fail.
  ASSERT_EQ(batch->rows.size(), 3u);

  const MessageRow& a = batch->rows[0];
  EXPECT_EQ(a.rowid, 1);
  EXPECT_EQ(a.guid, std::nullopt);             // blob
  EXPECT_EQ(a.text, std::nullopt);             // integer
  EXPECT_EQ(a.attributed_body, std::nullopt);  // text
  EXPECT_EQ(a.date, 0);                        // text
  EXPECT_EQ(a.is_from_me, 0);                  // real
  EXPECT_EQ(a.service, std::nullopt);          // integer
  EXPECT_EQ(a.chat_id, std::nullopt);          // text

  const MessageRow& b = batch->rows[1];
  EXPECT_EQ(b.guid, std::nullopt);  // NULL
  EXPECT_EQ(b.text, std::nullopt);  // invalid UTF-8
  EXPECT_EQ(b.attributed_body, "");
  EXPECT_EQ(b.handle, std::nullopt);  // invalid UTF-8
  EXPECT_EQ(b.date, 0);

  const MessageRow& c = batch->rows[2];  // text sorts after every integer
  EXPECT_EQ(c.rowid, 0);
  EXPECT_EQ(c.guid, "g3");
  EXPECT_EQ(c.attributed_body, std::nullopt);
  EXPECT_EQ(c.is_from_me, 0);
  // The text-ROWID row decoded to 0, so the highest rowid comes from row 2.
  EXPECT_EQ(batch->highest_rowid, 2);
}

TEST(ImessageChatDb, ReadsWhileTheFixtureWritesAndAfterItCloses) {
  TempHome home;
  ChatDbFixture db(home.paths());
  db.add_messages(3, {.text = "x"});
  ASSERT_EQ(max_message_rowid(db.path()).value(), 3);
  db.add_message({.text = "y"});
  EXPECT_EQ(max_message_rowid(db.path()).value(), 4);
  db.close();  // no -wal file left behind; a read-only open must still work
  auto batch = read_message_batch(db.path(), 0, 400);
  ASSERT_TRUE(batch.ok()) << batch.error();
  EXPECT_EQ(batch->rows.size(), 4u);
}

// A rollback journal makes BEGIN EXCLUSIVE block readers; in WAL mode readers would not wait, and
// the test would show nothing.
TEST(ImessageChatDb, WaitsForAWriterShorterThanTheBusyTimeout) {
  TempHome home;
  ChatDbFixture db(home.paths(), {.journal = test::JournalMode::rollback});
  db.add_message({.text = "before"});
  db.exec("BEGIN EXCLUSIVE");
  db.exec("INSERT INTO message (guid, text) VALUES ('late', 'after')");

  auto reader =
      std::async(std::launch::async, [&] { return read_message_batch(db.path(), 0, 400); });
  // The reader is still held off by the lock.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  db.exec("COMMIT");
  // Once COMMIT releases the lock, the reader must finish within the 20 s wait and succeed. It
  // therefore waited on the lock rather than failing as busy.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto batch = reader.get();
  ASSERT_TRUE(batch.ok()) << batch.error();
  EXPECT_EQ(batch->rows.size(), 2u);  // saw the committed row
}

TEST(ImessageChatDb, OpenAndQueryErrors) {
  TempHome home;
  const std::string missing = chat_db_path(home.paths());
  // Every open failure is reported as this prefix followed by SQLite's own message.
  const std::string prefix = "open chat.db (grant Full Disk Access?): ";

  auto open_err = read_message_batch(missing, 0, 400);
  ASSERT_FALSE(open_err.ok());
  EXPECT_EQ(open_err.error(), prefix + "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(missing));  // never created
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(max_message_rowid(missing).error().rfind(prefix, 0), 0u);
  EXPECT_EQ(min_rowid_since(missing, 0).error().rfind(prefix, 0), 0u);

  // With 4096 non-database bytes at the path, the error no longer carries the open prefix, so the
  // failure surfaces after the open step with SQLite's message unchanged.
  home.write("Library/Messages/chat.db", std::string(4096, 'z'));
  EXPECT_EQ(read_message_batch(missing, 0, 400).error(), "file is not a database");
  EXPECT_EQ(max_message_rowid(missing).error(), "file is not a database");

  TempHome other;
  ChatDbFixture empty(other.paths(), {.create_schema = false});
  // A database with no schema opens and then fails at query time with SQLite's bare error.
  EXPECT_EQ(read_message_batch(empty.path(), 0, 400).error(), "no such table: message");

  // chat_db_path appends the Messages path to the home directory; an empty home gives a relative
  // path with no leading slash.
  EXPECT_EQ(chat_db_path(Paths{""}), "Library/Messages/chat.db");
  EXPECT_EQ(chat_db_path(Paths{"/Users/a"}), "/Users/a/Library/Messages/chat.db");

  auto conn = open_chat_db(empty.path());
  ASSERT_TRUE(conn.ok());
  // The connection is opened read-only; sqlite3_db_readonly returns 1 for the main schema.
  EXPECT_EQ(sqlite3_db_readonly(conn->get(), "main"), 1);
}

TEST(ImessageChatDb, MinRowidSinceComparesInTheStoredUnit) {
  TempHome home;
  ChatDbFixture db(home.paths());
  const std::int64_t now = unix_now_seconds();
  const std::int64_t old_s = 400'000'000;  // an old row stored in whole seconds
  db.add_message({.text = "old", .date = old_s});
  const auto ancient =
      db.add_message({.text = "ns old", .date = apple_ns_from_unix(now - 200 * 86400)});
  const auto recent = db.add_message({.text = "ns new", .date = apple_ns_from_unix(now - 86400)});
  db.add_message({.text = "newer", .date = apple_ns_from_unix(now)});

  // The recent window starts after the 200-day-old row, so the one-day-old row is the smallest
  // match.
  EXPECT_EQ(recent_window_min_rowid(db.path()).value(), recent);
  // Against a one-year threshold the 200-day-old row matches first. Row 1's seconds value,
  // 400,000,000, is far below any nanosecond threshold, so it never matches.
  EXPECT_EQ(min_rowid_since(db.path(), apple_ns_from_unix(now - 365 * 86400)).value(), ancient);
  // A nanosecond threshold for 2005 does not match the 2013 row stored in
  // seconds: the units are compared as stored.
  EXPECT_EQ(min_rowid_since(db.path(), apple_ns_from_unix(1'104'537'600)).value(), ancient);
  // A threshold in seconds matches row 1 itself, because its date equals the threshold and every
  // later date is larger.
  EXPECT_EQ(min_rowid_since(db.path(), old_s).value(), 1);
  // A threshold one day in the future matches nothing and yields 0, the same value an empty table
  // gives.
  EXPECT_EQ(min_rowid_since(db.path(), apple_ns_from_unix(now + 86400)).value(), 0);
}

// Positive values above 10^12 are read as nanoseconds and everything else as seconds since
// 2001-01-01 UTC, with fractions truncated. For example, 700'000'000'999'999'999 becomes
// 700,000,000 s, which is 2023-03-08T20:26:40. The value 0 yields nullopt, and so do seconds
// outside the supported calendar range, which is why kMin and the value just before year -262143
// fail.
TEST(ImessageChatDb, AppleDateToRfc3339) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t date;
    const char* expected;  // nullptr: absent
  } cases[] = {
      {0, nullptr},
      {-1, "2000-12-31T23:59:59+00:00"},
      {1, "2001-01-01T00:00:01+00:00"},
      {700'000'000, "2023-03-08T20:26:40+00:00"},
      {700'000'000'000'000'000, "2023-03-08T20:26:40+00:00"},
      {700'000'000'999'999'999, "2023-03-08T20:26:40+00:00"},  // truncated, no fraction
      {1'000'000'000'001, "2001-01-01T00:16:40+00:00"},        // nanoseconds above 10^12
      {1'000'000'000'000, "+33689-09-27T01:46:40+00:00"},      // seconds at 10^12
      {500'000'000'000, "+17845-05-16T00:53:20+00:00"},
      {252'423'993'600, "+10000-01-01T00:00:00+00:00"},
      {252'423'993'599, "9999-12-31T23:59:59+00:00"},
      {-63'113'904'001, "0000-12-31T23:59:59+00:00"},
      {-63'177'062'400, "-0001-01-01T00:00:00+00:00"},
      {-8'335'579'536'000, "-262143-01-01T00:00:00+00:00"},
      {-8'335'579'536'001, nullptr},  // before the supported calendar range
      {kMax, "2293-04-11T23:47:16+00:00"},
      {kMin, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = apple_date_to_rfc3339(c.date);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, std::nullopt) << c.date;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c.expected)) << c.date;
    }
  }
}

// apple_ns_from_unix subtracts the Unix second count of the Apple epoch, 978307200, and scales to
// nanoseconds, saturating at the int64 limits instead of wrapping.
TEST(ImessageChatDb, AppleNanosecondsFromUnix) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(apple_ns_from_unix(978307200), 0);
  EXPECT_EQ(apple_ns_from_unix(978307201), kNs);
  EXPECT_EQ(apple_ns_from_unix(0), -978307200 * kNs);
  EXPECT_EQ(apple_date_to_rfc3339(apple_ns_from_unix(1'700'000'000)), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(apple_ns_from_unix(kMax), kMax);  // saturates instead of wrapping
  EXPECT_EQ(apple_ns_from_unix(kMin), kMin);
  // Only a sanity floor on the clock, so the test does not depend on the actual date.
  EXPECT_GT(unix_now_seconds(), 1'600'000'000);
}

}  // namespace
}  // namespace vantrove
