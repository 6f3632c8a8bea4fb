// The token file, the restore at start-up and the pasteboard intake.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/identity.h"
#include "bridge/device_token.h"
#include "bridge_test_env.h"

namespace vantrove {
namespace {

using test::BridgeEnv;
using Items = test::FakeShell::PasteboardItems;

// Returns only the permission bits, or 0 when stat fails, so a missing file never matches an
// expected mode.
unsigned file_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(BridgeDeviceToken, PersistReplacesWholeFileOwnerOnly) {
  BridgeEnv env;
  // The earlier token is longer than the new one, so leftover bytes would show if the file were
  // overwritten in place instead of replaced whole; the chmod to 0644 checks that the write resets
  // the mode.
  env.write_data_file("device-token.txt", "vtd_a_much_longer_earlier_token\n");
  const std::string path = env.home.path() + "/" + test::kDataDirRel + "device-token.txt";
  ::chmod(path.c_str(), 0644);
  // The trailing space survives: persisting stores the token exactly as given, without trimming.
  persist_device_token(env.app, "vtd_new ");
  EXPECT_EQ(env.data_file("device-token.txt"), "vtd_new ");
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_TRUE(env.log.messages().empty());
}

TEST(BridgeDeviceToken, WithoutHomeTheTokenLivesInMemoryOnly) {
  test::LogCapture log;
  auto shell = std::make_shared<test::FakeShell>();
  // An empty home gives the handle no data folder, so persist writes nothing, restore finds
  // nothing, and the token stays unset.
  AppHandle app = AppHandle::create(test::bridge_test_config(), Paths{""}, Timing{}, shell);
  persist_device_token(app, "vtd_x");  // nothing to write, nothing breaks
  restore_device_token(app);
  EXPECT_EQ(app.sync_config().device_token(), std::nullopt);
  EXPECT_TRUE(log.messages().empty());
}

TEST(BridgeDeviceToken, RestoreTrimsAndSkipsBlankOrInvalidFiles) {
  struct Case {
    const char* what;
    std::optional<std::string> content;
    std::optional<std::string> restored;
  };
  // Trimming strips Unicode white space at both ends but keeps inner spaces; blank, empty, missing
  // or non-UTF-8 content restores nothing and logs nothing.
  const Case cases[] = {
      {"line end", "vtd_abc\n", "vtd_abc"},
      {"unicode spaces", "\xE2\x80\x83 vtd_abc\t\xC2\xA0", "vtd_abc"},
      {"inner space kept", "vtd_a b", "vtd_a b"},
      {"blank", " \n\t ", std::nullopt},
      {"empty", "", std::nullopt},
      {"invalid UTF-8", "vtd_\xFF", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    BridgeEnv env;
    if (c.content) env.write_data_file("device-token.txt", *c.content);
    restore_device_token(env.app);
    EXPECT_EQ(env.app.sync_config().device_token(), c.restored) << c.what;
    std::vector<std::string> expected_log;
    if (c.restored) expected_log.push_back("[imessage] restored persisted device token from disk");
    EXPECT_EQ(env.log.messages(), expected_log) << c.what;
    EXPECT_EQ(active_pass_threads(env.app), 0) << c.what;  // restore starts no pass
  }
}

TEST(BridgeDeviceToken, ClipboardTokenComesFromTheFirstTextItemOnly) {
  ASSERT_EQ(kDeviceTokenPrefix, "vtd_");
  struct Case {
    const char* what;
    Items items;
    std::optional<std::string> token;
  };
  // Only the first item that carries text counts: items without text are skipped, but once that
  // first text is blank or lacks the exact lowercase prefix at its very start, later items are
  // never consulted.
  const Case cases[] = {
      {"white space around", Items{{" \n vtd_abc \t"}}, "vtd_abc"},
      {"items without text are skipped", Items{{std::nullopt, "vtd_second"}}, "vtd_second"},
      {"first text lacks prefix", Items{{"hello", "vtd_valid"}}, std::nullopt},
      {"first text blank", Items{{"   ", "vtd_valid"}}, std::nullopt},
      {"prefix case differs", Items{{"VTD_abc"}}, std::nullopt},
      {"prefix not at start", Items{{"x vtd_abc"}}, std::nullopt},
      {"no items", Items{std::vector<std::optional<std::string>>{}}, std::nullopt},
      {"no text at all", Items{{std::nullopt}}, std::nullopt},
      {"no pasteboard", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    BridgeEnv env;
    env.shell->set_pasteboard(c.items);
    EXPECT_EQ(read_clipboard_token(env.app), c.token) << c.what;
  }
  // A handle created without a shell has no pasteboard to read, so the result is empty as well.
  test::TempHome home;
  EXPECT_EQ(read_clipboard_token(AppHandle::create(test::bridge_test_config(), home.paths())),
            std::nullopt);
}

TEST(BridgeDeviceToken, ClipboardConnectStoresLogsAndNotifies) {
  BridgeEnv env;
  env.shell->set_pasteboard(Items{{"  vtd_from_clipboard\n"}});
  connect_imessage_from_clipboard(env.app);

  EXPECT_EQ(env.app.sync_config().device_token(), "vtd_from_clipboard");
  EXPECT_EQ(env.data_file("device-token.txt"), "vtd_from_clipboard");
  // The 18 is the length of the trimmed token; the log carries only that length, never the token
  // text, which the loop at the end checks.
  EXPECT_EQ(env.log.messages().front(),
            "[imessage] device token connected from clipboard (18 chars)");
  EXPECT_EQ(env.stubs.wait_for_calls("notify-send", 1),
            (std::vector<test::StubCall>{
                {"Vantrove",
                 "Connected. Vantrove is syncing your iMessages + SMS now. If nothing appears, "
                 "grant Full Disk Access: System Settings, Privacy & Security, Full Disk Access, "
                 "then enable Vantrove."}}));
  // A pass started: with the token it reaches the (closed) loopback API.
  EXPECT_TRUE(test::wait_until([&] {
    for (const auto& m : env.log.messages()) {
      if (m.starts_with("[imessage] heartbeat failed (non-blocking)")) return true;
    }
    return false;
  }));
  // Every line logged so far, including those from the started pass, is searched for the token
  // text.
  for (const auto& m : env.log.messages()) {
    EXPECT_EQ(m.find("vtd_from_clipboard"), std::string::npos) << m;
  }
}

TEST(BridgeDeviceToken, ClipboardWithoutTokenWarnsAndKeepsThePreviousToken) {
  BridgeEnv env;
  // A token set before the connect must survive a clipboard without a usable token, and nothing is
  // written to disk.
  env.app.sync_config().set_device_token("vtd_previous");
  env.shell->set_pasteboard(Items{{"hello", "vtd_later_item"}});
  connect_imessage_from_clipboard(env.app);

  EXPECT_EQ(env.app.sync_config().device_token(), "vtd_previous");
  EXPECT_FALSE(env.data_file_exists("device-token.txt"));
  ASSERT_EQ(env.log.lines().size(), 1u);
  EXPECT_EQ(env.log.lines()[0].level, LogLevel::Warn);
  EXPECT_EQ(env.log.lines()[0].message, "[imessage] Connect: clipboard had no device token");
  // The double quotes of the text become apostrophes, as on macOS.
  EXPECT_EQ(env.stubs.wait_for_calls("notify-send", 1),
            (std::vector<test::StubCall>{
                {"Vantrove",
                 "Copy your Vantrove device token first \u2014 open Settings, find the Mac app "
                 "card, click 'Copy token', then choose File \u2192 Connect iMessage again."}}));
  // No pass starts when the clipboard yields no token.
  EXPECT_EQ(active_pass_threads(env.app), 0);
}

}  // namespace
}  // namespace vantrove
