// The application menu in the real window under Xvfb: its items reached by
// keyboard shortcut and by activation, and what each one does to the page,
// the system opener and the sync engine.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/chat_db_fixture.h"
#include "window/app_window_env.h"

namespace vantrove {
namespace {

using namespace std::chrono_literals;
using test::AppWindowEnv;
using test::eval_js;
using test::pump_for;
using test::pump_until;
using test::wait_for_js;
using test::wait_loaded;

// The web app page: counts its loads, leaves a marker that a reload wipes and
// owns a sidebar that the menu can toggle.
constexpr const char* kSidebarPage = R"HTML(<html><body><script>
window.marker = 'm';
var state = {sidebarCollapsed: false};
window.sidebarCalls = 0;
function setSidebarCollapsed(v) { state.sidebarCollapsed = v; window.sidebarCalls++; }
</script></body></html>)HTML";

// A page with the same state object but no setSidebarCollapsed function.
constexpr const char* kPlainPage = R"HTML(<html><body><script>
window.marker = 'p';
var state = {sidebarCollapsed: false};
</script></body></html>)HTML";

class MenuWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.web().http().Get("/app/", [this](const httplib::Request&, httplib::Response& res) {
      ++app_loads_;
      res.set_content(kSidebarPage, "text/html");
    });
    env_.web().http().Get("/app/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPlainPage, "text/html");
    });
  }

  void start() {
    env_.start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window()); }));
  }

  void TearDown() override {
    // Backfills start detached passes; let them end before the home goes away.
    EXPECT_TRUE(pump_until([&] { return env_.app().sync().ACTIVE_PASS_THREADS.load() == 0; }));
  }

  GtkWidget* window() { return env_.shell().main_window_widget(); }
  WebKitWebView* view() { return env_.view(); }

  GtkWidget* item(const std::string& id) {
    GtkWidget* w = env_.shell().menu_item_widget(id);
    EXPECT_NE(w, nullptr) << id;
    return w;
  }

  void activate(const std::string& id) {
    if (GtkWidget* w = item(id)) gtk_menu_item_activate(GTK_MENU_ITEM(w));
  }

  // A key press as the window receives it: the hardware key code comes from
  // the keymap, so the window's key hash matches it as it would a real key.
  // Returns whether some accelerator took the key.
  bool press(guint keyval, GdkModifierType mods) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (!gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &n) || n == 0) {
      ADD_FAILURE() << "no key for " << gdk_keyval_name(keyval);
      return false;
    }
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window())));
    ev->key.send_event = TRUE;
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.state = mods;
    ev->key.keyval = keyval;
    ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    ev->key.group = static_cast<guint8>(keys[0].group);
    g_free(keys);
    gboolean handled = gtk_window_activate_key(GTK_WINDOW(window()), &ev->key);
    gdk_event_free(ev);
    return handled;
  }

  // Sets a neutral hash first, so that every step must change it.
  void reset_hash() {
    eval_js(view(), "location.hash = '#start'; 1");
    ASSERT_TRUE(wait_for_js(view(), "location.hash", "\"#start\""));
  }

  // Runs `trigger` and waits until the page has been loaded again from the
  // server (the old document's probe variable is gone).
  bool reloads_page(const std::function<void()>& trigger) {
    eval_js(view(), "window.reloadProbe = 1; 1");
    const int before = app_loads_.load();
    trigger();
    return pump_until([&] {
      return app_loads_.load() == before + 1 &&
             eval_js(view(), "typeof window.reloadProbe") == "\"undefined\"" &&
             eval_js(view(), "document.readyState") == "\"complete\"" &&
             eval_js(view(), "window.marker") == "\"m\"";
    });
  }

  bool opened(const std::string& url) {
    return pump_until([&] {
      for (const auto& call : env_.stubs().calls("xdg-open")) {
        if (call == std::vector<std::string>{url}) return true;
      }
      return false;
    });
  }

  AppWindowEnv env_;
  std::atomic<int> app_loads_{0};
};

std::string menu_label(GtkWidget* w) {
  const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
  return label ? label : "";
}

TEST_F(MenuWindowTest, MenuBarRenderingVersionLineAndAboutDialog) {
  start();

  // The top-level menus, in order, in the window's menu bar.
  GtkWidget* app_menu = gtk_widget_get_parent(item("about"));
  ASSERT_TRUE(GTK_IS_MENU(app_menu));
  GtkWidget* menubar = gtk_widget_get_parent(gtk_menu_get_attach_widget(GTK_MENU(app_menu)));
  ASSERT_TRUE(GTK_IS_MENU_BAR(menubar));
  std::vector<std::string> tops;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menubar));
  for (GList* l = children; l; l = l->next) tops.push_back(menu_label(GTK_WIDGET(l->data)));
  g_list_free(children);
  EXPECT_EQ(tops, (std::vector<std::string>{"Vantrove", "File", "Edit", "View", "Window", "Help"}));
  EXPECT_TRUE(gtk_widget_get_visible(menubar));

  // Given labels win over the platform's; the history items sit in their submenu.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"about", "About Vantrove"},
      {"preferences", "Preferences…"},
      {"close-window", "Close Window"},
      {"zoom", "Zoom"},
      {"connect-imessage", "Connect iMessage…"},
      {"help-docs", "Vantrove Help"},
      {"sync-history-all", "All Time"},
  };
  for (const auto& [id, label] : labels) {
    if (GtkWidget* w = item(id)) {
      EXPECT_EQ(menu_label(w), label) << id;
    }
  }
  GtkWidget* history =
      gtk_menu_get_attach_widget(GTK_MENU(gtk_widget_get_parent(item("sync-history-1y"))));
  EXPECT_EQ(menu_label(history), "Sync iMessage History");

  // The version line is shown but cannot be chosen; its neighbours can.
  GtkWidget* version = item("version-display");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(menu_label(version), "Version 0.1.10");
  EXPECT_FALSE(gtk_widget_get_sensitive(version));
  EXPECT_TRUE(gtk_widget_get_sensitive(item("preferences")));
  EXPECT_TRUE(gtk_widget_get_sensitive(item("about")));

  // About opens one About dialog with the product's name and version.
  ASSERT_EQ(env_.shell().about_dialog_widget(), nullptr);
  activate("about");
  ASSERT_TRUE(pump_until([&] {
    GtkWidget* d = env_.shell().about_dialog_widget();
    return d != nullptr && gtk_widget_get_mapped(d);
  }));
  GtkWidget* dialog = env_.shell().about_dialog_widget();
  ASSERT_TRUE(GTK_IS_ABOUT_DIALOG(dialog));
  EXPECT_STREQ(gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(dialog)), "Vantrove");
  EXPECT_STREQ(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(dialog)), "0.1.10");
  EXPECT_EQ(std::string(gtk_about_dialog_get_website(GTK_ABOUT_DIALOG(dialog))),
            env_.web().origin());
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window()));

  // Choosing About again brings the same dialog forward instead of stacking
  // a second one.
  activate("about");
  pump_for(200ms);
  EXPECT_EQ(env_.shell().about_dialog_widget(), dialog);
  int about_windows = 0;
  GList* tops_list = gtk_window_list_toplevels();
  for (GList* l = tops_list; l; l = l->next) {
    if (GTK_IS_ABOUT_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      ++about_windows;
  }
  g_list_free(tops_list);
  EXPECT_EQ(about_windows, 1);

  // Dismissing it closes it for good.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  EXPECT_TRUE(pump_until([&] { return env_.shell().about_dialog_widget() == nullptr; }));
}

TEST_F(MenuWindowTest, PageItemsByShortcutAndByActivation) {
  start();
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  struct HashCase {
    const char* id;
    guint keyval;
    GdkModifierType mods;
    const char* hash;
  };
  const HashCase cases[] = {
      {"preferences", GDK_KEY_comma, ctrl, "#settings"},
      {"new-deal", GDK_KEY_n, ctrl, "#new-deal"},
      {"new-contact", GDK_KEY_N, ctrl_shift, "#new-contact"},
      {"view-today", GDK_KEY_1, ctrl, "#today"},
      {"view-brief", GDK_KEY_2, ctrl, "#brief"},
      {"view-messages", GDK_KEY_3, ctrl, "#email"},
      {"view-pipeline", GDK_KEY_4, ctrl, "#pipeline"},
  };
  const std::string quoted = "\"";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    reset_hash();
    EXPECT_TRUE(press(c.keyval, c.mods));
    EXPECT_TRUE(wait_for_js(view(), "location.hash", quoted + c.hash + quoted));
    reset_hash();
    activate(c.id);
    EXPECT_TRUE(wait_for_js(view(), "location.hash", quoted + c.hash + quoted));
  }
  // A combination that no item owns is not taken.
  EXPECT_FALSE(press(GDK_KEY_5, ctrl));
  // The hash changes happen in place: the page was loaded once.
  EXPECT_EQ(eval_js(view(), "window.marker"), "\"m\"");
  EXPECT_EQ(app_loads_.load(), 1);

  // Both reload items fetch the document again, by shortcut and by action.
  EXPECT_TRUE(reloads_page([&] { EXPECT_TRUE(press(GDK_KEY_r, ctrl)); }));
  EXPECT_TRUE(reloads_page([&] { EXPECT_TRUE(press(GDK_KEY_R, ctrl_shift)); }));
  EXPECT_TRUE(reloads_page([&] { activate("reload"); }));
  EXPECT_TRUE(reloads_page([&] { activate("force-reload"); }));

  // The sidebar script flips the page's own state, each time.
  EXPECT_TRUE(press(GDK_KEY_backslash, ctrl));
  EXPECT_TRUE(wait_for_js(view(), "[state.sidebarCollapsed, window.sidebarCalls]", "[true,1]"));
  activate("toggle-sidebar");
  EXPECT_TRUE(wait_for_js(view(), "[state.sidebarCollapsed, window.sidebarCalls]", "[false,2]"));

  // A page without setSidebarCollapsed is left alone.
  eval_js(view(), "location.href = '/app/plain'; 1");
  ASSERT_TRUE(wait_loaded(view(), env_.web().origin() + "/app/plain"));
  ASSERT_TRUE(wait_for_js(view(), "window.marker", "\"p\""));
  activate("toggle-sidebar");
  EXPECT_TRUE(press(GDK_KEY_backslash, ctrl));
  activate("view-brief");  // queued behind the toggles: once it shows, they ran
  ASSERT_TRUE(wait_for_js(view(), "location.hash", "\"#brief\""));
  EXPECT_EQ(eval_js(view(), "[state.sidebarCollapsed, window.marker]"), "[false,\"p\"]");
}

TEST_F(MenuWindowTest, HelpBackfillsAndItemsOnTheHiddenWindow) {
  // chat.db: rows 1 (3 years old), 2 (18 months), 3 (100 days), 4 (now).
  test::ChatDbFixture db(env_.home().paths());
  const std::int64_t now_ns = (std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count() -
                               978307200) *
                              1'000'000'000;
  const std::int64_t day_ns = 86400LL * 1'000'000'000;
  for (std::int64_t age_days : {3 * 365 + 10, 548, 100, 0}) {
    db.add_message({.text = "m", .date = now_ns - age_days * day_ns});
  }
  start();

  struct Backfill {
    const char* id;
    const char* line;
  };
  const Backfill backfills[] = {
      {"sync-history-1y", "[imessage] backfill staged (1 year(s)); floor rowid 2"},
      {"sync-history-2y", "[imessage] backfill staged (2 year(s)); floor rowid 1"},
      {"sync-history-5y", "[imessage] backfill staged (5 year(s)); floor rowid 0"},
      {"sync-history-all", "[imessage] backfill staged (all time); floor rowid 0"},
  };
  for (const auto& b : backfills) {
    activate(b.id);
    EXPECT_TRUE(pump_until([&] { return env_.logs().contains(b.line); })) << b.id;
  }

  activate("help-docs");
  EXPECT_TRUE(opened(env_.app().config().help_url()));
  EXPECT_EQ(env_.app().config().help_url(), env_.web().origin() + "/help");
  activate("help-feedback");
  EXPECT_TRUE(opened("mailto:feedback@example.test"));

  // Close Window only hides; the window and its page live on.
  activate("close-window");
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(window()); }));
  EXPECT_TRUE(env_.shell().window_exists("main"));

  activate("view-pipeline");
  EXPECT_TRUE(wait_for_js(view(), "location.hash", "\"#pipeline\""));
  activate("toggle-sidebar");
  EXPECT_TRUE(wait_for_js(view(), "state.sidebarCollapsed", "true"));
  EXPECT_TRUE(reloads_page([&] { activate("reload"); }));
  const auto before = env_.stubs().calls("xdg-open").size();
  activate("help-feedback");
  EXPECT_TRUE(pump_until([&] { return env_.stubs().calls("xdg-open").size() == before + 1; }));
  activate("sync-history-1y");
  EXPECT_TRUE(pump_until([&] {
    return env_.logs().count_prefix("[imessage] backfill staged (1 year(s)); floor rowid 2") == 2;
  }));
}

}  // namespace
}  // namespace vantrove
