// The process entry of Vantrove desktop.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/build_config.h"
#include "app/gui/desktop_shell.h"
#include "app/log.h"
#include "app/startup.h"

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
  // Before any thread exists: libcurl's global state is not thread-safe to set up.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // SyncConfig starts with both fields absent; HOME is read once, here.
  AppHandle app = AppHandle::create(compiled_build_config(), Paths::from_environment());
  auto shell = create_desktop_shell(app);
  if (!shell.ok()) run_failed("Error(\"" + shell.error() + "\")");

  auto status = (*shell)->run([app, s = *shell] { return setup_app(app, *s); });
  if (!status.ok()) run_failed("Setup(\"" + status.error() + "\")");
  return *status;
}
