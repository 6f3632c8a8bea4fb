#pragma once
// Process helpers: the relaunch, and (re-exported from the platform layer)
// the user notification and the Full Disk Access pane. All of them start
// children and never wait for them; they report nothing and log nothing.
#include <optional>
#include <string>

#include "app/app.h"
#include "platform/os_commands.h"  // post_notification, open_full_disk_access_settings

namespace vantrove {

// One-shot resume marker in the data directory, consumed by the next start.
inline constexpr const char* kResumeMarkerFileName = "ob_resume";

// Writes the trimmed resume text (when one is given and something is left)
// to the resume marker, starts the delayed relaunch of this executable or its
// bundle, and asks the shell to end the event loop with status 0. When that
// request cannot be delivered (no shell, or the shell refuses), the process
// exits with status 0 here and this call does not return.
void restart_vantrove(const AppHandle& app, std::optional<std::string> resume);

}  // namespace vantrove
