/*
 * Creates Messages databases for tests and inserts handles, chats, messages and the links between
 * chats and messages, using prepared statements. Both constructors end in the path one, which
 * creates the folders and the database with the chosen schema and journal mode. insert_message
 * does the row work without a transaction and links the message to each of its chats through join.
 * add_message wraps one such call, and add_messages wraps a loop of them, in BEGIN IMMEDIATE,
 * rolling back and rethrowing on any failure. Generated message GUIDs come from a per-fixture
 * counter.
 */
#include "support/chat_db_fixture.h"

#include <filesystem>
#include <stdexcept>

#include "imessage/synthetic_schema.h"

namespace vantrove::test {
namespace {

// SQLITE_ROW and SQLITE_DONE are accepted as well as SQLITE_OK, so the same check covers both
// prepare and step results.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite_error_text(db));
  }
}

SqliteStmt prepare_or_throw(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  check(sqlite3_prepare_v2(db, sql, -1, &raw, nullptr), db, sql);
  return SqliteStmt(raw);
}

void bind_text(sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
  if (v) {
    sqlite3_bind_text(st, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(st, i);
  }
}

// Runs a statement that changes rows and returns the new ROWID.
std::int64_t step_insert(sqlite3* db, sqlite3_stmt* st, const char* what) {
  // The step result goes through check, so a failed insert throws before the rowid is read.
  check(sqlite3_step(st), db, what);
  return sqlite3_last_insert_rowid(db);
}

}  // namespace

ChatDbFixture::ChatDbFixture(const Paths& paths, ChatDbOptions options)
    : ChatDbFixture(paths.chat_db(), options) {}

ChatDbFixture::ChatDbFixture(std::string path, ChatDbOptions options) : path_(std::move(path)) {
  const auto parent = std::filesystem::path(path_).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::string error;
  db_ = synthetic::create_database(path_,
                                   options.create_schema ? synthetic::kChatDbSchemaSql : nullptr,
                                   options.journal == JournalMode::wal, error);
  if (!db_) throw std::runtime_error("create " + path_ + ": " + error);
}

std::int64_t ChatDbFixture::add_handle(const std::string& id, const std::string& service) {
  auto st = prepare_or_throw(db_.get(),
                             "INSERT INTO handle (id, country, service, uncanonicalized_id) "
                             "VALUES (?1, 'us', ?2, ?1)");
  // ?1 appears twice in the SQL, so the id also fills uncanonicalized_id.
  sqlite3_bind_text(st.get(), 1, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 2, service.c_str(), -1, SQLITE_TRANSIENT);
  return step_insert(db_.get(), st.get(), "insert handle");
}

std::int64_t ChatDbFixture::add_chat(const std::string& chat_identifier,
                                     const std::string& service) {
  auto st = prepare_or_throw(db_.get(),
                             "INSERT INTO chat (guid, style, state, chat_identifier, service_name) "
                             "VALUES (?1, 45, 3, ?2, ?3)");
  // The GUID is the service, ";-;" and the identifier, e.g. "iMessage;-;+15551234567".
  const std::string guid = service + ";-;" + chat_identifier;
  sqlite3_bind_text(st.get(), 1, guid.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 2, chat_identifier.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 3, service.c_str(), -1, SQLITE_TRANSIENT);
  return step_insert(db_.get(), st.get(), "insert chat");
}

std::int64_t ChatDbFixture::insert_message(const NewMessage& msg) {
  auto st = prepare_or_throw(
      db_.get(),
      "INSERT INTO message (ROWID, guid, text, attributedBody, handle_id, date, is_from_me, "
      "service, account, is_delivered, is_finished, is_sent, is_read) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'e:', 1, 1, ?7, 1 - ?7)");
  // A NULL ROWID lets SQLite assign the next one; an explicit rowid that is already taken makes
  // the step fail and throw.
  if (msg.rowid) {
    sqlite3_bind_int64(st.get(), 1, *msg.rowid);
  } else {
    sqlite3_bind_null(st.get(), 1);
  }
  // Without a given GUID the counter is bumped first, so the first generated GUID ends in 1 and
  // the second in 2.
  bind_text(st.get(), 2,
            msg.guid ? msg.guid
                      : std::optional<std::string>("F1XTURE-" + std::to_string(++guid_counter_)));
  bind_text(st.get(), 3, msg.text);
  if (msg.attributed_body) {
    sqlite3_bind_blob(st.get(), 4, msg.attributed_body->data(),
                      static_cast<int>(msg.attributed_body->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(st.get(), 4);
  }
  sqlite3_bind_int64(st.get(), 5, msg.handle_id);
  sqlite3_bind_int64(st.get(), 6, msg.date);
  // ?7 is reused in the SQL, so is_sent equals is_from_me and is_read is 1 - is_from_me. A message
  // from me is sent and unread; one from others is unsent and read.
  sqlite3_bind_int64(st.get(), 7, msg.is_from_me ? 1 : 0);
  sqlite3_bind_text(st.get(), 8, msg.service.c_str(), -1, SQLITE_TRANSIENT);
  const std::int64_t rowid = step_insert(db_.get(), st.get(), "insert message");
  // The joins come after the insert because each join copies the date from the message row just
  // written.
  for (std::int64_t chat : msg.chat_ids) join(chat, rowid);
  return rowid;
}

std::int64_t ChatDbFixture::add_message(const NewMessage& msg) {
  // IMMEDIATE takes the write lock at the start, so a busy database fails here instead of partway
  // through. The message and its joins then commit together.
  exec("BEGIN IMMEDIATE");
  try {
    const std::int64_t rowid = insert_message(msg);
    exec("COMMIT");
    return rowid;
  } catch (...) {
    // Any error from ROLLBACK itself is ignored, so the original exception is the one rethrown.
    synthetic::exec_sql(db_.get(), "ROLLBACK");
    throw;
  }
}

std::vector<std::int64_t> ChatDbFixture::add_messages(
    int n, const NewMessage& msg, const std::function<void(int, NewMessage&)>& customize) {
  std::vector<std::int64_t> ids;
  // A negative n reserves nothing and the loop does not run; the empty transaction still commits
  // and the result is empty.
  ids.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
  exec("BEGIN IMMEDIATE");
  try {
    for (int i = 0; i < n; ++i) {
      // Each index starts from an untouched copy of the template, so changes made by customize do
      // not carry over to later messages.
      NewMessage copy = msg;
      if (customize) customize(i, copy);
      ids.push_back(insert_message(copy));
    }
    exec("COMMIT");
  } catch (...) {
    // One failure undoes every message of the batch, including those already inserted, and the
    // collected ids are discarded.
    synthetic::exec_sql(db_.get(), "ROLLBACK");
    throw;
  }
  return ids;
}

void ChatDbFixture::join(std::int64_t chat_id, std::int64_t message_id) {
  // The date subquery gives NULL when no message has that ROWID.
  auto st = prepare_or_throw(db_.get(),
                             "INSERT INTO chat_message_join (chat_id, message_id, message_date) "
                             "VALUES (?1, ?2, (SELECT date FROM message WHERE ROWID = ?2))");
  sqlite3_bind_int64(st.get(), 1, chat_id);
  sqlite3_bind_int64(st.get(), 2, message_id);
  step_insert(db_.get(), st.get(), "insert chat_message_join");
}

void ChatDbFixture::exec(const std::string& sql) {
  if (!db_) throw std::runtime_error("chat.db fixture is closed");
  const std::string error = synthetic::exec_sql(db_.get(), sql);
  if (!error.empty()) throw std::runtime_error(sql + ": " + error);
}

}  // namespace vantrove::test
