// "Connect iMessage…" in the real window under Xvfb: the token comes from
// the GTK clipboard, is stored and synced, and the user is told the outcome.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/device_token.h"
#include "platform/paths.h"
#include "window/app_window_env.h"

namespace vantrove {
namespace {

using test::AppWindowEnv;
using test::kTestToken;
using test::pump_until;

// The notification texts as the user sees them (double quotes become
// apostrophes on the way to the notifier).
constexpr const char* kConnectedText =
    "Connected. Vantrove is syncing your iMessages + SMS now. If nothing appears, grant Full Disk "
    "Access: System Settings, Privacy & Security, Full Disk Access, then enable Vantrove.";
constexpr const char* kCopyFirstText =
    "Copy your Vantrove device token first \u2014 open Settings, find the Mac app card, click "
    "'Copy token', then choose File \u2192 Connect iMessage again.";
constexpr const char* kNoTokenLine = "[imessage] Connect: clipboard had no device token";

class ClipboardWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(pump_until([&] { return env_.app().sync().ACTIVE_PASS_THREADS.load() == 0; }));
  }

  // Puts text on the clipboard (nullopt: empties it) and waits until a
  // reader sees exactly that.
  void set_clipboard(const std::optional<std::string>& text) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (text) {
      gtk_clipboard_set_text(cb, text->c_str(), static_cast<gint>(text->size()));
    } else {
      gtk_clipboard_clear(cb);
    }
    ASSERT_TRUE(pump_until([&] {
      gchar* now = gtk_clipboard_wait_for_text(cb);
      bool same = text ? (now != nullptr && *text == now) : now == nullptr;
      g_free(now);
      return same;
    }));
  }

  void connect() {
    GtkWidget* item = env_.shell().menu_item_widget("connect-imessage");
    ASSERT_NE(item, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
  }

  // The n-th notification (1-based), once it has been posted.
  test::StubCall notification(std::size_t n) {
    auto calls = env_.stubs().wait_for_calls("notify-send", n);
    if (calls.size() < n) {
      ADD_FAILURE() << "notification " << n << " never came";
      return {};
    }
    return calls[n - 1];
  }

  std::string token_file() { return *env_.app().paths().data_file(kDeviceTokenFileName); }
  std::string stored_file() { return read_file(token_file()).value_or("(missing)"); }

  // No log line and no notification ever carries the token's text.
  void expect_secret_kept(const std::string& secret) {
    for (const auto& line : env_.logs().messages()) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    for (const auto& call : env_.stubs().calls("notify-send")) {
      for (const auto& arg : call) EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    }
  }

  AppWindowEnv env_;
};

TEST_F(ClipboardWindowTest, TokenIsTrimmedStoredAnnouncedAndSynced) {
  env_.start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(env_.app().sync_config().device_token().has_value());

  set_clipboard("  \t" + std::string(kTestToken) + " \n");
  connect();
  EXPECT_EQ(env_.app().sync_config().device_token(), std::optional<std::string>(kTestToken));
  EXPECT_EQ(stored_file(), kTestToken);
  struct stat st {};
  ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(env_.logs().contains("[imessage] device token connected from clipboard (" +
                                   std::to_string(std::string(kTestToken).size()) + " chars)"));
  EXPECT_EQ(notification(1), (test::StubCall{"Vantrove", kConnectedText}));
  // The pass it started reaches the server with the token.
  EXPECT_TRUE(
      pump_until([&] { return env_.crm().stats()["heartbeats"]["count"].get<int>() >= 1; }));

  // Lengths are counted in characters; the last intake wins.
  const std::string wide = "vtd_d\u00e9j\u00e0-vu";  // 11 characters, 13 bytes
  set_clipboard("\u00a0" + wide + "\u2003");
  connect();
  EXPECT_EQ(env_.app().sync_config().device_token(), std::optional<std::string>(wide));
  EXPECT_EQ(stored_file(), wide);
  EXPECT_TRUE(env_.logs().contains("[imessage] device token connected from clipboard (11 chars)"));
  EXPECT_EQ(notification(2), (test::StubCall{"Vantrove", kConnectedText}));

  expect_secret_kept("window_test_token");
  expect_secret_kept("d\u00e9j\u00e0-vu");
}

TEST_F(ClipboardWindowTest, ClipboardWithoutATokenWarnsAndKeepsThePreviousOne) {
  // The previous token, restored from its file at start-up.
  ASSERT_TRUE(
      write_file_atomic(*env_.home().paths().data_file(kDeviceTokenFileName), kTestToken, 0600));
  env_.start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(env_.app().sync_config().device_token(), std::optional<std::string>(kTestToken));
  ASSERT_EQ(stored_file(), kTestToken);

  const std::optional<std::string> rejected[] = {
      "hello there",        // no prefix at all
      "token: vtd_abc123",  // the prefix, but not at the start
      "VTD_abc123",         // the prefix is case-sensitive
      "vtd-abc123",         // not quite the prefix
      " \n\t ",             // blank
      std::nullopt,         // no text on the clipboard
  };
  std::size_t n = 0;
  for (const auto& text : rejected) {
    SCOPED_TRACE(text ? "\"" + *text + "\"" : "(empty clipboard)");
    set_clipboard(text);
    connect();
    ++n;
    EXPECT_EQ(notification(n), (test::StubCall{"Vantrove", kCopyFirstText}));
    EXPECT_EQ(env_.logs().count_prefix(kNoTokenLine), static_cast<int>(n));
    EXPECT_EQ(env_.app().sync_config().device_token(), std::optional<std::string>(kTestToken));
    EXPECT_EQ(stored_file(), kTestToken);
  }
  bool warned = false;
  for (const auto& line : env_.logs().lines()) {
    if (line.message == kNoTokenLine) warned = line.level == LogLevel::Warn;
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(env_.logs().count_prefix("[imessage] device token connected"), 0);
  expect_secret_kept("window_test_token");
}

}  // namespace
}  // namespace vantrove
