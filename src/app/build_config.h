#pragma once
// Build-time configuration: compiled in from CMake cache variables. Nothing
// in the environment or on the command line changes it. Tests construct
// their own BuildConfig to point the program at loopback servers.
#include <string>
#include <vector>

namespace vantrove {

struct BuildConfig {
  std::string web_app_base;      // origin, "https://domain" (no trailing slash)
  std::string api_base_url;      // default API base, path "/functions/v1/crm-api"
  std::string update_endpoint;   // release manifest URL
  std::string update_pubkey;     // Base64 of the minisign public key file (may be empty)
  std::string feedback_email;

  std::string web_app_url() const;            // web_app_base + "/app/"
  std::vector<std::string> trusted_origins() const;  // base and its "www." form
  std::string website_url() const;            // == web_app_base
  std::string website_label() const;          // bare host of web_app_base
  std::string help_url() const;               // website_url() + "/help"
  std::string feedback_url() const;           // "mailto:" + feedback_email
};

// The configuration this binary was built with.
const BuildConfig& compiled_build_config();

}  // namespace vantrove
