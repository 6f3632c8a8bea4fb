#pragma once
// Process-wide logger: "[LEVEL] message\n" to standard error, then appended to
// the log file under its lock. Maximum level is info; debug and trace calls
// return before their arguments are formatted.

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace vantrove {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Logical sources of lines; never written into a line.
inline constexpr std::string_view kTargetApp = "vantrove_desktop";
inline constexpr std::string_view kTargetSync = "vantrove_desktop::sync";
inline constexpr std::string_view kTargetContacts = "vantrove_desktop::contacts";

inline constexpr LogLevel kMaxLogLevel = LogLevel::Info;

std::string_view log_level_word(LogLevel level);

// Log path for a HOME value: HOME joined with the Logs folder and file name;
// an empty home gives the same path relative to the working directory.
std::string log_file_path_for_home(std::string_view home);

// Installs the process-wide logger (HOME read once). A second call is ignored.
void install_logger();

// Writes one record at error/warn/info; never fails towards the caller.
void log_record(LogLevel level, std::string_view target, std::string_view message);

// Test hook: every record that is written is also handed to the observer
// (after standard error and the file). Pass an empty function to remove it.
void set_log_observer(std::function<void(LogLevel, std::string_view target, std::string_view)> fn);

template <class... Args>
inline void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> f,
                   Args&&... args) {
  if (static_cast<int>(level) > static_cast<int>(kMaxLogLevel)) return;
  log_record(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
inline void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::Error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
inline void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
inline void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::Info, target, f, std::forward<Args>(args)...);
}
// Discarded where made: the maximum level is info, so nothing is formatted.
template <class... Args>
inline void log_debug(std::string_view, fmt::format_string<Args...>, Args&&...) {}
template <class... Args>
inline void log_trace(std::string_view, fmt::format_string<Args...>, Args&&...) {}

}  // namespace vantrove
