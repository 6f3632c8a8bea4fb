/*
 * Checks the application menu model and what its items do. build_app_menu yields the menus and
 * About metadata, which render flattens into one line per item so a single comparison covers
 * order, labels, shortcuts and enabled state. handle_menu_event is then driven with item
 * identifiers: page items go through the FakeShell as scripts or opened URLs, while the history
 * and connect items change sync state without needing the window. Each test gets a fresh TempHome,
 * FakeShell and AppHandle from the fixture, and TearDown waits for any pass threads the File items
 * started.
 */
#include "bridge/menu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imessage/chat_db.h"
#include "support/chat_db_fixture.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "sync/coordination.h"

namespace vantrove {
namespace {
using namespace std::chrono_literals;
using test::FakeShell;
using test::LogCapture;
using test::TempHome;

// Aggregate order puts the web app base first, the API base second and the feedback address fifth;
// the two empty fields in between are left blank.
BuildConfig test_config() {
  return BuildConfig{"https://app.vantrove.test", "https://api.vantrove.test/functions/v1/crm-api",
                     "", "", "hello@vantrove.test"};
}

// One line per item: "C id|label|shortcut" (with " off" when disabled),
// "S role|label", "-", and "> label" followed by the submenu's lines indented.
void render(const MenuItem& item, const std::string& indent, std::vector<std::string>& out) {
  // Each kind prints a distinct leading marker and submenus recurse with two more spaces, so
  // nesting shows up in the flat list.
  switch (item.kind) {
    case MenuItem::Kind::Custom:
      out.push_back(indent + "C " + item.id + "|" + item.label + "|" + item.accelerator +
                    (item.enabled ? "" : " off"));
      break;
    case MenuItem::Kind::Standard:
      out.push_back(indent + "S " + item.id + "|" + item.label);
      break;
    case MenuItem::Kind::Separator:
      out.push_back(indent + "-");
      break;
    case MenuItem::Kind::Submenu:
      out.push_back(indent + "> " + item.label);
      for (const auto& child : item.children) render(child, indent + "  ", out);
      break;
  }
}

// The shell is a member so a test can reconfigure it or swap it and still inspect the one the app
// is using.
class BridgeMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = std::make_shared<FakeShell>();
    app_ = AppHandle::create(test_config(), home_.paths(), Timing{}, shell_);
  }
  // Polls every 10 ms for up to 30 s, then asserts; a pass thread still alive after that fails the
  // test instead of outliving the fixture's temporary home.
  void TearDown() override {
    // Passes started by the File items run on their own threads.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (active_pass_threads(app_) > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(active_pass_threads(app_), 0);
  }

  TempHome home_;
  std::shared_ptr<FakeShell> shell_;
  AppHandle app_;
  LogCapture log_;
};

TEST_F(BridgeMenuTest, ModelHasEveryItemInOrder) {
  auto model = build_app_menu(app_);
  ASSERT_TRUE(model) << model.error();
  std::vector<std::string> lines;
  // All top-level menus render into one vector, so a missing, extra or reordered item anywhere
  // fails the single equality check below.
  for (const auto& menu : model->menus) render(menu, "", lines);

  const std::vector<std::string> expected = {
      "> Vantrove",
      "  S about|About Vantrove",
      "  C version-display|Version 0.1.10| off",
      "  -",
      "  C preferences|Preferences…|CmdOrCtrl+,",
      "  -",
      "  S services|",
      "  -",
      "  S hide|",
      "  S hide-others|",
      "  S show-all|",
      "  -",
      "  S quit|",
      "> File",
      "  C new-deal|New Deal|CmdOrCtrl+N",
      "  C new-contact|New Contact|CmdOrCtrl+Shift+N",
      "  -",
      "  C connect-imessage|Connect iMessage…|",
      "  > Sync iMessage History",
      "    C sync-history-1y|1 Year|",
      "    C sync-history-2y|2 Years|",
      "    C sync-history-5y|5 Years|",
      "    C sync-history-all|All Time|",
      "  -",
      "  S close-window|Close Window",
      "> Edit",
      "  S undo|",
      "  S redo|",
      "  -",
      "  S cut|",
      "  S copy|",
      "  S paste|",
      "  S select-all|",
      "> View",
      "  C reload|Reload|CmdOrCtrl+R",
      "  C force-reload|Force Reload|CmdOrCtrl+Shift+R",
      "  -",
      "  C view-today|Today|CmdOrCtrl+1",
      "  C view-brief|Brief|CmdOrCtrl+2",
      "  C view-messages|Messages|CmdOrCtrl+3",
      "  C view-pipeline|Pipeline|CmdOrCtrl+4",
      "  -",
      "  C toggle-sidebar|Toggle Sidebar|CmdOrCtrl+\\",
      "> Window",
      "  S minimize|",
      "  S zoom|Zoom",
      "  S fullscreen|",
      "> Help",
      "  C help-docs|Vantrove Help|",
      "  C help-feedback|Send Feedback|",
  };
  EXPECT_EQ(lines, expected);

  // The About fields are compared exactly; website_label is the web app base with its scheme
  // removed.
  const AboutMetadata& about = model->about;
  EXPECT_EQ(about.name, "Vantrove");
  EXPECT_EQ(about.version, "0.1.10");
  EXPECT_EQ(about.short_version, "0.1.10");
  EXPECT_EQ(about.comments, "The CRM for company founders, on your Mac.");
  EXPECT_EQ(about.website, "https://app.vantrove.test");
  EXPECT_EQ(about.website_label, "app.vantrove.test");
  EXPECT_EQ(about.authors, "Orvintale Ltd.");
  EXPECT_EQ(about.copyright, "Copyright © 2026 Orvintale Ltd.");
}

// Each case records only the scripts, opened URLs and exit requests that one identifier causes,
// and expects no log lines afterwards.
TEST_F(BridgeMenuTest, PageItemsDriveTheMainWindow) {
  struct Case {
    const char* id;
    std::vector<std::string> scripts;
    std::vector<std::string> urls;
  };
  const std::string toggle =
      "if (typeof setSidebarCollapsed === 'function') { "
      "setSidebarCollapsed(!state.sidebarCollapsed); }";
  const std::vector<Case> cases = {
      {"preferences", {"window.location.hash = '#settings'"}, {}},
      {"new-deal", {"window.location.hash = '#new-deal'"}, {}},
      {"new-contact", {"window.location.hash = '#new-contact'"}, {}},
      {"reload", {"window.location.reload()"}, {}},
      {"force-reload", {"window.location.reload()"}, {}},
      {"view-today", {"window.location.hash = '#today'"}, {}},
      {"view-brief", {"window.location.hash = '#brief'"}, {}},
      {"view-messages", {"window.location.hash = '#email'"}, {}},
      {"view-pipeline", {"window.location.hash = '#pipeline'"}, {}},
      {"toggle-sidebar", {toggle}, {}},
      {"help-docs", {}, {"https://app.vantrove.test/help"}},
      {"help-feedback", {}, {"mailto:hello@vantrove.test"}},
      // Never an action: the disabled version line, standard roles, unknown
      // or inexact identifiers.
      {"version-display", {}, {}},
      {"about", {}, {}},
      {"quit", {}, {}},
      {"Reload", {}, {}},
      {"view-today ", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A fresh shell is installed through ctx() for each case, so earlier cases' recordings do not
    // accumulate; window existence keeps its default.
    shell_ = std::make_shared<FakeShell>();  // the hidden window still exists
    app_.ctx().shell = shell_;
    handle_menu_event(app_, c.id);
    EXPECT_EQ(shell_->scripts(), c.scripts);
    EXPECT_EQ(shell_->opened_urls(), c.urls);
    EXPECT_EQ(shell_->exit_requests(), std::vector<int>{});
  }
  // Identifiers that map to no action are ignored silently rather than logged.
  EXPECT_EQ(log_.lines().size(), 0u);
}

// With no main window, every page and help item is dropped: no script runs and no URL opens.
TEST_F(BridgeMenuTest, WithoutMainWindowPageItemsAreDropped) {
  shell_->set_window_exists(false);
  for (const char* id : {"preferences", "new-deal", "new-contact", "reload", "force-reload",
                         "view-today", "view-brief", "view-messages", "view-pipeline",
                         "toggle-sidebar", "help-docs", "help-feedback"}) {
    handle_menu_event(app_, id);
  }
  EXPECT_EQ(shell_->opened_urls(), std::vector<std::string>{});
  EXPECT_EQ(shell_->scripts(), std::vector<std::string>{});
}

// Single quotes and backslashes in the hash are escaped so it stays inside the single-quoted
// script literal.
TEST_F(BridgeMenuTest, LocationHashEscapesQuotes) {
  // Worked example: #it's' becomes #it\'s\'; for #a\'b the backslash is first doubled and then the
  // quote escaped, giving #a\\\'b in the script.
  set_location_hash(app_, "#it's'");
  set_location_hash(app_, "#a\\'b");
  EXPECT_EQ(shell_->scripts(), (std::vector<std::string>{
                                   "window.location.hash = '#it\\'s\\''",
                                   "window.location.hash = '#a\\\\\\'b'",  // the page sees #a\'b
                               }));
}

// History items only stage a backfill, so they work without a window and run no script.
TEST_F(BridgeMenuTest, HistoryItemsStageBackfillsWithoutWindow) {
  shell_->set_window_exists(false);
  test::ChatDbFixture db(home_.paths());
  const std::int64_t now = unix_now_seconds();
  const std::int64_t day = 86400;
  // Three messages dated roughly 3 years, 548 days and 30 days ago.
  db.add_message({.text = "3 years ago", .date = apple_ns_from_unix(now - 3 * 365 * day)});
  db.add_message({.text = "18 months ago", .date = apple_ns_from_unix(now - 548 * day)});
  db.add_message({.text = "last month", .date = apple_ns_from_unix(now - 30 * day)});

  struct Case {
    const char* id;
    std::string line;
  };
  // The floor counts the messages older than the window: 1 year leaves the 3-year and 548-day
  // messages outside (floor 2), 2 years only the 3-year one (floor 1), and 5 years or all time
  // none (floor 0).
  const std::vector<Case> cases = {
      {"sync-history-1y", "[imessage] backfill staged (1 year(s)); floor rowid 2"},
      {"sync-history-2y", "[imessage] backfill staged (2 year(s)); floor rowid 1"},
      {"sync-history-5y", "[imessage] backfill staged (5 year(s)); floor rowid 0"},
      {"sync-history-all", "[imessage] backfill staged (all time); floor rowid 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Each staging must raise SYNC_GENERATION by exactly one, so the generation is read again
    // before every case.
    const auto generation = app_.sync().SYNC_GENERATION.load();
    handle_menu_event(app_, c.id);
    EXPECT_TRUE(log_.contains(c.line));
    EXPECT_EQ(app_.sync().SYNC_GENERATION.load(), generation + 1);
  }
  EXPECT_EQ(shell_->scripts(), std::vector<std::string>{});
}

// The connect item reads the pasteboard even without a window.
TEST_F(BridgeMenuTest, ConnectIMessageReadsThePasteboardWithoutWindow) {
  shell_->set_window_exists(false);
  // The surrounding spaces are trimmed before the value is stored as the device token.
  shell_->set_pasteboard(std::vector<std::optional<std::string>>{"  vtd_menu-token-1  "});
  handle_menu_event(app_, "connect-imessage");
  EXPECT_EQ(app_.sync_config().device_token(), std::optional<std::string>("vtd_menu-token-1"));
}

}  // namespace
}  // namespace vantrove
