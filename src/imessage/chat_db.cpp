#include "imessage/chat_db.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace vantrove {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Dates above this are nanoseconds; at or below it, whole seconds.
constexpr std::int64_t kNanosecondDateThreshold = 1'000'000'000'000;
// Calendar range of the common date libraries; outside it no date is given.
constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01. This is the
// algorithm behind std::chrono's civil calendar, carried out in int64 because
// std::chrono::year stops at +/-32767 while Messages dates reach year 33690.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Runs a one-value aggregate query and reads column 0 of its first row.
Result<std::int64_t> query_single_int64(const std::string& db_path, const char* sql,
                                        std::optional<std::int64_t> param) {
  auto db = open_chat_db(db_path);
  if (!db.ok()) return make_error(db.error());
  auto stmt = prepare_statement(db->get(), sql);
  if (!stmt.ok()) return make_error(stmt.error());
  if (param && sqlite3_bind_int64(stmt->get(), 1, *param) != SQLITE_OK) {
    return make_error(sqlite_error_text(db->get()));
  }
  const int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return make_error("query returned no rows");
  if (rc != SQLITE_ROW) return make_error(sqlite_error_text(db->get()));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt->get(), 0));
}

}  // namespace

std::string chat_db_path(const Paths& paths) {
  return paths.chat_db();
}

Result<SqliteDb> open_chat_db(const std::string& db_path, int busy_timeout_ms) {
  auto db = open_readonly_db(db_path, busy_timeout_ms);
  if (!db.ok())
    return make_error(fmt::format("open chat.db (grant Full Disk Access?): {}", db.error()));
  return db;
}

Result<MessageBatch> read_message_batch(const std::string& db_path, std::int64_t after_rowid,
                                        std::int64_t limit) {
  auto db = open_chat_db(db_path);
  if (!db.ok()) return make_error(db.error());
  sqlite3* conn = db->get();
  auto stmt = prepare_statement(conn, kMessageBatchSql);
  if (!stmt.ok()) return make_error(stmt.error());
  sqlite3_stmt* st = stmt->get();
  if (sqlite3_bind_int64(st, 1, after_rowid) != SQLITE_OK ||
      sqlite3_bind_int64(st, 2, limit) != SQLITE_OK) {
    return make_error(sqlite_error_text(conn));
  }

  MessageBatch batch;
  batch.highest_rowid = after_rowid;
  if (limit > 0) batch.rows.reserve(static_cast<std::size_t>(std::min<std::int64_t>(limit, 4096)));
  for (;;) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return make_error(sqlite_error_text(conn));  // partial rows dropped
    MessageRow row;
    row.rowid = column_integer(st, 0).value_or(0);
    row.guid = column_utf8(st, 1);
    row.text = column_utf8(st, 2);
    row.attributed_body = column_blob_bytes(st, 3);
    row.date = column_integer(st, 4).value_or(0);
    row.is_from_me = column_integer(st, 5).value_or(0);
    row.service = column_utf8(st, 6);
    row.handle = column_utf8(st, 7);
    row.chat_id = column_integer(st, 8);
    if (row.rowid > batch.highest_rowid) batch.highest_rowid = row.rowid;
    batch.rows.push_back(std::move(row));
  }
  return batch;
}

Result<std::int64_t> max_message_rowid(const std::string& db_path) {
  return query_single_int64(db_path, "SELECT COALESCE(MAX(ROWID), 0) FROM message", std::nullopt);
}

Result<std::int64_t> min_rowid_since(const std::string& db_path, std::int64_t threshold) {
  return query_single_int64(db_path, "SELECT COALESCE(MIN(ROWID), 0) FROM message WHERE date >= ?1",
                            threshold);
}

Result<std::int64_t> recent_window_min_rowid(const std::string& db_path) {
  const std::int64_t now = unix_now_seconds();
  return min_rowid_since(db_path, apple_ns_from_unix(now - Timing{}.recent_window_s()));
}

std::int64_t apple_ns_from_unix(std::int64_t unix_seconds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t since_2001 = 0;
  std::int64_t ns = 0;
  if (__builtin_sub_overflow(unix_seconds, kAppleEpochUnixSeconds, &since_2001)) return kMin;
  if (__builtin_mul_overflow(since_2001, kNanosPerSecond, &ns)) return since_2001 < 0 ? kMin : kMax;
  return ns;
}

std::optional<std::string> apple_date_to_rfc3339(std::int64_t date) {
  if (date == 0) return std::nullopt;
  const std::int64_t seconds = date > kNanosecondDateThreshold ? date / kNanosPerSecond : date;
  // No overflow: seconds <= 10^12 here, and adding a positive offset to a
  // negative value stays in range.
  const std::int64_t unix_seconds = seconds + kAppleEpochUnixSeconds;
  const std::int64_t days = floor_div(unix_seconds, 86400);
  const std::int64_t second_of_day = unix_seconds - days * 86400;
  const CivilDate civil = civil_from_days(days);
  if (civil.year < kMinYear || civil.year > kMaxYear) return std::nullopt;

  const auto hh = second_of_day / 3600;
  const auto mm = (second_of_day / 60) % 60;
  const auto ss = second_of_day % 60;
  if (civil.year >= 0 && civil.year <= 9999) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", civil.year, civil.month,
                       civil.day, hh, mm, ss);
  }
  return fmt::format("{:+05}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", civil.year, civil.month,
                     civil.day, hh, mm, ss);
}

std::int64_t unix_now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace vantrove
