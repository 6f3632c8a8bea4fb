/*
 * Builds the argument vectors for notifications, the Full Disk Access settings pane, opening
 * addresses and a delayed relaunch as pure functions of OsFlavor. The runners start them with
 * spawn_detached for kHostOs. Builders and runners are kept apart so both platforms' command lines
 * can be produced on either platform; the runners discard the Status.
 */
#include "platform/os_commands.h"

#include <unistd.h>

#include <filesystem>

#include "app/identity.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <cstdint>
#endif

namespace vantrove {
namespace fs = std::filesystem;

std::string clean_notification_text(std::string_view message) {
  std::string out(message);
  for (char& c : out) {
    if (c == '\\') c = ' ';
  }
  for (char& c : out) {
    if (c == '"') c = '\'';
  }
  return out;
}

std::string notification_statement(std::string_view message) {
  std::string out = "display notification \"";
  out += clean_notification_text(message);
  out += "\" with title \"";
  out += kProductName;
  out += "\"";
  return out;
}

Argv notification_argv(OsFlavor os, std::string_view message) {
  if (os == OsFlavor::MacOS) return {"osascript", "-e", notification_statement(message)};
  return {"notify-send", std::string(kProductName), clean_notification_text(message)};
}

std::vector<Argv> full_disk_access_argvs(OsFlavor os) {
  if (os == OsFlavor::MacOS) {
    return {{"osascript", "-e", kSettingsActivationStatement}, {"open", kFullDiskAccessPaneUrl}};
  }
  return {{"xdg-open", kFullDiskAccessPaneUrl}};
}

Argv open_url_argv(OsFlavor os, std::string_view url) {
  return {os == OsFlavor::MacOS ? "open" : "xdg-open", std::string(url)};
}

// Walks upward: "/Applications/X.app/Contents/MacOS/x" yields "/Applications/X.app". The loop ends
// at the top because the parent of "/" is "/" and the parent of a bare relative name is empty.
std::optional<std::string> find_app_bundle(std::string_view exe_path) {
  fs::path p{std::string(exe_path)};
  for (;;) {
    if (p.extension() == ".app") return p.string();
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = parent;
  }
}

Argv relaunch_argv(OsFlavor os, std::string_view exe_path, int delay_seconds) {
  std::string sleep = "sleep " + std::to_string(delay_seconds) + "; ";
  if (os == OsFlavor::MacOS) {
    if (auto bundle = find_app_bundle(exe_path)) {
      // The second "sh" fills $0, so the bundle path becomes $1.
      return {"sh", "-c", sleep + "open \"$1\"", "sh", *bundle};
    }
  }
  return {"sh", "-c", sleep + "\"$1\"", "sh", std::string(exe_path)};
}

std::optional<std::string> current_executable_path() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  // A first call with no buffer only stores the required size in size; the second call fills the
  // buffer.
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  // Cuts the string at its first NUL, dropping unused trailing bytes.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  if (buf.empty()) return std::nullopt;
  return buf;
#else
  // Linux exposes the running binary through the /proc/self/exe link; an unreadable link gives
  // absent.
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p.string();
#endif
}

void post_notification(std::string_view message) {
  (void)spawn_detached(notification_argv(kHostOs, message));
}

void open_full_disk_access_settings() {
  // Every child starts, in order, without waiting for the one before; none is
  // a fallback for another.
  for (const auto& argv : full_disk_access_argvs(kHostOs)) (void)spawn_detached(argv);
}

void open_url_with_system(std::string_view url) {
  (void)spawn_detached(open_url_argv(kHostOs, url));
}

}  // namespace vantrove
