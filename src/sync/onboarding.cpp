#include "sync/onboarding.h"

#include <thread>

#include "app/log.h"
#include "bridge/native_state.h"  // push_native_state (header-only)
#include "imessage/chat_db.h"
#include "platform/os_commands.h"
#include "sync/sync_pass.h"

namespace vantrove {

bool has_full_disk_access(const Paths& paths) {
  return max_message_rowid(chat_db_path(paths)).ok();
}

void watch_full_disk_access(const AppHandle& app) {
  const Timing& t = app.timing();
  std::this_thread::sleep_for(t.fda_first_probe_delay);

  if (has_full_disk_access(app.paths())) {
    for (int i = 0; i < t.fda_push_count; ++i) {
      if (i > 0) std::this_thread::sleep_for(t.fda_push_interval);
      push_native_state(app, true, false);
    }
    return;
  }

  push_native_state(app, false, false);
  log_info(kTargetApp, "[onboarding] Full Disk Access not granted \u2014 opening settings pane");
  open_full_disk_access_settings();

  for (int i = 0; i < t.fda_probe_count; ++i) {
    std::this_thread::sleep_for(t.fda_probe_interval);
    if (!has_full_disk_access(app.paths())) continue;
    log_info(kTargetApp, "[onboarding] Full Disk Access granted \u2014 starting sync");
    push_native_state(app, true, true);
    run_once(app);
    push_native_state(app, true, false);
    return;
  }
  log_info(kTargetApp, "[onboarding] Full Disk Access still not granted after watch window");
}

}  // namespace vantrove
