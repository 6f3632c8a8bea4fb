#pragma once
// The page's view of the native side: window.__vantroveNative, built by the
// init script at every document start and updated by native-state pushes
// that also fire the "vantrove:native-state" event.
#include <optional>
#include <string>

#include "app/app.h"
#include "shell/shell.h"

namespace vantrove {

// Reads and deletes the resume marker, then keeps only A-Z, a-z, 0-9 and "_"
// of its trimmed text. A missing or unreadable file, or one that is not
// valid UTF-8, gives nothing and stays in place. Nothing when the result is
// empty. Only these characters can reach the init script, so the marker can
// never leave its single-quoted string.
std::optional<std::string> consume_resume_marker(const AppHandle& app);

// The init script, with obResume when a marker is given.
std::string native_init_script(const std::optional<std::string>& marker);

// The native-state script: merges the two values into
// window.__vantroveNative and dispatches "vantrove:native-state".
inline std::string native_state_script(bool full_disk_access, bool syncing) {
  std::string out =
      "window.__vantroveNative=Object.assign(window.__vantroveNative||{},{platform:'mac-desktop',"
      "nativeNav:true,fullDiskAccess:";
  out += full_disk_access ? "true" : "false";
  out += ",syncing:";
  out += syncing ? "true" : "false";
  out +=
      "});try{window.dispatchEvent(new CustomEvent('vantrove:native-state',{detail:window."
      "__vantroveNative}));}catch(e){}";
  return out;
}

// Evaluates the native-state script in window "main"; does nothing without
// a shell or without that window; the evaluation's outcome is ignored.
// Defined here so that the onboarding watcher in the sync library can use it
// without linking the bridge library (which itself depends on sync).
inline void push_native_state(const AppHandle& app, bool full_disk_access, bool syncing) {
  Shell* shell = app.shell();
  if (shell == nullptr || !shell->window_exists(kMainWindowLabel)) return;
  shell->eval_script(kMainWindowLabel, native_state_script(full_disk_access, syncing));
}

}  // namespace vantrove
