/*
 * Sends each record to standard error, then to an append-only log file, then to an optional
 * observer. install_logger publishes one FileLogger through an atomic pointer, and log_record
 * drops everything until that happens. The file's own mutex serialises file writes. The observer
 * is copied under its lock and called after the lock is released, so an observer that logs or
 * replaces itself does not deadlock.
 */
#include "app/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/identity.h"
#include "platform/paths.h"

namespace vantrove {
namespace {

class FileLogger {
 public:
  explicit FileLogger(std::string path) : path_(std::move(path)) {}

  void write(std::string_view line) {
    std::lock_guard<std::mutex> lock(mu_);
    // The file opens on the first record rather than at install, with parent folders created first
    // and their errors ignored; if opening fails, the next record tries again.
    if (fd_ < 0) {
      std::error_code ec;
      auto parent = std::filesystem::path(path_).parent_path();
      if (!parent.empty()) std::filesystem::create_directories(parent, ec);
      fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      if (fd_ < 0) return;  // retried at the next record
    }
    write_all(fd_, line);
  }

  // Loops because write may accept only part of the buffer; EINTR retries, and any other error
  // drops the rest of the line.
  static void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // write errors are ignored; the file stays open
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  std::string path_;
  std::mutex mu_;
  int fd_ = -1;
};

std::atomic<FileLogger*> g_logger{nullptr};
std::mutex g_observer_mu;
std::function<void(LogLevel, std::string_view, std::string_view)> g_observer;

}  // namespace

std::string_view log_level_word(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  // Reached only for a value outside the five enumerators.
  return "INFO";
}

std::string log_file_path_for_home(std::string_view home) {
  std::string rel = fmt::format("Library/Logs/{}/vantrove.log", kBundleIdentifier);
  if (home.empty()) return rel;
  return (std::filesystem::path(std::string(home)) / rel).string();
}

void install_logger() {
  // The installed logger is never deleted, so a pointer loaded by any thread stays valid for the
  // life of the process.
  auto* logger = new FileLogger(log_file_path_for_home(home_from_environment()));
  FileLogger* expected = nullptr;
  // If another call installed first, this logger is discarded and the first one stays.
  if (!g_logger.compare_exchange_strong(expected, logger)) delete logger;
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  FileLogger* logger = g_logger.load();
  if (logger == nullptr) return;  // nothing logs before install_logger
  // The target is not part of the line; only the observer receives it.
  std::string line = fmt::format("[{}] {}\n", log_level_word(level), message);
  FileLogger::write_all(STDERR_FILENO, line);
  logger->write(line);
  std::function<void(LogLevel, std::string_view, std::string_view)> observer;
  {
    std::lock_guard<std::mutex> lock(g_observer_mu);
    observer = g_observer;
  }
  if (observer) observer(level, target, message);
}

void set_log_observer(std::function<void(LogLevel, std::string_view, std::string_view)> fn) {
  std::lock_guard<std::mutex> lock(g_observer_mu);
  g_observer = std::move(fn);
}

}  // namespace vantrove
