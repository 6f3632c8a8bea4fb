#pragma once
// UTF-8 helpers shared by every module.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrove {

bool is_valid_utf8(std::string_view bytes);

// Decodes with replacement: each maximal ill-formed subpart becomes one
// U+FFFD (the Unicode Standard's recommended practice).
std::string utf8_lossy(std::string_view bytes);

// Number of code points in valid UTF-8 text.
std::size_t utf8_char_count(std::string_view text);

// Removes leading and trailing Unicode White_Space characters.
std::string_view trim_unicode(std::string_view text);
inline std::string trim_unicode_copy(std::string_view text) {
  return std::string(trim_unicode(text));
}

// Drops the first n code points; the text must have more than n of them.
// Returns false (and leaves out untouched) when it has n or fewer.
bool utf8_drop_prefix_chars(std::string_view text, std::size_t n, std::string& out);

// The text with a backslash before each "'" and "\", for use inside a
// single-quoted JavaScript string literal.
std::string escape_js_single_quoted(std::string_view text);

// Debug form of an optional text: None, or Some("...") with quote, backslash
// and control characters escaped as in a string literal.
std::string debug_optional_string(const std::string* value);

}  // namespace vantrove
