/*
 * Collects log lines in memory for a test by registering an observer that copies each line into a
 * list under a mutex. The logger is installed once per process, with HOME pointed at a scratch
 * folder. All queries read the same list, and clear empties it.
 */
#include "support/log_capture.h"

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace vantrove::test {
namespace {

// The logger reads HOME once when it is installed: point it at a scratch
// folder so tests never write into the real user's Logs folder.
void install_test_logger() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string dir = (std::filesystem::temp_directory_path() / "vantrove-test-logs-XXXXXX").string();
    // If the scratch folder cannot be made, the system temp folder itself is used.
    if (::mkdtemp(dir.data()) == nullptr) dir = std::filesystem::temp_directory_path().string();
    const char* old = ::getenv("HOME");
    // A copy is kept because the pointer from getenv may no longer be valid once HOME is set.
    std::string saved = old ? old : "";
    ::setenv("HOME", dir.c_str(), 1);
    install_logger();
    // HOME is put back, or removed if it was unset before, so only the logger saw the scratch
    // value.
    if (old) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
  });
}

}  // namespace

LogCapture::LogCapture() {
  install_test_logger();
  set_log_observer([this](LogLevel level, std::string_view target, std::string_view message) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back({level, std::string(target), std::string(message)});
  });
}

// An empty observer replaces this one, so the logger stops calling into the destroyed object.
LogCapture::~LogCapture() { set_log_observer({}); }

std::vector<CapturedLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (auto& l : lines_) out.push_back(l.message);
  return out;
}

bool LogCapture::contains(const std::string& message) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& l : lines_)
    if (l.message == message) return true;
  return false;
}

int LogCapture::count_prefix(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (auto& l : lines_)
    if (l.message.rfind(prefix, 0) == 0) ++n;
  return n;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.clear();
}

}  // namespace vantrove::test
