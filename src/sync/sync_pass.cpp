#include "sync/sync_pass.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "api/crm_client.h"
#include "app/log.h"
#include "contacts/address_book.h"
#include "imessage/chat_db.h"
#include "sync/coordination.h"
#include "sync/history.h"
#include "sync/state_files.h"

namespace vantrove {
namespace {

void sleep_for(std::chrono::milliseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

// Step 4: the Address Book, at most once per contacts interval. The time is
// recorded whatever the outcome, so a failing step is not retried sooner.
void sync_contacts_if_due(const AppHandle& app, const std::string& api_base,
                          const std::string& token) {
  const std::int64_t now = unix_now_seconds();
  auto& last = app.sync().LAST_CONTACTS_SYNC;
  if (now - last.load() < app.timing().contacts_interval_s) return;

  auto contacts = read_address_book(app.paths());
  if (!contacts.ok()) {
    log_warn(kTargetSync, "[contacts] read failed (non-blocking): {}", contacts.error());
  } else if (contacts->empty()) {
    log_info(kTargetSync, "[contacts] address book empty — nothing to sync");
  } else {
    std::vector<Json> bodies;
    bodies.reserve(contacts->size());
    for (const auto& record : *contacts) bodies.push_back(contact_to_json(record));
    auto imported = post_contacts(api_base, token, bodies, app.timing());
    if (imported.ok()) {
      log_info(kTargetSync, "[contacts] synced {} from Address Book ({} imported/merged)",
               bodies.size(), imported.value());
    } else {
      log_warn(kTargetSync, "[contacts] post failed (non-blocking): {}", imported.error());
    }
  }
  last.store(now);
}

// Steps 10 to 12 follow the drain guard; split out so that run_once reads as
// the list of steps.
void drain(const AppHandle& app, DrainGuard& guard, const std::string& api_base,
           const std::string& token, std::int64_t cursor) {
  const Timing& timing = app.timing();
  const std::string db_path = chat_db_path(app.paths());
  std::int64_t total = 0;

  for (;;) {
    if (guard.superseded()) {
      log_info(kTargetSync,
               "[imessage] drain superseded by a newer sync request — stopping to restart from "
               "its floor");
      break;
    }
    log_info(kTargetSync, "[imessage] reading chat.db (cursor rowid={})", cursor);
    auto batch = read_drain_batch(db_path, cursor, timing.batch_limit);
    if (!batch.ok()) {
      log_warn(kTargetSync, "[imessage] read failed: {}", batch.error());
      break;
    }
    const std::int64_t n = static_cast<std::int64_t>(batch->rows.size());
    if (n == 0) {
      if (total == 0) log_info(kTargetSync, "[imessage] no new messages since rowid {}", cursor);
      break;
    }
    std::vector<Json> events;
    events.reserve(batch->rows.size());
    for (const auto& row : batch->rows) events.push_back(conversation_event_from_row(row, token));
    batch->rows.clear();
    batch->rows.shrink_to_fit();

    auto accepted = post_conversation_events(api_base, token, events, timing);
    if (!accepted.ok()) {
      log_warn(kTargetSync, "[imessage] post failed ({}); retrying once in 3s…", accepted.error());
      sleep_for(timing.post_retry_delay);
      accepted = post_conversation_events(api_base, token, events, timing);
      if (!accepted.ok()) {
        log_warn(kTargetSync, "[imessage] post failed again (retry next cycle): {}",
                 accepted.error());
        break;
      }
    }
    cursor = batch->highest_rowid;
    write_cursor(app, cursor);
    total += n;
    log_info(kTargetSync, "[imessage] synced {} events (accepted {}); {} this pass, cursor now {}",
             n, accepted.value(), total, cursor);

    if (!batch->more_may_follow) break;
    if (total >= timing.pass_event_cap) {
      log_warn(kTargetSync, "[imessage] hit {}-event cap this pass; continuing next cycle",
               timing.pass_event_cap);
      break;
    }
    sleep_for(timing.batch_pause);
  }

  guard.release();
  if (total >= 1) log_info(kTargetSync, "[imessage] sync pass complete: {} events", total);
  if (guard.rerun_needed()) {
    log_info(kTargetSync, "[imessage] re-running to honor a queued backfill request");
    spawn_sync_pass(app);
  }
}

void run_pass(const AppHandle& app) {
  // 1. Token.
  const std::optional<std::string> token = app.sync_config().device_token();
  if (!token || token->empty()) {
    log_info(kTargetSync, "[imessage] run_once: no device token yet — skipping");
    return;
  }
  // 2. API base.
  std::optional<std::string> base = app.sync_config().api_base();
  if (!base || base->empty()) base = app.config().api_base_url;
  const std::string api_base = trim_api_base(*base);

  // 3. Heartbeat.
  std::optional<std::string> backfill_request;
  auto heartbeat = send_heartbeat(api_base, *token, app.timing());
  if (!heartbeat.ok()) {
    log_warn(kTargetSync, "[imessage] heartbeat failed (non-blocking): {}", heartbeat.error());
  } else {
    backfill_request = heartbeat.value();
  }

  // 4. Contacts, when due.
  sync_contacts_if_due(app, api_base, *token);

  // 5-7. Cursor, first-sync seeding, server-requested backfill.
  std::int64_t cursor = read_cursor(app);
  cursor = seed_first_sync(app, cursor);
  if (backfill_request) handle_server_backfill(app, *backfill_request, cursor);

  // 8. Drain guard (snapshot first, then the exchange).
  DrainGuard guard(app);
  if (!guard.acquired()) {
    log_info(kTargetSync, "[imessage] a drain is already running — this pass won't start a second");
    return;
  }
  // 9. A staged floor replaces the cursor, in either direction.
  if (auto floor = guard.take_staged_floor()) cursor = *floor;

  // 10-12.
  drain(app, guard, api_base, *token, cursor);
}

}  // namespace

Result<DrainBatch> read_drain_batch(const std::string& db_path, std::int64_t cursor,
                                    std::int64_t limit) {
  limit = std::max<std::int64_t>(limit, 1);
  auto read = read_message_batch(db_path, cursor, limit + 1);
  if (!read.ok()) return make_error(read.error());
  std::vector<MessageRow>& rows = read->rows;
  const auto limit_size = static_cast<std::size_t>(limit);

  DrainBatch out;
  out.more_may_follow = rows.size() >= limit_size;
  if (rows.size() <= limit_size) {
    out.highest_rowid = read->highest_rowid;
    out.rows = std::move(rows);
    return out;
  }

  // One row past the limit came back.
  const std::int64_t last = rows[limit_size - 1].rowid;
  if (rows[limit_size].rowid != last) {
    rows.resize(limit_size);
    out.highest_rowid = std::max(cursor, last);
    out.rows = std::move(rows);
    return out;
  }
  if (rows.front().rowid != last) {
    // Leave the split message for the next batch, which starts with it.
    while (rows.back().rowid == last) rows.pop_back();
    out.highest_rowid = std::max(cursor, rows.back().rowid);
    out.rows = std::move(rows);
    return out;
  }

  // The whole batch is one message with more rows than the limit: read it whole.
  std::int64_t wider = limit + 1;
  for (;;) {
    if (__builtin_mul_overflow(wider, std::int64_t{2}, &wider))
      return make_error("row group too large");
    auto again = read_message_batch(db_path, cursor, wider);
    if (!again.ok()) return make_error(again.error());
    std::vector<MessageRow>& all = again->rows;
    const bool group_ends = all.empty() || all.back().rowid != all.front().rowid;
    if (!group_ends && all.size() >= static_cast<std::size_t>(wider)) continue;
    const std::int64_t group = all.empty() ? last : all.front().rowid;
    while (!all.empty() && all.back().rowid != group) all.pop_back();
    out.highest_rowid = std::max(cursor, group);
    out.rows = std::move(all);
    return out;
  }
}

void run_once(const AppHandle& app) {
  // Nothing in a pass is expected to throw; this keeps an unexpected
  // exception (allocation failure, a library bug) from ending the process
  // from a detached thread. The drain guard frees itself on unwind.
  try {
    run_pass(app);
  } catch (const std::exception& e) {
    log_warn(kTargetSync, "[imessage] sync pass aborted: {}", e.what());
  } catch (...) {
    log_warn(kTargetSync, "[imessage] sync pass aborted: unknown error");
  }
}

}  // namespace vantrove
