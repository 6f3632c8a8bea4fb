#pragma once
// URL parsing (libcurl's URL API) and application/x-www-form-urlencoded
// query decoding.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrove {

struct ParsedUrl {
  std::string scheme;    // lower case
  std::string host;      // lower case
  int port = 0;          // effective port (default port of the scheme when absent)
  bool port_given = false;
  std::string path;      // serialized form, percent escapes kept, "/" when empty
  std::string query;     // without "?", empty when absent
  std::string fragment;  // without "#"

  // "scheme://host[:port]" with the port omitted when it is the default.
  std::string origin() const;
};

std::optional<ParsedUrl> parse_url(std::string_view url);

// True when both parse and their scheme, host and effective port match.
bool same_origin(std::string_view a, std::string_view b);

// Splits at "&", each piece at its first "=", "+" becomes a space, percent
// escapes are decoded and invalid UTF-8 becomes U+FFFD. Empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

}  // namespace vantrove
