#pragma once
// Which stretch of history is uploaded: first-sync seeding, user history
// backfills (N years or all time), the 90-day recent heal, and backfills the
// server asks for through the heartbeat.
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/result.h"

namespace vantrove {

// The Messages-date cutoff (nanoseconds since 2001) of a window of
// window_seconds ending at now_unix. A window reaching before the signed
// 64-bit range saturates to INT64_MIN, which every stored date passes: a
// window longer than the representable past covers all history.
std::int64_t window_cutoff_ns(std::int64_t now_unix, std::int64_t window_seconds);

// years * seconds_per_year, saturated to INT64_MAX.
std::int64_t years_window_seconds(std::uint32_t years, const Timing& timing);

// The floor of a history window: 0 without years (chat.db is not opened),
// else max(first row dated within the window - 1, 0), or the read's error.
Result<std::int64_t> history_floor(const AppHandle& app, std::optional<std::uint32_t> years);

// The floor of the 90-day window, or the read's error.
Result<std::int64_t> recent_heal_floor(const AppHandle& app);

// Menu and page requests: compute the floor on the caller's thread, write the
// seeded flag, stage the floor and start a pass.
void request_history_backfill(const AppHandle& app, std::optional<std::uint32_t> years);
void request_recent_heal(const AppHandle& app);

// Pass step: on the first pass ever, moves a cursor that lies far behind the
// newest row up to the newest seed_window_rows rows. Settles the decision for
// good by writing the seeded flag. Returns the cursor to continue from.
std::int64_t seed_first_sync(const AppHandle& app, std::int64_t cursor);

// Pass step: answers a server backfill marker that sorts (bytewise) after the
// honored one with a staged 90-day re-pull, or notes that the cursor is
// already within that window; then records the marker as honored.
void handle_server_backfill(const AppHandle& app, const std::string& marker, std::int64_t cursor);

}  // namespace vantrove
