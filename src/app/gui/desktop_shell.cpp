/*
 * Assembles the GTK shell's options from the core (page commands, trusted-page checks, bridge
 * scripts, the sentinel path prefix and the system URL opener), then creates the shell and records
 * it in the application context.
 */
#include "app/gui/desktop_shell.h"

#include "bridge/page_bridge_js.h"
#include "bridge/sentinels.h"
#include "bridge/web_commands.h"
#include "platform/os_commands.h"

namespace vantrove {

GtkShellOptions desktop_shell_options(const AppHandle& app) {
  GtkShellOptions options;
  // Each callback captures its own copy of the handle, so the shared context stays alive as long
  // as the shell keeps these callbacks.
  options.on_command = [app](const std::string& name, const std::string& args) {
    return handle_web_command(app, name, args);
  };
  options.is_trusted_page = [app](const std::string& uri) {
    return is_trusted_page_uri(app.config(), uri);
  };
  options.bridge_world_name = kBridgeIsolatedWorldName;
  options.bridge_isolated_script = kBridgeIsolatedWorldScript;
  options.bridge_main_script = kBridgeMainWorldScript;
  options.confirmed_path_prefix = std::string(kSentinelRoot);
  options.url_opener = [](const std::string& url) { open_url_with_system(url); };
  return options;
}

Result<std::shared_ptr<GtkShell>> create_desktop_shell(const AppHandle& app) {
  auto shell = GtkShell::create(desktop_shell_options(app));
  // Only a created shell is stored; on failure the context keeps its previous shell and the error
  // is returned unchanged.
  if (shell.ok()) app.ctx().shell = *shell;
  return shell;
}

}  // namespace vantrove
