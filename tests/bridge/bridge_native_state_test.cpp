// The init script, the resume marker and native-state pushes.
#include <gtest/gtest.h>

#include "bridge/native_state.h"
#include "bridge_test_env.h"

namespace vantrove {
namespace {

using test::BridgeEnv;

constexpr const char* kInitNoMarker =
    "window.__vantroveNative=Object.assign(window.__vantroveNative||{},{platform:'mac-desktop',"
    "nativeNav:true,nativeRestart:true,nativeSetToken:true,nativeSendImessage:true,"
    "nativeBackfill:true});";

TEST(BridgeNativeState, InitScriptWithAndWithoutResume) {
  EXPECT_EQ(native_init_script(std::nullopt), kInitNoMarker);
  // With a marker the only change is an obResume entry appended last inside the same object
  // literal.
  EXPECT_EQ(native_init_script(std::string("imessage")),
            "window.__vantroveNative=Object.assign(window.__vantroveNative||{},{platform:'mac-"
            "desktop',nativeNav:true,nativeRestart:true,nativeSetToken:true,nativeSendImessage:"
            "true,nativeBackfill:true,obResume:'imessage'});");
}

TEST(BridgeNativeState, ResumeMarkerIsConsumedAndSanitised) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // absent: no file
    std::optional<std::string> marker;
    bool file_remains;
  };
  // Sanitising keeps only ASCII letters, digits and underscores, so hyphens, spaces, quotes,
  // punctuation and non-ASCII letters vanish, and an empty result counts as no marker; invalid
  // UTF-8 yields no marker and the file is left in place.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt, false},
      {"line end", "imessage\n", "imessage", false},
      {"spaces, hyphen, bang", "  step-two_B9!  \n", "steptwo_B9", false},
      {"quote injection", "a';alert(1);//\\\n'b", "aalert1b", false},
      {"only punctuation", " -!?' ", std::nullopt, false},
      {"empty", "", std::nullopt, false},
      {"non-ASCII letters dropped", "\xC3\xA9t\xC3\xA9", "t", false},
      {"invalid UTF-8 stays", "ime\xFF\xFEssage", std::nullopt, true},
  };
  for (const auto& c : cases) {
    BridgeEnv env;
    if (c.content) env.write_data_file("ob_resume", *c.content);
    EXPECT_EQ(consume_resume_marker(env.app), c.marker) << c.what;
    EXPECT_EQ(env.data_file_exists("ob_resume"), c.file_remains) << c.what;
    // The second start finds nothing (unless the file had to stay).
    if (!c.file_remains) {
      // A consumed marker's file is deleted, so the marker is handed out only once.
      EXPECT_EQ(consume_resume_marker(env.app), std::nullopt) << c.what;
    }
  }
}

TEST(BridgeNativeState, PushEvaluatesStateScriptInMainWindowOnly) {
  BridgeEnv env;
  push_native_state(env.app, true, true);
  push_native_state(env.app, false, false);
  // The state script merges only nativeNav and the two flags, then dispatches a native-state event
  // carrying the merged object, with any exception from the dispatch swallowed by the empty catch.
  EXPECT_EQ(env.shell->scripts("main"),
            (std::vector<std::string>{
                "window.__vantroveNative=Object.assign(window.__vantroveNative||{},{platform:'mac-"
                "desktop',nativeNav:true,fullDiskAccess:true,syncing:true});try{window."
                "dispatchEvent(new CustomEvent('vantrove:native-state',{detail:window."
                "__vantroveNative}));}catch(e){}",
                native_state_script(false, false)}));
  EXPECT_NE(native_state_script(false, false).find("fullDiskAccess:false,syncing:false"),
            std::string::npos);

  // With the main window gone the push evaluates nothing, so the count stays at two.
  env.shell->set_window_exists(false);
  push_native_state(env.app, true, false);
  EXPECT_EQ(env.shell->scripts("main").size(), 2u);

  // Without a shell at all, nothing happens and nothing breaks.
  test::TempHome home;
  push_native_state(AppHandle::create(test::bridge_test_config(), home.paths()), true, false);
}

}  // namespace
}  // namespace vantrove
