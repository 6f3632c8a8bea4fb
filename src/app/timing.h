#pragma once
// Every delay and limit of the program, defined once. Production always uses
// the defaults; tests shorten delays by constructing their own Timing.
#include <chrono>
#include <cstdint>

namespace vantrove {

using namespace std::chrono_literals;

struct Timing {
  // sync pass and loop
  std::chrono::milliseconds loop_period = 900s;
  std::chrono::milliseconds post_retry_delay = 3s;
  std::chrono::milliseconds batch_pause = 300ms;
  std::int64_t batch_limit = 400;
  std::int64_t pass_event_cap = 20000;
  std::int64_t contacts_interval_s = 21600;
  // first-sync seeding keeps this many newest row ids
  std::int64_t seed_window_rows = 10000;
  // history windows
  std::int64_t seconds_per_year = 31536000;
  std::int64_t recent_window_days = 90;
  std::int64_t recent_window_s() const { return recent_window_days * 86400; }
  // Full Disk Access watcher
  std::chrono::milliseconds fda_first_probe_delay = 2s;
  std::chrono::milliseconds fda_push_interval = 4s;
  int fda_push_count = 5;
  std::chrono::milliseconds fda_probe_interval = 5s;
  int fda_probe_count = 60;
  // relaunch: "sleep 1; ..."
  int relaunch_delay_s = 1;
  // HTTP timeouts per endpoint
  std::chrono::milliseconds events_timeout = 45s;
  std::chrono::milliseconds contacts_timeout = 60s;
  std::chrono::milliseconds heartbeat_timeout = 15s;
  // database busy timeout
  int sqlite_busy_timeout_ms = 5000;
};

}  // namespace vantrove
