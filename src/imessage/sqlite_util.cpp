/*
 * Opens SQLite files read-only, prepares statements and reads single columns. Handles come back in
 * RAII wrappers, so callers release them on every path. The column readers check the storage class
 * first and never let SQLite convert a value.
 */
#include "imessage/sqlite_util.h"

#include "platform/text.h"

#ifndef SQLITE_OPEN_EXRESCODE
#define SQLITE_OPEN_EXRESCODE 0x02000000
#endif

namespace vantrove {

Result<SqliteDb> open_readonly_db(const std::string& path, int busy_timeout_ms) {
  // The flag is only understood from 3.37.0 on; decide by the library that is
  // actually linked, not by the header we were compiled against.
  const bool has_exrescode_flag = sqlite3_libversion_number() >= 3037000;
  int flags = SQLITE_OPEN_READONLY;
  if (has_exrescode_flag) flags |= SQLITE_OPEN_EXRESCODE;

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The handle is wrapped before the check because sqlite3_open_v2 returns a handle even when the
  // open fails, unless it could not allocate one. That null case is why the error falls back to
  // sqlite3_errstr.
  SqliteDb db(raw);  // released on every path, including a failed open
  if (rc != SQLITE_OK) {
    if (raw == nullptr) return make_error(sqlite3_errstr(rc));
    return make_error(sqlite_error_text(raw));
  }
  // Older libraries ignore the open flag, so extended codes are switched on per connection
  // instead.
  if (!has_exrescode_flag) sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  return db;
}

Result<SqliteStmt> prepare_statement(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  SqliteStmt stmt(raw);
  if (rc != SQLITE_OK) return make_error(sqlite_error_text(db));
  // SQLite reports success with no statement when the text holds only whitespace or comments.
  if (!stmt) return make_error("empty SQL statement");
  return stmt;
}

std::optional<std::string> column_utf8(sqlite3_stmt* stmt, int col) {
  // The type is read before sqlite3_column_text because that call would convert a stored number to
  // text; checking first keeps an integer absent here.
  if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return std::nullopt;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  const int size = sqlite3_column_bytes(stmt, col);
  if (data == nullptr) return std::string();
  std::string_view bytes(data, static_cast<std::size_t>(size));
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::int64_t> column_integer(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt, col));
}

std::optional<std::string> column_blob_bytes(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) != SQLITE_BLOB) return std::nullopt;
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, col));
  const int size = sqlite3_column_bytes(stmt, col);
  if (data == nullptr || size <= 0) return std::string();
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace vantrove
