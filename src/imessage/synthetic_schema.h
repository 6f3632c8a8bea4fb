#pragma once
// Schemas of the Messages and Address Book databases (the subset of tables,
// columns and indexes that matters to the readers, with their real names and
// declared types) and an encoder for attributed bodies. Used by the test
// fixtures and the synthetic data generator so that both write the same
// shapes; the readers themselves never create anything.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "imessage/sqlite_util.h"

namespace vantrove::synthetic {

// Messages database ("chat.db"). Declared types give the real affinities:
// an integer written to a TEXT column is stored as text, a non-numeric text
// written to an INTEGER column stays text.
inline constexpr const char* kChatDbSchemaSql = R"SQL(
CREATE TABLE handle (
  ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE,
  id TEXT NOT NULL,
  country TEXT,
  service TEXT NOT NULL,
  uncanonicalized_id TEXT,
  person_centric_id TEXT,
  UNIQUE (id, service));
CREATE TABLE chat (
  ROWID INTEGER PRIMARY KEY AUTOINCREMENT,
  guid TEXT UNIQUE NOT NULL,
  style INTEGER,
  state INTEGER,
  account_id TEXT,
  properties BLOB,
  chat_identifier TEXT,
  service_name TEXT,
  room_name TEXT,
  account_login TEXT,
  is_archived INTEGER DEFAULT 0,
  last_addressed_handle TEXT,
  display_name TEXT,
  group_id TEXT,
  is_filtered INTEGER DEFAULT 0,
  successful_query INTEGER);
CREATE TABLE message (
  ROWID INTEGER PRIMARY KEY AUTOINCREMENT,
  guid TEXT UNIQUE NOT NULL,
  text TEXT,
  replace INTEGER DEFAULT 0,
  service_center TEXT,
  handle_id INTEGER DEFAULT 0,
  subject TEXT,
  country TEXT,
  attributedBody BLOB,
  version INTEGER DEFAULT 0,
  type INTEGER DEFAULT 0,
  service TEXT,
  account TEXT,
  account_guid TEXT,
  error INTEGER DEFAULT 0,
  date INTEGER,
  date_read INTEGER,
  date_delivered INTEGER,
  is_delivered INTEGER DEFAULT 0,
  is_finished INTEGER DEFAULT 0,
  is_emote INTEGER DEFAULT 0,
  is_from_me INTEGER DEFAULT 0,
  is_empty INTEGER DEFAULT 0,
  is_read INTEGER DEFAULT 0,
  is_sent INTEGER DEFAULT 0,
  is_system_message INTEGER DEFAULT 0,
  cache_has_attachments INTEGER DEFAULT 0,
  cache_roomnames TEXT,
  item_type INTEGER DEFAULT 0,
  group_title TEXT,
  associated_message_guid TEXT DEFAULT NULL,
  associated_message_type INTEGER DEFAULT 0,
  balloon_bundle_id TEXT DEFAULT NULL,
  payload_data BLOB,
  thread_originator_guid TEXT DEFAULT NULL,
  destination_caller_id TEXT DEFAULT NULL);
CREATE TABLE chat_message_join (
  chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE,
  message_date INTEGER DEFAULT 0,
  PRIMARY KEY (chat_id, message_id));
CREATE TABLE chat_handle_join (
  chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE,
  UNIQUE (chat_id, handle_id));
CREATE INDEX message_idx_handle ON message (handle_id, date);
CREATE INDEX message_idx_date ON message (date);
CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join (message_id);
CREATE INDEX chat_message_join_idx_message_date_id_chat_id
  ON chat_message_join (chat_id, message_date, message_id);
)SQL";

// Address Book database ("AddressBook-v22.abcddb", a Core Data store).
inline constexpr const char* kAddressBookSchemaSql = R"SQL(
CREATE TABLE ZABCDRECORD (
  Z_PK INTEGER PRIMARY KEY,
  Z_ENT INTEGER,
  Z_OPT INTEGER,
  ZCONTAINER INTEGER,
  ZCREATIONDATE TIMESTAMP,
  ZMODIFICATIONDATE TIMESTAMP,
  ZFIRSTNAME VARCHAR,
  ZMIDDLENAME VARCHAR,
  ZLASTNAME VARCHAR,
  ZNICKNAME VARCHAR,
  ZORGANIZATION VARCHAR,
  ZDEPARTMENT VARCHAR,
  ZJOBTITLE VARCHAR,
  ZUNIQUEID VARCHAR);
CREATE TABLE ZABCDEMAILADDRESS (
  Z_PK INTEGER PRIMARY KEY,
  Z_ENT INTEGER,
  Z_OPT INTEGER,
  ZISPRIMARY INTEGER,
  ZORDERINGINDEX INTEGER,
  ZOWNER INTEGER,
  ZADDRESS VARCHAR,
  ZADDRESSNORMALIZED VARCHAR,
  ZLABEL VARCHAR,
  ZUNIQUEID VARCHAR);
CREATE TABLE ZABCDPHONENUMBER (
  Z_PK INTEGER PRIMARY KEY,
  Z_ENT INTEGER,
  Z_OPT INTEGER,
  ZISPRIMARY INTEGER,
  ZORDERINGINDEX INTEGER,
  ZOWNER INTEGER,
  ZAREACODE VARCHAR,
  ZCOUNTRYCODE VARCHAR,
  ZEXTENSION VARCHAR,
  ZFULLNUMBER VARCHAR,
  ZLABEL VARCHAR,
  ZLASTFOURDIGITS VARCHAR,
  ZUNIQUEID VARCHAR);
CREATE INDEX ZABCDEMAILADDRESS_ZOWNER_INDEX ON ZABCDEMAILADDRESS (ZOWNER);
CREATE INDEX ZABCDPHONENUMBER_ZOWNER_INDEX ON ZABCDPHONENUMBER (ZOWNER);
)SQL";

// An attributed body as the Messages application archives it: a typed-stream
// header naming NSAttributedString / NSString, the string's length and bytes,
// then the attribute run (starting 86 84). The length follows the 01 2B
// marker as one byte below 128, else as 0x81 plus a 16-bit little-endian value
// (0x82 plus 32 bits beyond that).
inline std::string attributed_body_for(std::string_view utf8_text) {
  static constexpr char kHeaderBytes[] =
      "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01\x40\x84\x84\x84\x12NSAttributedString\x00"
      "\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01\x2b";
  static constexpr char kTrailerBytes[] =
      "\x86\x84\x02iI\x01\x05\x92\x84\x84\x84\x0cNSDictionary\x00\x94\x84\x01i\x01\x92\x84\x96"
      "\x96\x1d__kIMMessagePartAttributeName\x86\x92\x84\x84\x84\x08NSNumber\x00\x84\x84\x07NSValue"
      "\x00\x94\x84\x01*\x84\x99\x99\x00\x86\x86\x86";
  // sizeof - 1: the arrays hold embedded NULs, so strlen would cut them short.
  constexpr std::string_view kHeader(kHeaderBytes, sizeof(kHeaderBytes) - 1);
  constexpr std::string_view kTrailer(kTrailerBytes, sizeof(kTrailerBytes) - 1);
  std::string out;
  out.reserve(kHeader.size() + 5 + utf8_text.size() + kTrailer.size());
  out.append(kHeader);
  const std::uint64_t n = utf8_text.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += '\x81';
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
  } else {
    out += '\x82';
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  out.append(utf8_text);
  out.append(kTrailer);
  return out;
}

// Runs SQL (several statements allowed); returns SQLite's error text, or an
// empty text on success.
inline std::string exec_sql(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string error = message != nullptr ? message : sqlite_error_text(db);
  sqlite3_free(message);
  return error;
}

// Opens (creating when missing) a database for writing, in WAL or rollback
// journal mode, and runs schema_sql unless it is null. On failure returns no
// connection and sets error.
inline SqliteDb create_database(const std::string& path, const char* schema_sql, bool wal,
                                std::string& error) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  SqliteDb db(raw);
  if (rc != SQLITE_OK) {
    error = sqlite_error_text(raw);
    return nullptr;
  }
  sqlite3_busy_timeout(raw, 5000);
  // Throw-away data: no fsync, which keeps fixtures and generation fast.
  error = exec_sql(raw, wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF"
                            : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF");
  if (error.empty() && schema_sql != nullptr) error = exec_sql(raw, schema_sql);
  if (!error.empty()) return nullptr;
  return db;
}

}  // namespace vantrove::synthetic
