#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/identity.h"
#include "app/log.h"
#include "app/update_flow.h"
#include "bridge/device_token.h"
#include "bridge/menu.h"
#include "bridge/native_state.h"
#include "bridge/sentinels.h"
#include "bridge/web_commands.h"
#include "platform/url.h"
#include "sync/coordination.h"
#include "sync/onboarding.h"

namespace vantrove {

Status setup_app(const AppHandle& app, DesktopShell& shell) {
  // 1. The page's start-up script, with the resume marker of a relaunch.
  std::string init_script = native_init_script(consume_resume_marker(app));

  // 2. The main window with its navigation handler.
  std::string url = app.config().web_app_url();
  if (!parse_url(url)) {
    std::fputs("static main window URL is valid\n", stderr);
    std::abort();
  }
  MainWindowOptions window;
  window.label = kMainWindowLabel;
  window.title = std::string(kProductName);
  window.width = 1440;
  window.height = 900;
  window.min_width = 960;
  window.min_height = 600;
  window.url = url;
  window.init_script = init_script;
  window.on_navigation = [app](const NavigationRequest& r) { return handle_navigation(app, r); };
  if (Status s = shell.build_main_window(window); !s.ok()) return s;

  // 3. The menu and its handler.
  auto menu = build_app_menu(app);
  if (!menu.ok()) return make_error(menu.error());
  if (Status s = shell.set_menu(*menu, [app](const std::string& id) { handle_menu_event(app, id); });
      !s.ok()) {
    return s;
  }

  // 4. Closing the window only hides it.
  if (shell.window_exists(kMainWindowLabel)) shell.install_close_handler();

  // 5. One update check per launch, in the background; nobody waits for it.
  try {
    std::thread([app] { run_update_check(app); }).detach();
  } catch (const std::system_error& e) {
    log_warn(kTargetApp, "[updater] init failed (likely missing pubkey or endpoint): {}", e.what());
  }

  // 6. The stored token, before the first pass of the loop.
  restore_device_token(app);

  // 7. The sync loop; its first pass runs at once.
  spawn_sync_loop(app);

  // 8. The Full Disk Access watcher.
  try {
    std::thread([app] { watch_full_disk_access(app); }).detach();
  } catch (const std::system_error&) {
    // Without the watcher the page learns nothing about access; syncing goes on.
  }
  return ok_status();
}

}  // namespace vantrove
