#pragma once
// Navigation sentinels: reserved addresses under "/__vantrove_native/" that
// the web app navigates to in order to ask the native side to act. The
// navigation is always cancelled; the action runs only when the request is
// genuinely the trusted web app's own.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/app.h"
#include "shell/shell.h"

namespace vantrove {

// The path prefix every sentinel address starts with.
inline constexpr std::string_view kSentinelRoot = "/__vantrove_native/";

enum class Sentinel { OpenFda, Restart, SetToken, SendImessage, Backfill };

// The sentinel whose path prefix the serialized path begins with (byte-wise,
// case-sensitive, percent escapes not decoded), tried in a fixed order.
std::optional<Sentinel> match_sentinel_path(std::string_view path);

// Unsigned 32-bit decimal: an optional leading "+", then digits only.
std::optional<std::uint32_t> parse_sentinel_years(std::string_view text);

// The main window's navigation handler. Ordinary navigations are allowed.
// A sentinel navigation is cancelled; its action runs only for a top-frame
// navigation that is not a redirect, whose target origin is trusted and that
// starts while the top frame shows a trusted origin. Every other sentinel
// navigation is cancelled silently: otherwise a foreign page shown in the
// window, an iframe or a redirect could drive the native side.
NavigationDecision handle_navigation(const AppHandle& app, const NavigationRequest& request);

}  // namespace vantrove
