/*
 * Moves the device token between SyncConfig, its state file and the pasteboard. A sync pass starts
 * whenever a new token is taken in, while the start-up restore starts none.
 */
#include "bridge/device_token.h"

#include "app/identity.h"
#include "app/log.h"
#include "platform/os_commands.h"
#include "platform/text.h"
#include "sync/coordination.h"
#include "sync/state_files.h"

namespace vantrove {

// The token is set in SyncConfig and written to disk before the pass is spawned.
void apply_device_token(const AppHandle& app, const std::string& token) {
  app.sync_config().set_device_token(token);
  persist_device_token(app, token);
  spawn_sync_pass(app);
}

void persist_device_token(const AppHandle& app, const std::string& token) {
  // Created 0600 and renamed over the old file, so the token is never
  // readable by others, not even for a moment.
  write_state_text(app, kDeviceTokenFileName, token, 0600);
}

void restore_device_token(const AppHandle& app) {
  auto token = read_state_text(app, kDeviceTokenFileName);
  // An absent or empty file leaves SyncConfig's current token untouched.
  if (!token || token->empty()) return;
  app.sync_config().set_device_token(std::move(*token));
  log_info(kTargetApp, "[imessage] restored persisted device token from disk");
}

std::optional<std::string> read_clipboard_token(const AppHandle& app) {
  Shell* shell = app.shell();
  if (shell == nullptr) return std::nullopt;
  auto items = shell->pasteboard_string_items();
  if (!items) return std::nullopt;
  for (const auto& item : *items) {
    if (!item) continue;
    std::string candidate = trim_unicode_copy(*item);
    // Only the first item with a string decides: a mismatch gives nothing rather than trying the
    // next item.
    if (candidate.empty() || !candidate.starts_with(kDeviceTokenPrefix)) return std::nullopt;
    return candidate;
  }
  return std::nullopt;
}

void connect_imessage_from_clipboard(const AppHandle& app) {
  auto token = read_clipboard_token(app);
  if (!token) {
    log_warn(kTargetApp, "[imessage] Connect: clipboard had no device token");
    post_notification(kClipboardMissingNotice);
    return;
  }
  app.sync_config().set_device_token(*token);
  persist_device_token(app, *token);
  // Only the character count is logged, never the token text.
  log_info(kTargetApp, "[imessage] device token connected from clipboard ({} chars)",
           utf8_char_count(*token));
  spawn_sync_pass(app);
  post_notification(kClipboardConnectedNotice);
}

}  // namespace vantrove
