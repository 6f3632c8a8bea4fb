#include "bridge/sentinels.h"

#include <map>
#include <string>

#include "app/log.h"
#include "bridge/device_token.h"
#include "bridge/process_helpers.h"
#include "bridge/web_commands.h"
#include "imessage/outreach.h"
#include "platform/text.h"
#include "platform/url.h"
#include "sync/history.h"

namespace vantrove {
namespace {

struct SentinelPath {
  std::string_view prefix;
  Sentinel which;
};

constexpr SentinelPath kSentinelPaths[] = {
    {"/__vantrove_native/open-fda", Sentinel::OpenFda},
    {"/__vantrove_native/restart-vantrove", Sentinel::Restart},
    {"/__vantrove_native/set-token", Sentinel::SetToken},
    {"/__vantrove_native/send-imessage", Sentinel::SendImessage},
    {"/__vantrove_native/backfill", Sentinel::Backfill},
};

std::optional<std::string> first_param(const std::vector<std::pair<std::string, std::string>>& q,
                                       std::string_view name) {
  for (const auto& [key, value] : q) {
    if (key == name) return value;
  }
  return std::nullopt;
}

void set_token(const AppHandle& app, const ParsedUrl& url) {
  auto raw = first_param(form_decode(url.query), "t");
  if (!raw) return;
  std::string token = trim_unicode_copy(*raw);
  if (token.empty()) return;
  log_info(kTargetApp, "[imessage] device token received via sentinel ({} chars)",
           utf8_char_count(token));
  apply_device_token(app, token);
}

void send_message(const ParsedUrl& url) {
  std::map<std::string, std::string> params;
  for (auto& [key, value] : form_decode(url.query)) params[key] = std::move(value);  // last wins
  auto handle = params.find("handle");
  auto body = params.find("body");
  if (handle == params.end() || body == params.end() || handle->second.empty() ||
      body->second.empty()) {
    return;
  }
  (void)send_imessage(handle->second, body->second);  // logs its own outcome
}

void backfill(const AppHandle& app, const ParsedUrl& url) {
  std::optional<std::uint32_t> years;
  if (auto raw = first_param(form_decode(url.query), "years")) years = parse_sentinel_years(*raw);
  if (years) {
    log_info(kTargetApp, "[imessage] backfill sentinel: deep pull ({}yr)", *years);
    request_history_backfill(app, *years);
  } else {
    log_info(kTargetApp, "[imessage] backfill sentinel: recent heal");
    request_recent_heal(app);
  }
}

}  // namespace

std::optional<Sentinel> match_sentinel_path(std::string_view path) {
  if (!path.starts_with(kSentinelRoot)) return std::nullopt;
  for (const auto& s : kSentinelPaths) {
    if (path.starts_with(s.prefix)) return s.which;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_sentinel_years(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

NavigationDecision handle_navigation(const AppHandle& app, const NavigationRequest& request) {
  // Cheap rejection for ordinary navigations: a sentinel's serialized path
  // contains the root literally.
  if (request.url.find(kSentinelRoot) == std::string::npos) return NavigationDecision::Allow;
  auto url = parse_url(request.url);
  if (!url) return NavigationDecision::Allow;
  auto which = match_sentinel_path(url->path);
  if (!which) return NavigationDecision::Allow;

  const BuildConfig& config = app.config();
  if (!request.is_main_frame || request.is_redirect || !is_trusted_origin(config, request.url) ||
      !is_trusted_origin(config, request.current_uri)) {
    return NavigationDecision::Cancel;
  }

  switch (*which) {
    case Sentinel::OpenFda:
      log_info(kTargetApp,
               "[onboarding] open-FDA sentinel intercepted \u2014 opening settings pane");
      open_full_disk_access_settings();
      break;
    case Sentinel::Restart:
      log_info(kTargetApp,
               "[onboarding] restart sentinel intercepted \u2014 writing resume marker + "
               "relaunching for FDA");
      restart_vantrove(app, std::string("imessage"));
      break;
    case Sentinel::SetToken:
      set_token(app, *url);
      break;
    case Sentinel::SendImessage:
      send_message(*url);
      break;
    case Sentinel::Backfill:
      backfill(app, *url);
      break;
  }
  return NavigationDecision::Cancel;
}

}  // namespace vantrove
