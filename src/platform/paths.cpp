/*
 * Derives the program's file locations from a home folder and provides whole-file read and
 * atomic-replace helpers. Paths holds only home, and each accessor joins a fixed suffix to it. A
 * missing home gives absent for data_dir and data_file, and a relative path for the others.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "app/identity.h"
#include "app/log.h"
#include "platform/text.h"

namespace vantrove {
namespace fs = std::filesystem;

std::string home_from_environment() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return {};
  std::string value(home);
  // A HOME that is not valid UTF-8 is treated like an unset one.
  if (!is_valid_utf8(value)) return {};
  return value;
}

std::optional<std::string> Paths::data_dir() const {
  if (home.empty()) return std::nullopt;
  return (fs::path(home) / "Library/Application Support" / std::string(kBundleIdentifier)).string();
}

std::optional<std::string> Paths::data_file(const std::string& name) const {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  return (fs::path(*dir) / name).string();
}

std::string Paths::chat_db() const {
  if (home.empty()) return "Library/Messages/chat.db";
  return (fs::path(home) / "Library/Messages/chat.db").string();
}

std::string Paths::address_book_root() const {
  if (home.empty()) return "Library/Application Support/AddressBook";
  return (fs::path(home) / "Library/Application Support/AddressBook").string();
}

bool write_file_atomic(const std::string& path, const std::string& content, unsigned mode) {
  fs::path target(path);
  std::error_code ec;
  // A failure here is not reported; the open below then fails and the call returns false.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // The process id plus a per-thread random number keep concurrent writers from picking the same
  // temporary name, and O_EXCL refuses a name that already exists.
  std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const char* p = content.data();
  std::size_t left = content.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // fsync runs before the rename so the new name never points at unwritten data; readers of path
  // see either the old file or the complete new one.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  // On any failure the temporary file is removed and the target is left untouched.
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace vantrove
