#include "bridge/web_commands.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "app/log.h"
#include "bridge/device_token.h"
#include "bridge/process_helpers.h"
#include "platform/text.h"
#include "platform/url.h"

namespace vantrove {
namespace {

using Json = nlohmann::json;

std::string arg_error(const std::string& command, const char* key, const char* problem) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + problem;
}

// The decoded arguments of one call, or the rejection text. Error texts name
// the key and the expected type only, never the value that was sent.
struct Args {
  Json object = Json::object();
  std::string error;
};

Args parse_args(const std::string& command, const std::string& args_json) {
  Args out;
  if (args_json.empty()) return out;
  Json parsed = Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    out.error = "invalid args for command `" + command + "`: expected a JSON object";
    return out;
  }
  out.object = std::move(parsed);
  return out;
}

// A required string argument.
bool required_string(const Json& args, const std::string& command, const char* key,
                     std::string& value, std::string& error) {
  auto it = args.find(key);
  if (it == args.end()) {
    error = arg_error(command, key, "missing required key");
    return false;
  }
  if (!it->is_string()) {
    error = arg_error(command, key, "expected a string");
    return false;
  }
  value = it->get<std::string>();
  return true;
}

// An optional string argument: absent and null both mean none.
bool optional_string(const Json& args, const std::string& command, const char* key,
                     std::optional<std::string>& value, std::string& error) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return true;
  if (!it->is_string()) {
    error = arg_error(command, key, "expected a string or null");
    return false;
  }
  value = it->get<std::string>();
  return true;
}

CommandOutcome set_device_token(const AppHandle& app, const Json& args) {
  std::string token, error;
  std::optional<std::string> api_base;
  if (!required_string(args, kCmdSetDeviceToken, "token", token, error) ||
      !optional_string(args, kCmdSetDeviceToken, "apiBase", api_base, error)) {
    return CommandOutcome::rejected(error);
  }
  log_info(kTargetApp, "[imessage] device token received from webview ({} chars), api_base={}",
           utf8_char_count(token), debug_optional_string(api_base ? &*api_base : nullptr));
  if (api_base && !api_base->empty()) app.sync_config().set_api_base(*api_base);
  apply_device_token(app, token);
  return CommandOutcome::resolved();
}

CommandOutcome restart(const AppHandle& app, const Json& args) {
  std::optional<std::string> resume;
  std::string error;
  if (!optional_string(args, kCmdRestartVantrove, "resume", resume, error)) {
    return CommandOutcome::rejected(error);
  }
  restart_vantrove(app, std::move(resume));
  return CommandOutcome::resolved();
}

}  // namespace

bool is_trusted_origin(const BuildConfig& config, std::string_view url) {
  for (const auto& origin : config.trusted_origins()) {
    if (same_origin(origin, url)) return true;
  }
  return false;
}

bool is_trusted_page_uri(const BuildConfig& config, const std::string& uri) {
  // The local scheme is matched on the text itself ("vantrove://", scheme in
  // any case): such URIs may have an empty host, which the URL parser refuses.
  const std::string_view local_prefix = "://";
  std::string_view scheme = kLocalScheme;
  if (uri.size() >= scheme.size() + local_prefix.size() &&
      std::string_view(uri).substr(scheme.size(), local_prefix.size()) == local_prefix) {
    bool same = true;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = uri[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) same = false;
    }
    if (same) return true;
  }
  return is_trusted_origin(config, uri);
}

CommandOutcome handle_web_command(const AppHandle& app, const std::string& name,
                                  const std::string& args_json) {
  enum class Command { SetToken, OpenFda, Restart };
  Command command;
  if (name == kCmdSetDeviceToken) {
    command = Command::SetToken;
  } else if (name == kCmdOpenFullDiskAccessSettings) {
    command = Command::OpenFda;
  } else if (name == kCmdRestartVantrove) {
    command = Command::Restart;
  } else {
    return CommandOutcome::not_handled();
  }

  Args args = parse_args(name, args_json);
  if (!args.error.empty()) return CommandOutcome::rejected(args.error);

  switch (command) {
    case Command::SetToken:
      return set_device_token(app, args.object);
    case Command::OpenFda:
      open_full_disk_access_settings();
      return CommandOutcome::resolved();
    case Command::Restart:
      return restart(app, args.object);
  }
  return CommandOutcome::not_handled();
}

}  // namespace vantrove
