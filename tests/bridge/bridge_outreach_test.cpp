// The outreach sender: script text, escaping and the osascript outcomes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge_test_env.h"
#include "imessage/outreach.h"

namespace vantrove {
namespace {

TEST(BridgeOutreach, EscapeDoublesBackslashesBeforeEscapingQuotes) {
  struct Case {
    std::string in, out;
  };
  // Newlines and tabs pass through untouched, since only backslashes and double quotes are
  // escaped.
  const Case cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\b", "a\\\\b"},
      {"\\\"", "\\\\\\\""},  // backslash-quote: three backslashes, then the quote
      {"line1\nline2\tend", "line1\nline2\tend"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(applescript_escape(c.in), c.out) << c.in;
}

TEST(BridgeOutreach, ScriptTextIsTheFourLineTemplate) {
  // Both the handle and the body are escaped, the body's newline stays literal inside the quoted
  // string, and the four lines are joined by newlines with none trailing.
  EXPECT_EQ(outreach_script("a\"b@x.com", "Hi \"Sam\"\nC:\\tmp"),
            "tell application \"Messages\"\n"
            "\tset svc to 1st service whose service type = iMessage\n"
            "\tsend \"Hi \\\"Sam\\\"\nC:\\\\tmp\" to participant \"a\\\"b@x.com\" of svc\n"
            "end tell");
}

TEST(BridgeOutreach, SuccessRunsOsascriptAndLogsCharacterCount) {
  test::LogCapture log;
  test::StubPath stubs;
  // Only the exit code decides success; the standard output is ignored.
  stubs.add("osascript", {.exit_code = 0, .stdout_text = "ignored output"});
  // The logged count is in characters, not bytes, so this four-byte sequence counts as 1.
  auto result = send_imessage("+15550001111", "\xF0\x9F\x91\x8B");  // one emoji
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(
      stubs.calls("osascript"),
      (std::vector<test::StubCall>{{"-e", outreach_script("+15550001111", "\xF0\x9F\x91\x8B")}}));
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"[imessage] outreach sent to +15550001111 (1 chars)"});
}

TEST(BridgeOutreach, FailuresCarryTrimmedStandardErrorOrStartError) {
  struct Case {
    const char* what;
    test::StubBehaviour behaviour;
    std::string error;
  };
  // On a non-zero exit the error is standard error trimmed of surrounding white space with invalid
  // UTF-8 replaced, and the same text follows a fixed prefix in the one log line.
  const Case cases[] = {
      {"message on stderr",
       {.exit_code = 1, .stderr_text = "  0:42: execution error: Messages got an error. (-1728)\n"},
       "0:42: execution error: Messages got an error. (-1728)"},
      {"empty stderr", {.exit_code = 2}, ""},
      {"invalid UTF-8", {.exit_code = 1, .stderr_text = "bad \xFF byte"}, "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    test::StubPath stubs;
    stubs.add("osascript", c.behaviour);
    auto result = send_imessage("h", "b");
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"[imessage] outreach send failed: " + c.error})
        << c.what;
  }

  test::LogCapture log;
  test::StubPath stubs;
  ::setenv("PATH", stubs.dir().c_str(), 1);  // no osascript anywhere; restored by stubs
  // With no program on PATH, the error is the spawn failure followed by the system's error text.
  auto result = send_imessage("h", "b");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "osascript spawn failed: No such file or directory");
  EXPECT_EQ(
      log.messages(),
      std::vector<std::string>{
          "[imessage] outreach send failed: osascript spawn failed: No such file or directory"});
}

}  // namespace
}  // namespace vantrove
