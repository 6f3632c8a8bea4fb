#pragma once
// Identity of the product; fixed for every build.
#include <string_view>

namespace vantrove {

inline constexpr std::string_view kProductName = "Vantrove";
inline constexpr std::string_view kAppVersion = "0.1.10";
inline constexpr std::string_view kBundleIdentifier = "com.orvintale.vantrove.desktop";
inline constexpr std::string_view kPackageName = "vantrove-desktop";
inline constexpr std::string_view kPackageDescription =
    "Vantrove Desktop is the native macOS companion of the Vantrove web app: it hosts the app "
    "and keeps your iMessage, SMS and Address Book in sync with your CRM.";
inline constexpr std::string_view kPackageAuthors = "Orvintale Ltd.";
inline constexpr std::string_view kAboutTagline = "The CRM for company founders, on your Mac.";
inline constexpr std::string_view kAboutRights = "Copyright © 2026 Orvintale Ltd.";
inline constexpr std::string_view kMinimumMacosVersion = "11.0";

// Every device token that the web app issues begins with this prefix.
inline constexpr std::string_view kDeviceTokenPrefix = "vtd_";
// Identifies this agent kind to the CRM server (nine ASCII characters).
inline constexpr std::string_view kAgentIdentifier = "mac-agent";

}  // namespace vantrove
