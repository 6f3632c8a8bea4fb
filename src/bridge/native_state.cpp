#include "bridge/native_state.h"

#include <cstdio>

#include "bridge/process_helpers.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "sync/state_files.h"

namespace vantrove {
namespace {

bool is_marker_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::optional<std::string> consume_resume_marker(const AppHandle& app) {
  auto path = state_file_path(app, kResumeMarkerFileName);
  if (!path) return std::nullopt;
  auto content = read_file(*path);
  // An unreadable or non-UTF-8 file stays for the next start to try again.
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  (void)std::remove(path->c_str());

  std::string marker;
  for (char c : trim_unicode(*content)) {
    if (is_marker_char(c)) marker += c;
  }
  if (marker.empty()) return std::nullopt;
  return marker;
}

std::string native_init_script(const std::optional<std::string>& marker) {
  std::string out =
      "window.__vantroveNative=Object.assign(window.__vantroveNative||{},{platform:'mac-desktop',"
      "nativeNav:true,nativeRestart:true,nativeSetToken:true,nativeSendImessage:true,"
      "nativeBackfill:true";
  if (marker) {
    out += ",obResume:'";
    // Sanitised again here: the text goes inside a single-quoted JS string.
    for (char c : *marker) {
      if (is_marker_char(c)) out += c;
    }
    out += "'";
  }
  out += "});";
  return out;
}

}  // namespace vantrove
