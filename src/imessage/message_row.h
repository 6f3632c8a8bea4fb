#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrove {

// One row of the batch query, decoded column by column.
struct MessageRow {
  std::int64_t rowid = 0;
  std::optional<std::string> guid;
  std::optional<std::string> text;
  std::optional<std::string> attributed_body;  // bytes; present only for BLOB values
  std::int64_t date = 0;
  std::int64_t is_from_me = 0;
  std::optional<std::string> service;
  std::optional<std::string> handle;
  std::optional<std::int64_t> chat_id;
};

struct MessageBatch {
  std::vector<MessageRow> rows;
  std::int64_t highest_rowid = 0;  // max(after_rowid, every row's rowid)
};

}  // namespace vantrove
