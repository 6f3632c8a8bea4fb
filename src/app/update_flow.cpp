/*
 * Runs the update check for a background thread. It builds UpdaterSettings from the build
 * configuration and the compiled version, creates the Updater, asks for a newer release, then
 * downloads and installs it. Every outcome, including exceptions, ends in a log line; nothing is
 * returned or thrown to the caller.
 */
#include "app/update_flow.h"

#include <exception>

#include "app/identity.h"
#include "app/log.h"
#include "app/updater.h"

namespace vantrove {

void run_update_check(const AppHandle& app) {
  // An empty install target and the build's platform key fill in the general overload's arguments.
  run_update_check(app, {}, current_platform_key());
}

void run_update_check(const AppHandle& app, const std::filesystem::path& install_target,
                      const std::string& platform_key) {
  try {
    UpdaterSettings settings;
    settings.endpoint = app.config().update_endpoint;
    settings.pubkey = app.config().update_pubkey;
    settings.current_version = std::string(kAppVersion);
    settings.platform_key = platform_key;
    settings.install_target = install_target;

    auto updater = Updater::create(std::move(settings));
    // Settings that cannot make an updater are logged as a warning, so a build without a key or
    // endpoint shows why no update happened.
    if (!updater) {
      log_warn(kTargetApp, "[updater] init failed (likely missing pubkey or endpoint): {}",
               updater.error());
      return;
    }

    auto checked = updater->check();
    if (!checked) {
      // log_debug discards its text because the maximum level is info, so an offline check or an
      // up-to-date install leaves no line.
      log_debug(kTargetApp, "[updater] check failed (offline / endpoint down?): {}",
                checked.error());
      return;
    }
    // A successful check with no value means no newer release exists.
    if (!checked->has_value()) {
      log_debug(kTargetApp, "[updater] already on latest version");
      return;
    }
    const ReleaseUpdate& update = **checked;
    log_info(kTargetApp, "[updater] new version available: {} → {}", update.current_version,
             update.version);

    auto installed = updater->download_and_install(
        update,
        [](std::size_t chunk, std::optional<std::uint64_t> total) {
          // The total appears as Some(n), or None when the size is unknown.
          log_debug(kTargetApp, "[updater] downloaded {} of {} bytes", chunk,
                    total ? "Some(" + std::to_string(*total) + ")" : std::string("None"));
        },
        [] { log_info(kTargetApp, "[updater] download complete — install staged"); });
    if (installed) {
      log_info(kTargetApp, "[updater] installed; new version takes effect on next launch");
    } else {
      log_warn(kTargetApp, "[updater] install failed: {}", installed.error());
    }
  } catch (const std::exception& e) {
    // Nothing escapes the background task.
    log_warn(kTargetApp, "[updater] install failed: {}", e.what());
  } catch (...) {
    log_warn(kTargetApp, "[updater] install failed: {}", "unexpected error");
  }
}

}  // namespace vantrove
