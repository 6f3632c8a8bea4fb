#pragma once
#include <optional>
#include <string>

#include "imessage/message_row.h"

namespace vantrove {

enum class AttributedBodyError { start_marker_missing, end_marker_missing, prefix_too_short };

struct AttributedBodyResult {
  std::optional<std::string> text;  // set on success
  AttributedBodyError error = AttributedBodyError::start_marker_missing;
  bool ok() const { return text.has_value(); }
};

AttributedBodyResult extract_attributed_body_text(std::string blob);

// The body an event carries: trimmed text column, else the trimmed extraction.
std::optional<std::string> message_body_text(const MessageRow& row);

}  // namespace vantrove
