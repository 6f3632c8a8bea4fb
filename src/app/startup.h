#pragma once
// Start-up: the order in which everything is created and started.
#include "app/app.h"
#include "app/result.h"
#include "shell/shell.h"

namespace vantrove {

// Runs once on the main thread when the event loop is ready. An error ends
// start-up (the window or the menu could not be built).
Status setup_app(const AppHandle& app, DesktopShell& shell);

}  // namespace vantrove
