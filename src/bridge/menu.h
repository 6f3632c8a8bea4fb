#pragma once
// The application menu as data, and the handler of its events.
//
// Standard items (MenuItem::Kind::Standard) carry one of these role ids in
// MenuItem::id; the backend maps each to the platform's predefined item, with
// the platform's own label, shortcut and action unless MenuItem::label is set:
//
//   "about"         About panel, shown with MenuModel::about
//   "services"      the Services submenu
//   "hide"          hide the application
//   "hide-others"   hide the other applications
//   "show-all"      show all applications
//   "quit"          quit the application (ends the event loop)
//   "close-window"  close the key window
//   "undo", "redo", "cut", "copy", "paste", "select-all"   editing actions
//   "minimize"      minimize the window
//   "zoom"          the platform's maximize item
//   "fullscreen"    toggle full screen
//
// Standard items never reach handle_menu_event. Custom items deliver their id.
#include <string>

#include "app/app.h"
#include "app/result.h"
#include "shell/shell.h"

namespace vantrove {

// The whole menu bar, in order, with the About metadata. Building data cannot
// fail today; the Result keeps the contract that start-up treats a menu error
// as its own.
Result<MenuModel> build_app_menu(const AppHandle& app);

// Runs the action of a custom item; unknown ids do nothing. Items that drive
// the page first look up window "main" and drop the event when it is absent.
void handle_menu_event(const AppHandle& app, const std::string& id);

// Evaluates "window.location.hash = '<hash>'" in window "main", with every
// "'" in the hash written as "\'" (and every "\" as "\\", so that the
// string literal cannot be ended early). The result is ignored.
void set_location_hash(const AppHandle& app, const std::string& hash);

// Hands the URL to the system's default handler; failures are ignored.
void open_external_url(const AppHandle& app, const std::string& url);

// The scripts the menu evaluates (exposed for tests of the page side).
inline constexpr const char* kReloadScript = "window.location.reload()";
inline constexpr const char* kToggleSidebarScript =
    "if (typeof setSidebarCollapsed === 'function') { "
    "setSidebarCollapsed(!state.sidebarCollapsed); }";

}  // namespace vantrove
