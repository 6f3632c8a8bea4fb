#pragma once
// Paths of the program, all derived from HOME (read once at start-up).
#include <optional>
#include <string>

namespace vantrove {

// HOME, or the empty text when it is unset or not valid UTF-8.
std::string home_from_environment();

struct Paths {
  std::string home;  // may be empty

  // "<home>/Library/Application Support/<bundle id>"; absent without a home.
  std::optional<std::string> data_dir() const;
  // data_dir() joined with a file name; absent without a home.
  std::optional<std::string> data_file(const std::string& name) const;
  // "<home>/Library/Messages/chat.db" (relative without a home).
  std::string chat_db() const;
  // "<home>/Library/Application Support/AddressBook" (relative without a home).
  std::string address_book_root() const;

  static Paths from_environment() { return Paths{home_from_environment()}; }
};

// Writes content to path atomically: a temporary file in the same folder,
// full write, close, rename. Creates missing parent folders (mode 0777 before
// umask). mode applies to the new file. Returns false on any failure.
bool write_file_atomic(const std::string& path, const std::string& content, unsigned mode = 0666);

// Reads a whole file; absent when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace vantrove
