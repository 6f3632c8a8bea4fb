#pragma once
// The outreach sender: one AppleScript run through osascript tells Messages
// to send a body to a participant over its first iMessage service.
#include <string>
#include <string_view>

#include "app/result.h"

namespace vantrove {

// Doubles every backslash, then puts a backslash before every double quote.
// Nothing else changes: line breaks and tabs are valid inside an AppleScript
// string literal.
std::string applescript_escape(std::string_view text);

// The four-line script (no line feed at the end) with both values escaped.
std::string outreach_script(std::string_view handle, std::string_view body);

// Runs osascript -e <script> with no standard input, waits with no time
// limit and logs the outcome. The error is "osascript spawn failed: <os
// description>" when it cannot start, else the child's trimmed standard error
// when it did not exit with status 0.
Status send_imessage(const std::string& handle, const std::string& body);

}  // namespace vantrove
