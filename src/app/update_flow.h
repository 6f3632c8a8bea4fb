#pragma once
// The once-per-launch update check: obtain the updater from the build's
// settings, check, and download and install a newer release in the
// background. Only outcomes worth a user's attention reach the log; an
// offline start or an up-to-date installation logs nothing visible.
#include <filesystem>
#include <string>

#include "app/app.h"

namespace vantrove {

// Blocking; meant for a background thread. Never throws.
void run_update_check(const AppHandle& app);

// The same with the installed copy and the manifest's platform key given,
// instead of located from the running executable and the build's platform.
void run_update_check(const AppHandle& app, const std::filesystem::path& install_target,
                      const std::string& platform_key);

}  // namespace vantrove
