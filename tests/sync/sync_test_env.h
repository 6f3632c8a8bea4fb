#pragma once
// Shared set-up of the sync engine tests: a temporary home, the local CRM
// server on loopback, an application handle pointed at it with shortened
// delays, and a log capture. Pass threads started during a test are waited
// for (with a deadline) before anything is torn down.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/app.h"
#include "imessage/chat_db.h"
#include "mock_crm_server.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "sync/coordination.h"
#include "sync/state_files.h"

namespace vantrove::test {

inline constexpr const char* kSyncTestToken = "vtd_sync_test_token";

inline Timing fast_timing() {
  Timing t;
  t.post_retry_delay = std::chrono::milliseconds(20);
  t.batch_pause = std::chrono::milliseconds(1);
  t.loop_period = std::chrono::milliseconds(20);
  return t;
}

struct SyncEnv {
  LogCapture log;
  TempHome home;
  mockcrm::MockCrm server{mockcrm::Options{.token = kSyncTestToken}};
  AppHandle app;

  explicit SyncEnv(Timing timing = fast_timing()) {
    std::string error;
    if (!server.start(&error)) ADD_FAILURE() << "mock CRM did not start: " << error;
    BuildConfig config;
    config.api_base_url = server.api_base();
    app = AppHandle::create(config, home.paths(), timing);
    app.sync_config().set_device_token(kSyncTestToken);
    // Most tests are about the drain; they start with seeding settled.
    write_seeded_flag(app);
  }
  ~SyncEnv() { EXPECT_TRUE(wait_for_passes()) << "pass threads still running at teardown"; }

  bool wait_for_passes(std::chrono::milliseconds deadline = std::chrono::seconds(30)) const {
    return wait_until([&] { return active_pass_threads(app) == 0; }, deadline);
  }

  nlohmann::json stats() const { return server.stats(); }
  std::int64_t events_received() const { return stats()["events"]["received"].get<std::int64_t>(); }
  std::vector<std::int64_t> batch_sizes() const {
    return stats()["events"]["batchSizes"].get<std::vector<std::int64_t>>();
  }
  std::int64_t heartbeats() const { return stats()["heartbeats"]["count"].get<std::int64_t>(); }
  std::string cursor_file() const {
    return home.read(kDataDirRel + kCursorFileName);
  }
};

}  // namespace vantrove::test
