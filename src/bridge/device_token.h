#pragma once
// The device token on the native side: its home in SyncConfig, its file
// "device-token.txt", the restore at start-up and the pasteboard intake.
// The token itself never reaches a log line, a notification, a script or an
// error text; log lines carry only its length in characters.
#include <optional>
#include <string>

#include "app/app.h"

namespace vantrove {

inline constexpr const char* kDeviceTokenFileName = "device-token.txt";

inline constexpr const char* kClipboardConnectedNotice =
    "Connected. Vantrove is syncing your iMessages + SMS now. If nothing appears, grant Full Disk "
    "Access: System Settings, Privacy & Security, Full Disk Access, then enable Vantrove.";
inline constexpr const char* kClipboardMissingNotice =
    "Copy your Vantrove device token first \u2014 open Settings, find the Mac app card, click "
    "\"Copy token\", then choose File \u2192 Connect iMessage again.";

// Stores the token in SyncConfig, persists it and starts a one-shot pass.
// Never fails; the caller has already logged the intake.
void apply_device_token(const AppHandle& app, const std::string& token);

// Writes the token bytes, exactly, to "device-token.txt": owner-only
// (0600) and replaced atomically. Every failure is silent; without a data
// directory the token lives in memory only.
void persist_device_token(const AppHandle& app, const std::string& token);

// Start-up: puts the file's trimmed content into SyncConfig when it is
// non-empty valid UTF-8, and logs that it did. Starts no pass.
void restore_device_token(const AppHandle& app);

// The string of the first pasteboard item that has one, trimmed, when it is
// non-empty and begins with the device-token prefix; later items are never
// looked at.
std::optional<std::string> read_clipboard_token(const AppHandle& app);

// The "Connect iMessage…" menu action: take the token from the pasteboard,
// store, persist, log, start a pass and tell the user; or warn and tell the
// user how to copy a token.
void connect_imessage_from_clipboard(const AppHandle& app);

}  // namespace vantrove
