#pragma once
// A real Messages database ("chat.db") for tests, written with the real table
// and column names (see imessage/synthetic_schema.h).
//
//   TempHome home;
//   ChatDbFixture db(home.paths());          // <home>/Library/Messages/chat.db
//   auto h = db.add_handle("+15551234567");
//   auto c = db.add_chat("+15551234567");
//   auto id = db.add_message({.text = "hi", .date = ns, .handle_id = h, .chat_ids = {c}});
//   auto ids = db.add_messages(500, {.text = "bulk"});   // one transaction
//
// Journal mode: WAL by default, as the Messages application uses. The fixture
// keeps one write connection open for its lifetime; readers (the code under
// test, on any thread) can read at any time, including while the fixture
// writes, and see every committed row. JournalMode::rollback gives the classic
// journal instead, where a writer's transaction holds readers off (use it to
// exercise the busy timeout).
//
// Failures throw std::runtime_error (tests only).
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imessage/sqlite_util.h"
#include "platform/paths.h"

namespace vantrove::test {

enum class JournalMode { wal, rollback };

struct ChatDbOptions {
  JournalMode journal = JournalMode::wal;
  // false: an empty database; create your own tables with exec().
  bool create_schema = true;
};

// One message row. Unset fields take realistic defaults. (Every member has a
// default initializer so designated initializers compile without warnings.)
struct NewMessage {
  std::optional<std::string> text{};
  std::optional<std::string>
      attributed_body{};  // blob bytes, e.g. synthetic::attributed_body_for()
  std::int64_t date = 0;  // as stored: ns since 2001 (or seconds in old rows)
  bool is_from_me = false;
  std::string service = "iMessage";
  std::int64_t handle_id = 0;            // ROWID of a handle; 0 = no handle
  std::vector<std::int64_t> chat_ids{};  // chats this message joins (none, one, several)
  std::optional<std::string> guid{};     // default: a fresh unique GUID
  std::optional<std::int64_t> rowid{};   // default: the next ROWID
};

class ChatDbFixture {
 public:
  // Creates <home>/Library/Messages/chat.db (folders included).
  explicit ChatDbFixture(const Paths& paths, ChatDbOptions options = {});
  // Creates the database at an explicit path.
  explicit ChatDbFixture(std::string path, ChatDbOptions options = {});

  ChatDbFixture(ChatDbFixture&&) = default;
  ChatDbFixture& operator=(ChatDbFixture&&) = default;

  const std::string& path() const { return path_; }

  // Returns the new ROWID.
  std::int64_t add_handle(const std::string& id, const std::string& service = "iMessage");
  std::int64_t add_chat(const std::string& chat_identifier,
                        const std::string& service = "iMessage");
  std::int64_t add_message(const NewMessage& msg);
  // n messages from one template in a single transaction; `customize` (optional)
  // may adjust each copy, given its index 0..n-1. Returns the ROWIDs in order.
  std::vector<std::int64_t> add_messages(
      int n, const NewMessage& msg = {},
      const std::function<void(int index, NewMessage&)>& customize = {});
  // Adds a chat_message_join row.
  void join(std::int64_t chat_id, std::int64_t message_id);

  // Runs SQL on the fixture's connection (e.g. to store odd value types).
  void exec(const std::string& sql);
  sqlite3* connection() const { return db_.get(); }
  // Closes the write connection (WAL is checkpointed); later calls throw.
  void close() { db_.reset(); }

 private:
  std::int64_t insert_message(const NewMessage& msg);

  std::string path_;
  SqliteDb db_;
  std::int64_t guid_counter_ = 0;
};

}  // namespace vantrove::test
