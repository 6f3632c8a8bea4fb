#pragma once
#include <string>

namespace vantrove {
// The placeholder page, decompressed from the Brotli data embedded at build time.
// Served as "/index.html" on the application's own local scheme.
const std::string& web_shim_index_html();
}  // namespace vantrove
