#pragma once
// Read-only access to the Messages database. Every operation opens its own
// connection and releases it on every path.
#include <cstdint>
#include <optional>
#include <string>

#include "app/result.h"
#include "imessage/message_row.h"
#include "imessage/sqlite_util.h"
#include "platform/paths.h"

namespace vantrove {

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z, where Messages
// dates start.
inline constexpr std::int64_t kAppleEpochUnixSeconds = 978307200;

// "<HOME>/Library/Messages/chat.db" (relative when HOME is unset).
std::string chat_db_path(const Paths& paths);

// Read-only connection to the Messages database (see open_readonly_db), with
// the busy timeout of Timing. A failure reads
// "open chat.db (grant Full Disk Access?): <SQLite's description>".
Result<SqliteDb> open_chat_db(const std::string& db_path,
                              int busy_timeout_ms = Timing{}.sqlite_busy_timeout_ms);

// Batch query, verbatim.
inline constexpr const char* kMessageBatchSql =
    "SELECT m.ROWID, m.guid, m.text, m.attributedBody, m.date, m.is_from_me, m.service, h.id AS "
    "handle, cmj.chat_id AS chat_id FROM message m LEFT JOIN handle h ON m.handle_id = h.ROWID "
    "LEFT JOIN chat_message_join cmj ON cmj.message_id = m.ROWID WHERE m.ROWID > ?1 ORDER BY "
    "m.ROWID ASC LIMIT ?2";

// Rows with ROWID > after_rowid in ascending order, at most `limit` rows
// (a message in several chats yields one row per chat). Values of an
// unexpected type never fail the read; see MessageRow for the rules. A failed
// step fails the whole batch with SQLite's description.
Result<MessageBatch> read_message_batch(const std::string& db_path, std::int64_t after_rowid,
                                        std::int64_t limit);
// Newest ROWID, 0 for an empty table.
Result<std::int64_t> max_message_rowid(const std::string& db_path);
// Smallest ROWID whose date >= threshold (nanoseconds since 2001), 0 if none.
Result<std::int64_t> min_rowid_since(const std::string& db_path, std::int64_t threshold);
// min_rowid_since(apple_ns_from_unix(now - 7776000)); now clamps to 0 before 1970.
Result<std::int64_t> recent_window_min_rowid(const std::string& db_path);

// (unix_seconds - 978307200) * 1e9, saturating at the int64 limits.
std::int64_t apple_ns_from_unix(std::int64_t unix_seconds);
// Event time of a Messages date: absent for 0; values above 10^12 are
// nanoseconds, others whole seconds. "YYYY-MM-DDTHH:MM:SS+00:00"; years outside
// 0..9999 carry a sign and at least four digits ("+17845-05-16T00:53:20+00:00").
// Absent when the year falls outside -262143..262142.
std::optional<std::string> apple_date_to_rfc3339(std::int64_t date);

// Current Unix time in whole seconds, 0 when the clock reads before 1970.
std::int64_t unix_now_seconds();

}  // namespace vantrove
