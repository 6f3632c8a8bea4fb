// Navigation sentinels: matching, query rules, actions and the silent
// cancellations of sentinels the trusted web app did not start itself.
#include <gtest/gtest.h>

#include "bridge/sentinels.h"
#include "bridge_test_env.h"
#include "imessage/outreach.h"
#include "platform/os_commands.h"
#include "support/chat_db_fixture.h"

namespace vantrove {
namespace {

using test::BridgeEnv;

const std::string kBase = test::kTrustedBase;
const std::string kPage = kBase + "/app/onboarding";

// Builds a request to url from a page on the base origin; the other fields keep their defaults,
// which the silent-cancel cases then change one at a time.
NavigationRequest nav(const std::string& url) {
  NavigationRequest r;
  r.url = url;
  r.current_uri = kPage;
  return r;
}

// Nothing at all happened: no log line, no child, no exit, no token.
void expect_no_action(BridgeEnv& env, const std::string& what) {
  EXPECT_TRUE(env.log.messages().empty()) << what;
  for (const char* tool : {"sh", "xdg-open", "osascript", "open", "notify-send"}) {
    EXPECT_TRUE(env.stubs.calls(tool).empty()) << what << " started " << tool;
  }
  EXPECT_TRUE(env.shell->exit_requests().empty()) << what;
  EXPECT_EQ(env.app.sync_config().device_token(), std::nullopt) << what;
  EXPECT_FALSE(env.data_file_exists("ob_resume")) << what;
}

TEST(BridgeSentinels, OpenFdaFromTrustedPage) {
  BridgeEnv env;
  // A fragment and extra characters after the prefix still select it.
  EXPECT_EQ(handle_navigation(env.app, nav(kBase + "/__vantrove_native/open-fdaXYZ?a=1#frag")),
            NavigationDecision::Cancel);
  // The log line is checked at once, but the opener is awaited, since it may start only after the
  // handler returns.
  EXPECT_EQ(env.log.messages(),
            std::vector<std::string>{
                "[onboarding] open-FDA sentinel intercepted \u2014 opening settings pane"});
  EXPECT_EQ(env.stubs.wait_for_calls("xdg-open", 1),
            (std::vector<test::StubCall>{{kFullDiskAccessPaneUrl}}));
}

TEST(BridgeSentinels, RestartAlwaysWritesImessageMarker) {
  BridgeEnv env;
  // The resume value in the query is ignored: the marker written is always imessage.
  EXPECT_EQ(handle_navigation(env.app, nav("https://www.app.vantrove.test/__vantrove_native/"
                                           "restart-vantrove?resume=other")),
            NavigationDecision::Cancel);
  EXPECT_EQ(env.log.messages(),
            std::vector<std::string>{"[onboarding] restart sentinel intercepted \u2014 writing "
                                     "resume marker + relaunching for FDA"});
  EXPECT_EQ(env.data_file("ob_resume"), "imessage");
  // The restart asks the shell to exit with code 0 and starts the relaunch through sh.
  EXPECT_EQ(env.shell->exit_requests(), std::vector<int>{0});
  EXPECT_EQ(env.stubs.wait_for_calls("sh", 1).size(), 1u);
}

TEST(BridgeSentinels, SetTokenUsesFirstFormDecodedTrimmedValue) {
  BridgeEnv env;
  // Only the first t counts: the leading plus decodes to a space and %0A to a newline, both
  // trimmed, while %2B becomes a literal plus and the inner plus a space, giving the 9-character
  // vtd_a+b c.
  EXPECT_EQ(
      handle_navigation(env.app, nav(kBase + "/__vantrove_native/set-token?x=1&t=+vtd_a%2Bb+c%0A"
                                             "&t=vtd_second")),
      NavigationDecision::Cancel);
  EXPECT_EQ(env.app.sync_config().device_token(), "vtd_a+b c");
  EXPECT_EQ(env.data_file("device-token.txt"), "vtd_a+b c");
  EXPECT_EQ(env.log.messages().front(), "[imessage] device token received via sentinel (9 chars)");
}

TEST(BridgeSentinels, SetTokenWithoutUsableValueDoesNothing) {
  // None, empty, only spaces after decoding, or a key other than exactly lowercase t: none of
  // these yields a value, yet each still cancels the navigation.
  for (const char* query : {"", "?t=", "?t=%20%20", "?T=vtd_x", "?tt=vtd_x"}) {
    BridgeEnv env;
    EXPECT_EQ(handle_navigation(env.app, nav(kBase + "/__vantrove_native/set-token" + query)),
              NavigationDecision::Cancel);
    expect_no_action(env, query);
  }
}

TEST(BridgeSentinels, SendImessageUsesLastValuesUntrimmed) {
  BridgeEnv env;
  // %2B in the handle decodes to a plus; of the two body values the last wins and stays untrimmed,
  // so the body is a space, two, a quote and an emoji, 6 characters in all.
  EXPECT_EQ(handle_navigation(env.app, nav(kBase + "/__vantrove_native/send-imessage?"
                                                   "handle=%2B15551234567&body=first&body=+two%22"
                                                   "%F0%9F%98%80")),
            NavigationDecision::Cancel);
  auto calls = env.stubs.calls("osascript");  // the send is synchronous
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            (test::StubCall{"-e", outreach_script("+15551234567", " two\"\xF0\x9F\x98\x80")}));
  EXPECT_EQ(env.log.messages(),
            std::vector<std::string>{"[imessage] outreach sent to +15551234567 (6 chars)"});
}

TEST(BridgeSentinels, SendImessageWithMissingPartDoesNothing) {
  // Both handle and body must be present and non-empty; lacking either, the navigation is
  // cancelled with no send.
  for (const char* query : {"?handle=%2B1555", "?body=hi", "?handle=&body=hi", "?handle=x&body="}) {
    BridgeEnv env;
    EXPECT_EQ(handle_navigation(env.app, nav(kBase + "/__vantrove_native/send-imessage" + query)),
              NavigationDecision::Cancel);
    expect_no_action(env, query);
  }
}

TEST(BridgeSentinels, YearsParser) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> years;
  };
  // Only decimal digits, with at most one leading plus, are accepted, and the value must fit an
  // unsigned 32-bit integer: 4294967295 passes and one more fails; other signs, blanks, fractions
  // and trailing letters are rejected.
  const Case cases[] = {
      {"5", 5u},
      {"+5", 5u},
      {"0", 0u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"4294967296", {}},
      {"99999999999999999999", {}},
      {"", {}},
      {"+", {}},
      {"-1", {}},
      {"-0", {}},
      {"abc", {}},
      {" 5", {}},
      {"5 ", {}},
      {"1.5", {}},
      {"++5", {}},
      {"5y", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sentinel_years(c.text), c.years) << c.text;
}

TEST(BridgeSentinels, BackfillDeepPullOrRecentHeal) {
  struct Case {
    const char* query;
    const char* sentinel_line;
    const char* staged_line;
  };
  // A years value that parses, 0 included, selects a deep pull of that many years, and %2B decodes
  // to the plus the parser accepts; an unparsable or absent first value selects the recent heal.
  const Case cases[] = {
      {"?years=5", "[imessage] backfill sentinel: deep pull (5yr)",
       "[imessage] backfill staged (5 year(s)); floor rowid 0"},
      {"?years=%2B2&years=x", "[imessage] backfill sentinel: deep pull (2yr)",
       "[imessage] backfill staged (2 year(s)); floor rowid 0"},
      {"?years=0", "[imessage] backfill sentinel: deep pull (0yr)",
       "[imessage] backfill staged (0 year(s)); floor rowid 0"},
      // The first occurrence decides, even when a later one would parse.
      {"?years=x&years=5", "[imessage] backfill sentinel: recent heal",
       "[imessage] backfill staged (recent ~90d heal); floor rowid 0"},
      {"", "[imessage] backfill sentinel: recent heal",
       "[imessage] backfill staged (recent ~90d heal); floor rowid 0"},
      {"?years=-3", "[imessage] backfill sentinel: recent heal",
       "[imessage] backfill staged (recent ~90d heal); floor rowid 0"},
  };
  for (const auto& c : cases) {
    BridgeEnv env;
    // The chat database fixture lets the backfill reach its staging step, which logs the second
    // expected line.
    test::ChatDbFixture db(env.home.paths());
    EXPECT_EQ(handle_navigation(env.app, nav(kBase + "/__vantrove_native/backfill" + c.query)),
              NavigationDecision::Cancel);
    auto lines = env.log.messages();
    ASSERT_GE(lines.size(), 2u) << c.query;
    EXPECT_EQ(lines[0], c.sentinel_line) << c.query;
    EXPECT_EQ(lines[1], c.staged_line) << c.query;
  }
}

// Sentinels the trusted web app did not start from its own top frame are
// cancelled without any action: a foreign target, a foreign current page, an
// iframe, a redirect.
TEST(BridgeSentinels, UntrustedSentinelNavigationsAreCancelledSilently) {
  const std::string restart = "/__vantrove_native/restart-vantrove";
  const std::string token = "/__vantrove_native/set-token?t=vtd_attacker";
  struct Case {
    std::string what;
    NavigationRequest request;
  };
  std::vector<Case> cases;
  // Each of the two sentinels gets seven variants: a foreign host, plain http, another port, a
  // foreign or empty current page, a subframe and a redirect.
  for (const std::string& path : {restart, token}) {
    NavigationRequest foreign_target = nav("https://evil.example" + path);
    NavigationRequest http_target = nav("http://app.vantrove.test" + path);
    NavigationRequest other_port = nav("https://app.vantrove.test:8443" + path);
    NavigationRequest foreign_page = nav(kBase + path);
    foreign_page.current_uri = "https://evil.example/page";
    NavigationRequest blank_page = nav(kBase + path);
    blank_page.current_uri = "";
    NavigationRequest iframe = nav(kBase + path);
    iframe.is_main_frame = false;
    NavigationRequest redirect = nav(kBase + path);
    redirect.is_redirect = true;
    cases.push_back({"foreign target " + path, foreign_target});
    cases.push_back({"http target " + path, http_target});
    cases.push_back({"other port " + path, other_port});
    cases.push_back({"foreign page " + path, foreign_page});
    cases.push_back({"blank page " + path, blank_page});
    cases.push_back({"iframe " + path, iframe});
    cases.push_back({"redirect " + path, redirect});
  }
  for (const auto& c : cases) {
    BridgeEnv env;
    // A refused sentinel is still cancelled rather than allowed, and expect_no_action then
    // confirms no side effect.
    EXPECT_EQ(handle_navigation(env.app, c.request), NavigationDecision::Cancel) << c.what;
    expect_no_action(env, c.what);
  }
}

TEST(BridgeSentinels, OtherNavigationsAreAllowedUntouched) {
  // Matching is exact and case-sensitive on the undecoded path, which must start at the root:
  // changed case, percent-encoded characters, a deeper folder, the bare prefix, an unknown action,
  // or the sentinel in the query or fragment all fall through to Allow.
  const char* urls[] = {
      "https://app.vantrove.test/app/settings",
      "https://app.vantrove.test/__VANTROVE_NATIVE/open-fda",
      "https://app.vantrove.test/__vantrove_native/OPEN-FDA",
      "https://app.vantrove.test/__vantrove_native/open%2Dfda",
      "https://app.vantrove.test/%5F_vantrove_native/open-fda",
      "https://app.vantrove.test/app/__vantrove_native/open-fda",
      "https://app.vantrove.test/__vantrove_native/",
      "https://app.vantrove.test/__vantrove_native/unknown",
      "https://app.vantrove.test/app/?next=/__vantrove_native/open-fda",
      "https://app.vantrove.test/app/#/__vantrove_native/open-fda",
      "https://example.org/anything",
      "about:blank",
  };
  for (const char* url : urls) {
    BridgeEnv env;
    EXPECT_EQ(handle_navigation(env.app, nav(url)), NavigationDecision::Allow) << url;
    expect_no_action(env, url);
  }
}

}  // namespace
}  // namespace vantrove
