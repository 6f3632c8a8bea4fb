#pragma once
// RAII ownership of SQLite handles and the read-only open shared by the
// Messages and Address Book readers.
//
// The handle wrappers are header-only so that test fixtures and tools can use
// them without linking the reader library.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.h"
#include "app/timing.h"

namespace vantrove {

struct SqliteDbCloser {
  // close_v2 defers the close if a statement is still alive, so a wrong
  // destruction order can never leak the connection.
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct SqliteStmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

using SqliteDb = std::unique_ptr<sqlite3, SqliteDbCloser>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteStmtFinalizer>;

// Opens an existing database file read-only: flags are exactly
// SQLITE_OPEN_READONLY plus SQLITE_OPEN_EXRESCODE when the linked SQLite is
// 3.37.0 or newer (older libraries get extended result codes switched on right
// after the open). No URI interpretation, never creates the file. Sets the
// busy timeout. The error is SQLite's own description of the failure.
Result<SqliteDb> open_readonly_db(const std::string& path,
                                  int busy_timeout_ms = Timing{}.sqlite_busy_timeout_ms);

// Prepares one statement; the error is SQLite's description (sqlite3_errmsg).
Result<SqliteStmt> prepare_statement(sqlite3* db, std::string_view sql);

// SQLite's description of the connection's latest error.
inline std::string sqlite_error_text(sqlite3* db) {
  return db == nullptr ? sqlite3_errstr(SQLITE_NOMEM) : sqlite3_errmsg(db);
}

// Column readers that never convert between storage classes: each answers
// only for the matching type and leaves every other value to the caller's rule.
//
// TEXT holding valid UTF-8; absent for every other type and for invalid bytes.
std::optional<std::string> column_utf8(sqlite3_stmt* stmt, int col);
// INTEGER storage class only.
std::optional<std::int64_t> column_integer(sqlite3_stmt* stmt, int col);
// BLOB storage class only (an empty BLOB is present and empty).
std::optional<std::string> column_blob_bytes(sqlite3_stmt* stmt, int col);

}  // namespace vantrove
