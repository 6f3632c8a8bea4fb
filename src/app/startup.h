#pragma once
// Start-up: the order in which everything is created and started.
#include "app/app.h"
#include "app/result.h"
#include "shell/shell.h"

namespace vantrove {

inline constexpr const char* kSentinelPathPrefix = "/__vantrove_native/";

// Runs once on the main thread when the event loop is ready. An error ends
// start-up (the window or the menu could not be built).
Status setup_app(const AppHandle& app, DesktopShell& shell);

// The page-command dispatcher, as the shell calls it.
CommandOutcome dispatch_web_command(const AppHandle& app, const std::string& name,
                                    const std::string& args_json);

}  // namespace vantrove
