/*
 * Relaunches the app: it writes an optional resume marker, spawns a detached delayed relaunch,
 * then ends this process.
 */
#include "bridge/process_helpers.h"

#include <cstdlib>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "sync/state_files.h"

namespace vantrove {

void restart_vantrove(const AppHandle& app, std::optional<std::string> resume) {
  if (resume) {
    std::string marker = trim_unicode_copy(*resume);
    if (!marker.empty()) write_state_text(app, kResumeMarkerFileName, marker);
  }

  // Without a known executable path no relaunch starts, but the process still exits.
  if (auto exe = current_executable_path()) {
    (void)spawn_detached(relaunch_argv(kHostOs, *exe, app.timing().relaunch_delay_s));
  }

  Shell* shell = app.shell();
  // On success the event loop ends later and this call returns; otherwise std::exit ends the
  // process here.
  if (shell != nullptr && shell->request_exit(0)) return;
  std::exit(0);
}

}  // namespace vantrove
