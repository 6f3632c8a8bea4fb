#include "sync/state_files.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/paths.h"
#include "platform/text.h"

namespace vantrove {

std::optional<std::string> read_state_text(const AppHandle& app, const std::string& name) {
  auto path = state_file_path(app, name);
  if (!path) return std::nullopt;
  auto bytes = read_file(*path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return trim_unicode_copy(*bytes);
}

void write_state_text(const AppHandle& app, const std::string& name, const std::string& content,
                      unsigned mode) {
  auto path = state_file_path(app, name);
  if (!path) return;
  (void)write_file_atomic(*path, content, mode);
}

std::optional<std::string> state_file_path(const AppHandle& app, const std::string& name) {
  return app.paths().data_file(name);
}

std::optional<std::int64_t> parse_cursor_text(std::string_view text) {
  text = trim_unicode(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate towards the negative side: its range is one larger, so
  // INT64_MIN parses without overflow.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::int64_t digit = c - '0';
    if (__builtin_mul_overflow(value, std::int64_t{10}, &value)) return std::nullopt;
    if (__builtin_sub_overflow(value, digit, &value)) return std::nullopt;
  }
  if (negative) return value;
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

std::int64_t read_cursor(const AppHandle& app) {
  auto text = read_state_text(app, kCursorFileName);
  if (!text) return 0;
  return parse_cursor_text(*text).value_or(0);
}

void write_cursor(const AppHandle& app, std::int64_t rowid) {
  write_state_text(app, kCursorFileName, std::to_string(rowid));
}

bool seeded_flag_exists(const AppHandle& app) {
  auto path = state_file_path(app, kSeededFlagFileName);
  if (!path) return false;
  std::error_code ec;
  return std::filesystem::exists(*path, ec);
}

void write_seeded_flag(const AppHandle& app) {
  write_state_text(app, kSeededFlagFileName, "1");
}

std::string read_backfill_honored(const AppHandle& app) {
  return read_state_text(app, kBackfillHonoredFileName).value_or(std::string());
}

void write_backfill_honored(const AppHandle& app, const std::string& marker) {
  write_state_text(app, kBackfillHonoredFileName, marker);
}

}  // namespace vantrove
