#include "sync/coordination.h"

#include <exception>
#include <system_error>
#include <thread>

#include "app/log.h"
#include "sync/state_files.h"
#include "sync/sync_pass.h"

namespace vantrove {

void spawn_sync_pass(const AppHandle& app) {
  auto& active = app.sync().ACTIVE_PASS_THREADS;
  active.fetch_add(1);
  try {
    std::thread([app] {
      run_once(app);
      app.sync().ACTIVE_PASS_THREADS.fetch_sub(1);
    }).detach();
  } catch (const std::exception& e) {
    active.fetch_sub(1);
    log_warn(kTargetSync, "[imessage] couldn't start a sync pass thread: {}", e.what());
  }
}

void stage_backfill_floor(const AppHandle& app, std::int64_t floor, const std::string& label) {
  auto& sync = app.sync();
  sync.STAGED_FLOOR.exchange(floor);
  sync.SYNC_GENERATION.fetch_add(1);
  log_info(kTargetSync, "[imessage] backfill staged ({}); floor rowid {}", label, floor);
}

void queue_backfill(const AppHandle& app, std::int64_t floor, const std::string& label) {
  stage_backfill_floor(app, floor, label);
  spawn_sync_pass(app);
}

void sync_loop(const AppHandle& app) {
  for (;;) {
    run_once(app);
    std::this_thread::sleep_for(app.timing().loop_period);
  }
}

void spawn_sync_loop(const AppHandle& app) {
  try {
    std::thread([app] { sync_loop(app); }).detach();
  } catch (const std::exception& e) {
    log_warn(kTargetSync, "[imessage] couldn't start the sync loop thread: {}", e.what());
  }
}

DrainGuard::DrainGuard(const AppHandle& app) : app_(app) {
  auto& sync = app_.sync();
  snapshot_ = sync.SYNC_GENERATION.load();
  acquired_ = !sync.DRAIN_RUNNING.exchange(true);
}

DrainGuard::~DrainGuard() {
  release();
}

std::optional<std::int64_t> DrainGuard::take_staged_floor() {
  const std::int64_t floor = app_.sync().STAGED_FLOOR.exchange(-1);
  if (floor < 0) return std::nullopt;
  write_cursor(app_, floor);
  write_seeded_flag(app_);
  log_info(kTargetSync, "[imessage] applying staged backfill floor — draining from rowid {}",
           floor);
  return floor;
}

bool DrainGuard::superseded() const {
  return app_.sync().SYNC_GENERATION.load() != snapshot_;
}

void DrainGuard::release() {
  if (!acquired_) return;
  acquired_ = false;
  app_.sync().DRAIN_RUNNING.store(false);
}

bool DrainGuard::rerun_needed() const {
  auto& sync = app_.sync();
  return sync.SYNC_GENERATION.load() != snapshot_ || sync.STAGED_FLOOR.load() >= 0;
}

int active_pass_threads(const AppHandle& app) {
  return app.sync().ACTIVE_PASS_THREADS.load();
}

}  // namespace vantrove
