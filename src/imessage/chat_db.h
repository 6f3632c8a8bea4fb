#pragma once
// Read-only access to the Messages database. Every operation opens its own
// connection and releases it on every path.
#include <cstdint>
#include <optional>
#include <string>

#include "app/result.h"
#include "imessage/message_row.h"
#include "platform/paths.h"

namespace vantrove {

// "<HOME>/Library/Messages/chat.db" (relative when HOME is unset).
std::string chat_db_path(const Paths& paths);

// Batch query, verbatim.
inline constexpr const char* kMessageBatchSql =
    "SELECT m.ROWID, m.guid, m.text, m.attributedBody, m.date, m.is_from_me, m.service, h.id AS "
    "handle, cmj.chat_id AS chat_id FROM message m LEFT JOIN handle h ON m.handle_id = h.ROWID "
    "LEFT JOIN chat_message_join cmj ON cmj.message_id = m.ROWID WHERE m.ROWID > ?1 ORDER BY "
    "m.ROWID ASC LIMIT ?2";

Result<MessageBatch> read_message_batch(const std::string& db_path, std::int64_t after_rowid,
                                        std::int64_t limit);
Result<std::int64_t> max_message_rowid(const std::string& db_path);
Result<std::int64_t> min_rowid_since(const std::string& db_path, std::int64_t threshold);
// min_rowid_since(apple_ns_from_unix(now - 7776000)); now clamps to 0 before 1970.
Result<std::int64_t> recent_window_min_rowid(const std::string& db_path);

std::int64_t apple_ns_from_unix(std::int64_t unix_seconds);
std::optional<std::string> apple_date_to_rfc3339(std::int64_t date);

// Current Unix time in whole seconds, 0 when the clock reads before 1970.
std::int64_t unix_now_seconds();

}  // namespace vantrove
