#include "sync/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "app/log.h"
#include "imessage/chat_db.h"
#include "sync/coordination.h"
#include "sync/state_files.h"

namespace vantrove {
namespace {

constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

std::int64_t floor_from_first_row(std::int64_t first_row) {
  return first_row > 0 ? first_row - 1 : 0;
}

Result<std::int64_t> floor_for_window(const AppHandle& app, std::int64_t window_seconds) {
  const std::int64_t cutoff = window_cutoff_ns(unix_now_seconds(), window_seconds);
  auto first = min_rowid_since(chat_db_path(app.paths()), cutoff);
  if (!first.ok()) return make_error(first.error());
  return floor_from_first_row(first.value());
}

}  // namespace

std::int64_t window_cutoff_ns(std::int64_t now_unix, std::int64_t window_seconds) {
  std::int64_t start = 0;
  std::int64_t since_2001 = 0;
  std::int64_t ns = 0;
  if (__builtin_sub_overflow(now_unix, window_seconds, &start) ||
      __builtin_sub_overflow(start, kAppleEpochUnixSeconds, &since_2001) ||
      __builtin_mul_overflow(since_2001, std::int64_t{1000000000}, &ns)) {
    // Only a window reaching before the range overflows here (the clock is
    // never negative and windows are never negative), so saturate downward.
    return kI64Min;
  }
  // In range: the reader's own conversion gives the same value.
  return apple_ns_from_unix(start);
}

std::int64_t years_window_seconds(std::uint32_t years, const Timing& timing) {
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(years), timing.seconds_per_year, &seconds)) {
    return kI64Max;
  }
  return seconds;
}

Result<std::int64_t> history_floor(const AppHandle& app, std::optional<std::uint32_t> years) {
  if (!years) return std::int64_t{0};
  return floor_for_window(app, years_window_seconds(*years, app.timing()));
}

Result<std::int64_t> recent_heal_floor(const AppHandle& app) {
  return floor_for_window(app, app.timing().recent_window_s());
}

void request_history_backfill(const AppHandle& app, std::optional<std::uint32_t> years) {
  auto floor = history_floor(app, years);
  if (!floor.ok()) {
    log_warn(kTargetSync, "[imessage] couldn't compute history cutoff: {}", floor.error());
    return;
  }
  write_seeded_flag(app);
  const std::string label = years ? fmt::format("{} year(s)", *years) : std::string("all time");
  queue_backfill(app, floor.value(), label);
}

void request_recent_heal(const AppHandle& app) {
  auto floor = recent_heal_floor(app);
  if (!floor.ok()) {
    log_warn(kTargetSync, "[imessage] recent heal cutoff failed: {}", floor.error());
    return;
  }
  write_seeded_flag(app);
  queue_backfill(app, floor.value(),
                 fmt::format("recent ~{}d heal", app.timing().recent_window_days));
}

std::int64_t seed_first_sync(const AppHandle& app, std::int64_t cursor) {
  if (seeded_flag_exists(app)) return cursor;
  auto newest = max_message_rowid(chat_db_path(app.paths()));
  if (!newest.ok()) {
    log_warn(kTargetSync, "[imessage] couldn't read max rowid (continuing from cursor): {}",
             newest.error());
  } else {
    const std::int64_t newest_row = newest.value();
    const std::int64_t window = app.timing().seed_window_rows;
    // newest_row >= 1 and window >= 0, so the subtraction cannot overflow.
    if (newest_row >= 1 && cursor < newest_row - window) {
      const std::int64_t seeded = std::max<std::int64_t>(newest_row - window, 0);
      log_info(kTargetSync,
               "[imessage] first sync: cursor {} far behind newest ({}); seeding to recent window "
               "at rowid {}",
               cursor, newest_row, seeded);
      write_cursor(app, seeded);
      cursor = seeded;
    }
  }
  write_seeded_flag(app);
  return cursor;
}

void handle_server_backfill(const AppHandle& app, const std::string& marker, std::int64_t cursor) {
  // std::string compares bytes as unsigned char, a proper prefix sorting first.
  const std::string honored = read_backfill_honored(app);
  if (!(marker > honored)) return;
  auto floor = recent_heal_floor(app);
  if (!floor.ok()) {
    log_warn(kTargetSync, "[imessage] backfill cutoff compute failed: {}", floor.error());
    return;
  }
  const std::int64_t days = app.timing().recent_window_days;
  if (floor.value() < cursor) {
    log_info(kTargetSync,
             "[imessage] server backfill requested ({}); staging recent re-pull, cursor {} → {}",
             marker, cursor, floor.value());
    stage_backfill_floor(app, floor.value(), fmt::format("server-requested ~{}d", days));
  } else {
    log_info(kTargetSync,
             "[imessage] server backfill requested ({}); cursor {} already within the recent "
             "(~{}d) window",
             marker, cursor, days);
  }
  write_backfill_honored(app, marker);
}

}  // namespace vantrove
