#pragma once
// Builds the GTK shell wired to the core: page commands, trusted pages,
// bridge scripts and the system URL opener. Used by main() and window tests.
#include <memory>

#include "app/app.h"
#include "app/result.h"
#include "shell/gtk/gtk_shell.h"

namespace vantrove {

GtkShellOptions desktop_shell_options(const AppHandle& app);

// Creates the shell and stores it in the application context.
Result<std::shared_ptr<GtkShell>> create_desktop_shell(const AppHandle& app);

}  // namespace vantrove
