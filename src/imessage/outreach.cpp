/*
 * Builds an AppleScript that tells Messages to send a body to a handle, runs it through osascript
 * with run_capture, and turns the outcome into a Status that send_imessage logs. Both values pass
 * through applescript_escape before they go inside the script's string literals.
 */
#include "imessage/outreach.h"

#include "app/log.h"
#include "platform/process.h"
#include "platform/text.h"

namespace vantrove {

std::string applescript_escape(std::string_view text) {
  std::string doubled;
  doubled.reserve(text.size());
  for (char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string out;
  out.reserve(doubled.size());
  for (char c : doubled) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string outreach_script(std::string_view handle, std::string_view body) {
  std::string out = "tell application \"Messages\"\n";
  out += "\tset svc to 1st service whose service type = iMessage\n";
  out += "\tsend \"" + applescript_escape(body) + "\" to participant \"" +
         applescript_escape(handle) + "\" of svc\n";
  out += "end tell";
  return out;
}

namespace {

Status run_outreach(const std::string& handle, const std::string& body) {
  auto child = run_capture({"osascript", "-e", outreach_script(handle, body)});
  if (!child.ok()) return make_error("osascript spawn failed: " + child.error());
  if (!child->success()) return make_error(trim_unicode_copy(utf8_lossy(child->err)));
  return ok_status();
}

}  // namespace

Status send_imessage(const std::string& handle, const std::string& body) {
  Status result = run_outreach(handle, body);
  if (result.ok()) {
    log_info(kTargetSync, "[imessage] outreach sent to {} ({} chars)", handle,
             utf8_char_count(body));
  } else {
    log_warn(kTargetSync, "[imessage] outreach send failed: {}", result.error());
  }
  return result;
}

}  // namespace vantrove
