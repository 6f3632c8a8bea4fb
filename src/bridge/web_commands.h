#pragma once
// The three page commands and the trust checks that guard the page bridge.
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/build_config.h"
#include "shell/shell.h"

namespace vantrove {

// Scheme of the application's own local pages (the placeholder page).
inline constexpr const char* kLocalScheme = "vantrove";

inline constexpr const char* kCmdSetDeviceToken = "vantrove_set_device_token";
inline constexpr const char* kCmdOpenFullDiskAccessSettings = "open_full_disk_access_settings";
inline constexpr const char* kCmdRestartVantrove = "restart_vantrove";

// True when the URL parses and its whole origin (scheme, host, effective
// port) equals one of the configuration's trusted web origins.
bool is_trusted_origin(const BuildConfig& config, std::string_view url);

// May a page showing this URI call commands? A trusted web origin, or any
// page of the application's own "vantrove://" scheme. The backend calls this
// with the top frame's current URI before every command.
bool is_trusted_page_uri(const BuildConfig& config, const std::string& uri);

// Dispatches a page command. Unknown names are NotHandled. args_json must be
// a JSON object (empty text counts as {}); a missing required argument or an
// argument of the wrong JSON type rejects the call with an error text and
// changes nothing. Otherwise the command runs and the call resolves with null.
CommandOutcome handle_web_command(const AppHandle& app, const std::string& name,
                                  const std::string& args_json);

}  // namespace vantrove
