// vantrove-sync-runner: sync passes for one home folder, outside the app.
//   vantrove-sync-runner --home DIR --api-base URL --token TOKEN
//                        [--passes N] [--loop-period-ms N] [--batch-limit N]
//                        [--batch-pause-ms N]
// Without --passes it runs the sync loop until it is killed. With --passes N
// it runs N passes, waits for the passes they started, and exits 0.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/log.h"
#include "platform/text.h"
#include "sync/coordination.h"
#include "sync/sync_pass.h"

namespace {

// Parses the command line as flag and value pairs into the home folder, API base, token and a
// Timing, then builds an app handle with the token in its sync configuration. It then either hands
// control to the sync loop or runs the requested number of passes spaced by the loop period.
// Before exiting it waits until no pass thread remains.
int usage(const std::string& problem) {
  std::cerr << "vantrove-sync-runner: " << problem << "\n"
            << "usage: vantrove-sync-runner --home DIR --api-base URL --token TOKEN [--passes N]\n"
               "         [--loop-period-ms N] [--batch-limit N] [--batch-pause-ms N]\n";
  return 2;
}

std::optional<std::int64_t> parse_count(const std::string& text) {
  // Only plain decimal digits are accepted, at most 12 of them, so the value fits in int64_t
  // without overflow. Empty text, signs and spaces are rejected, while "0" is accepted.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrove;
  std::string home, api_base, token;
  std::optional<std::int64_t> passes;
  Timing timing;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, so a trailing flag with nothing after it is reported as a
    // missing value, even if it is unknown.
    if (i + 1 >= argc) return usage("missing value for " + arg);
    const std::string value = argv[++i];
    if (arg == "--home") {
      home = value;
    } else if (arg == "--api-base") {
      api_base = value;
    } else if (arg == "--token") {
      token = value;
    } else {
      // Numeric options are parsed before their name is checked, so an unknown option with a
      // non-numeric value is reported as a bad number.
      auto n = parse_count(value);
      if (!n) return usage("bad number for " + arg);
      if (arg == "--passes") {
        passes = *n;
      } else if (arg == "--loop-period-ms") {
        timing.loop_period = std::chrono::milliseconds(*n);
      } else if (arg == "--batch-limit") {
        // Zero is refused only here; for example, --passes 0 runs no pass at all.
        if (*n < 1) return usage("--batch-limit must be at least 1");
        timing.batch_limit = *n;
      } else if (arg == "--batch-pause-ms") {
        timing.batch_pause = std::chrono::milliseconds(*n);
      } else {
        return usage("unknown option " + arg);
      }
    }
  }
  if (home.empty() || api_base.empty() || token.empty()) {
    return usage("--home, --api-base and --token are required");
  }

  install_logger();
  BuildConfig config;
  config.api_base_url = api_base;
  auto app = AppHandle::create(config, Paths{home}, timing);
  app.sync_config().set_device_token(token);
  log_info(kTargetSync, "[sync-runner] home {}, API base {}, token of {} characters", home,
           api_base, utf8_char_count(utf8_lossy(token)));

  if (!passes) sync_loop(app);
  for (std::int64_t i = 0; i < *passes; ++i) {
    // The pause falls only between passes: --passes 3 sleeps twice.
    if (i > 0) std::this_thread::sleep_for(timing.loop_period);
    run_once(app);
  }
  while (active_pass_threads(app) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return 0;
}
