#pragma once
// Command lines for the operating system's tools, as pure functions for
// both platforms (so both are tested on any machine), and the fire-and-forget
// runners that start them on the platform this binary was built for.
//
// macOS uses its own tools: "open", "osascript", "sh". On Linux, addresses
// and the settings-pane address go to "xdg-open" and notifications to
// "notify-send"; the step that brings System Settings to the front has no
// counterpart there and is left out. Debian's /usr/bin/open is a different
// program and is never started.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace vantrove {

enum class OsFlavor { MacOS, Linux };

#ifdef __APPLE__
inline constexpr OsFlavor kHostOs = OsFlavor::MacOS;
#else
inline constexpr OsFlavor kHostOs = OsFlavor::Linux;
#endif

inline constexpr const char* kFullDiskAccessPaneUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
inline constexpr const char* kSettingsActivationStatement =
    "tell application \"System Settings\" to activate";

// Backslashes become blanks, then double quotes become apostrophes, so the
// text cannot leave the AppleScript string it is put in.
std::string clean_notification_text(std::string_view message);

// display notification "<cleaned>" with title "Vantrove"
std::string notification_statement(std::string_view message);

// macOS: osascript -e <statement>. Linux: notify-send Vantrove <cleaned>.
Argv notification_argv(OsFlavor os, std::string_view message);

// The children that open the Full Disk Access pane, in start order.
// macOS: the activation statement through osascript, then open <pane>.
// Linux: xdg-open <pane>.
std::vector<Argv> full_disk_access_argvs(OsFlavor os);

// macOS: open <url>. Linux: xdg-open <url>.
Argv open_url_argv(OsFlavor os, std::string_view url);

// The nearest of exe_path and its ancestors whose extension is exactly
// "app" (the path itself is tried first); absent when there is none.
std::optional<std::string> find_app_bundle(std::string_view exe_path);

// The delayed relaunch: sh -c "sleep <delay>; <command>" sh <path>.
// The path travels as the positional argument $1 and is never part of the
// command text, so quotes, "$" or backticks in it cannot change the command.
// macOS inside a bundle: <command> is open "$1" with the bundle path;
// otherwise (and always on Linux) it is "$1" with the executable's path.
Argv relaunch_argv(OsFlavor os, std::string_view exe_path, int delay_seconds);

// Path of the running executable; absent when it cannot be determined.
std::optional<std::string> current_executable_path();

// Fire-and-forget runners on the host platform: start the children, never
// wait, ignore every failure, log nothing.
void post_notification(std::string_view message);
void open_full_disk_access_settings();
void open_url_with_system(std::string_view url);

}  // namespace vantrove
