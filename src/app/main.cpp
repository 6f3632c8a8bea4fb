// The process entry of Vantrove desktop.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/build_config.h"
#include "app/log.h"
#include "app/startup.h"
#include "bridge/page_bridge_js.h"
#include "bridge/web_commands.h"
#include "platform/os_commands.h"
#include "shell/gtk/gtk_shell.h"

namespace {

[[noreturn]] void run_failed(const std::string& debug_text) {
  std::fprintf(stderr, "error while running vantrove-desktop: %s\n", debug_text.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

int main() {
  using namespace vantrove;
  install_logger();
  log_info(kTargetApp, "[boot] Vantrove desktop starting");

  // SyncConfig starts with both fields absent.
  AppHandle app = AppHandle::create(compiled_build_config(), Paths::from_environment());

  GtkShellOptions options;
  options.on_command = [app](const std::string& name, const std::string& args) {
    return dispatch_web_command(app, name, args);
  };
  options.is_trusted_page = [app](const std::string& uri) {
    return is_trusted_page_uri(app.config(), uri);
  };
  options.bridge_world_name = kBridgeIsolatedWorldName;
  options.bridge_isolated_script = kBridgeIsolatedWorldScript;
  options.bridge_main_script = kBridgeMainWorldScript;
  options.confirmed_path_prefix = kSentinelPathPrefix;
  options.url_opener = [](const std::string& url) { open_url_with_system(url); };

  auto shell = GtkShell::create(std::move(options));
  if (!shell.ok()) run_failed("Error(\"" + shell.error() + "\")");
  app.ctx().shell = *shell;

  auto status = (*shell)->run([app, s = *shell] { return setup_app(app, *s); });
  if (!status.ok()) run_failed("Setup(\"" + status.error() + "\")");
  return *status;
}
