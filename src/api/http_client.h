#pragma once
// One blocking JSON POST over libcurl. Every call builds and frees its own
// handles; nothing is shared between calls, so any thread may call at once.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.h"

namespace vantrove {

struct JsonPost {
  std::string url;
  std::string bearer_token;  // sent only in the Authorization header
  std::string body;          // already encoded JSON
  // Limits sending the request and receiving the response head, and again
  // (a fresh allowance) reading the response body.
  std::chrono::milliseconds timeout{0};
  // Start of the text returned for a status outside 200-299: "{prefix} HTTP {status}".
  std::string_view status_prefix;
};

// The parsed body of a 2xx answer. Fails with the transport error, the status
// text (the body of a non-2xx answer is never read) or the JSON parse error.
// No error text ever contains the bearer token.
Result<nlohmann::json> post_json(const JsonPost& request);

// IANA reason phrase of a status code, if the registry defines one.
std::optional<std::string_view> reason_phrase(long status);
// "401 Unauthorized"; "599 <unknown status code>" without a reason phrase.
std::string status_text(long status);

}  // namespace vantrove
