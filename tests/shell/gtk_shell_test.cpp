// The GTK/WebKit backend in a real window under Xvfb.
#include "shell/gtk/gtk_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/window_harness.h"

namespace vantrove {
namespace {

using namespace std::chrono_literals;
using test::eval_js;
using test::LoopbackServer;
using test::pump_for;
using test::pump_until;
using test::wait_for_js;
using test::wait_loaded;

// A minimal page bridge: the isolated world relays "t:invoke" DOM events to
// the reply handler; the page calls window.__t(name, args).
constexpr const char* kIsolated = R"JS(
window.addEventListener('t:invoke', function (ev) {
  var req = JSON.parse(ev.detail);
  window.webkit.messageHandlers.vantrove.postMessage({name: req.name, args: req.args}).then(
    function (v) { window.dispatchEvent(new CustomEvent('t:result', {detail: JSON.stringify({id: req.id, ok: true, v: v})})); },
    function (e) { window.dispatchEvent(new CustomEvent('t:result', {detail: JSON.stringify({id: req.id, ok: false, v: String(e.message || e)})})); });
});)JS";
// Page-world half of the test bridge. __t tags each call with a random id and fires t:invoke for
// the isolated world. It then resolves on the t:result with the matching id and removes its
// listener, so overlapping calls never take each other's results.
constexpr const char* kMain = R"JS(
window.__t = function (name, args) {
  return new Promise(function (resolve) {
    var id = String(Math.random());
    window.addEventListener('t:result', function h(ev) {
      var r = JSON.parse(ev.detail);
      if (r.id !== id) return;
      window.removeEventListener('t:result', h);
      resolve(r);
    });
    window.dispatchEvent(new CustomEvent('t:invoke', {detail: JSON.stringify({id: id, name: name, args: args})}));
  });
};)JS";

// Serves the test pages from one loopback server and a foreign page from a second, and records
// every navigation and command the shell reports.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // /app/ records, while it parses, whether window.__init already exists and its n. Later checks
    // use this to show that the startup script ran before page scripts.
    server_.http().Get("/app/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><script>window.firstSeen = typeof window.__init;"
          "window.loads = (window.__init ? window.__init.n : -1);</script>"
          "<a id=l href='/app/other'>x</a></body></html>",
          "text/html");
    });
    server_.http().Get("/app/other", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>other</body></html>", "text/html");
    });
    // /app/framed embeds /app/inner, whose script reports whether __init is visible inside the
    // iframe.
    server_.http().Get("/app/framed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><iframe id=f src='/app/inner'></iframe></body></html>",
                      "text/html");
    });
    server_.http().Get("/app/inner", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><script>window.innerSeen = typeof window.__init;</script></body></html>",
                      "text/html");
    });
    server_.start();
    // The second server listens on another port and so has another origin, which is_trusted_page
    // rejects.
    other_.http().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>foreign</body></html>", "text/html");
    });
    other_.start();
  }

  // The shell's callbacks capture this fixture and push into its members, so the fixture must
  // outlive the returned shell. With absolute set, path is used as the full URL.
  std::shared_ptr<GtkShell> make_shell(const std::string& path = "/app/", bool absolute = false) {
    GtkShellOptions o;
    o.bridge_world_name = "t-world";
    o.bridge_isolated_script = kIsolated;
    o.bridge_main_script = kMain;
    o.confirmed_path_prefix = "/__native/";
    // Trust requires the URI to start with the first server's origin plus a slash. The slash stops
    // an origin ending in :80801 from matching one ending in :8080.
    o.is_trusted_page = [this](const std::string& uri) {
      return uri.rfind(server_.origin() + "/", 0) == 0;
    };
    o.on_command = [this](const std::string& name, const std::string& args) {
      commands_.push_back(name + " " + args);
      // echo resolves with its raw args and bad rejects. Anything else returns not_handled, which
      // the page receives as "command <name> not found".
      if (name == "echo") return CommandOutcome::resolved(args);
      if (name == "bad") return CommandOutcome::rejected("bad arguments");
      return CommandOutcome::not_handled();
    };
    auto shell = GtkShell::create(o);
    EXPECT_TRUE(shell.ok());
    MainWindowOptions w;
    w.title = "Vantrove";
    w.url = absolute ? path : server_.origin() + path;
    w.init_script = "window.__init = {n: 1};";
    w.on_navigation = [this](const NavigationRequest& r) {
      navigations_.push_back(r);
      // Every navigation is recorded before cancel_ decides it, so tests can inspect cancelled
      // ones too.
      return cancel_(r.url) ? NavigationDecision::Cancel : NavigationDecision::Allow;
    };
    EXPECT_TRUE((*shell)->build_main_window(w).ok());
    (*shell)->install_close_handler();
    return *shell;
  }

  LoopbackServer server_, other_;
  std::vector<NavigationRequest> navigations_;
  std::vector<std::string> commands_;
  // By default any URL containing /cancel is refused; tests may replace cancel_ before calling
  // make_shell.
  std::function<bool(const std::string&)> cancel_ = [](const std::string& url) {
    return url.find("/cancel") != std::string::npos;
  };
};

TEST_F(ShellTest, WindowSizeMinimumAndCloseHides) {
  auto shell = make_shell();
  GtkWidget* win = shell->main_window_widget();
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(win); }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(win)), "Vantrove");
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(win), &w, &h);
  // A new main window opens at 1440x900.
  EXPECT_EQ(w, 1440);
  EXPECT_EQ(h, 900);

  // A request for 300x200 is held to at least 960x600 by the window's minimum size.
  gtk_window_resize(GTK_WINDOW(win), 300, 200);
  pump_for(300ms);
  gtk_window_get_size(GTK_WINDOW(win), &w, &h);
  EXPECT_GE(w, 960);
  EXPECT_GE(h, 600);

  // Closing only hides the window: it stays registered as main and its page keeps running.
  gtk_window_close(GTK_WINDOW(win));
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(win); }));
  EXPECT_TRUE(shell->window_exists("main"));
  // Scripts still reach the hidden page.
  shell->eval_script("main", "window.afterHide = 42;");
  EXPECT_TRUE(wait_for_js(shell->main_web_view(), "window.afterHide", "42"));
}

TEST_F(ShellTest, StartupScriptRunsBeforePageScriptsOnEveryLoadButNotInFrames) {
  auto shell = make_shell();
  WebKitWebView* v = shell->main_web_view();
  ASSERT_TRUE(wait_loaded(v, server_.origin() + "/app/"));
  EXPECT_EQ(eval_js(v, "window.firstSeen"), "\"object\"");
  // The probe tells the reloaded document from the old one, which also has firstSeen set.
  eval_js(v, "window.reloadProbe = 1; window.location.reload(); 1");
  ASSERT_TRUE(pump_until([&] {
    return eval_js(v, "typeof window.reloadProbe") == "\"undefined\"" &&
           eval_js(v, "document.readyState") == "\"complete\"";
  }));
  // firstSeen is "object" again after the reload, so the startup script ran before page scripts on
  // the second load too.
  EXPECT_EQ(eval_js(v, "window.firstSeen"), "\"object\"");
  eval_js(v, "location.href = '/app/framed'; 1");
  ASSERT_TRUE(wait_loaded(v, server_.origin() + "/app/framed"));
  // The iframe sees no __init, so the startup script is injected into the top frame only.
  EXPECT_TRUE(wait_for_js(v, "document.getElementById('f').contentWindow.innerSeen", "\"undefined\""));
}

TEST_F(ShellTest, NavigationHandlerSeesNavigationsAndCancelKeepsThePage) {
  auto shell = make_shell();
  WebKitWebView* v = shell->main_web_view();
  ASSERT_TRUE(wait_loaded(v, server_.origin() + "/app/"));
  ASSERT_FALSE(navigations_.empty());
  EXPECT_EQ(navigations_.back().url, server_.origin() + "/app/");
  EXPECT_TRUE(navigations_.back().is_main_frame);

  // The marker survives only if the cancelled navigation never replaced the document.
  eval_js(v, "window.marker = 7; location.href = '/app/cancel?x=1'; 1");
  ASSERT_TRUE(pump_until([&] { return navigations_.back().url.find("/cancel") != std::string::npos; }));
  // After the handler sees the cancelled URL, extra pumping gives a wrongly allowed load time to
  // replace the page.
  pump_for(300ms);
  EXPECT_EQ(eval_js(v, "window.marker"), "7");
  EXPECT_EQ(eval_js(v, "location.pathname"), "\"/app/\"");

  eval_js(v, "document.getElementById('l').click(); 1");
  ASSERT_TRUE(wait_loaded(v, server_.origin() + "/app/other"));
  EXPECT_EQ(navigations_.back().url, server_.origin() + "/app/other");
  // current_uri is the page being left, while url is the target.
  EXPECT_EQ(navigations_.back().current_uri, server_.origin() + "/app/");
}

TEST_F(ShellTest, ConfirmedPrefixTellsTopFrameFromFrames) {
  auto shell = make_shell("/app/framed");
  WebKitWebView* v = shell->main_web_view();
  ASSERT_TRUE(wait_loaded(v, server_.origin() + "/app/framed"));
  // A navigation to the confirmed prefix inside the iframe must report is_main_frame false. The
  // top-frame one below must report true, without the redirect flag.
  eval_js(v, "document.getElementById('f').contentWindow.location.href = '/__native/x?from=frame'; 1");
  ASSERT_TRUE(pump_until([&] {
    return !navigations_.empty() && navigations_.back().url.find("from=frame") != std::string::npos;
  }));
  EXPECT_FALSE(navigations_.back().is_main_frame);
  eval_js(v, "location.href = '/__native/x?from=top'; 1");
  ASSERT_TRUE(pump_until([&] {
    return navigations_.back().url.find("from=top") != std::string::npos;
  }));
  EXPECT_TRUE(navigations_.back().is_main_frame);
  EXPECT_FALSE(navigations_.back().is_redirect);
}

TEST_F(ShellTest, ScriptFromABackgroundThreadReachesThePage) {
  auto shell = make_shell();
  WebKitWebView* v = shell->main_web_view();
  ASSERT_TRUE(wait_loaded(v, server_.origin() + "/app/"));
  // eval_script called from a short-lived thread must still reach the main page.
  std::thread([shell] { shell->eval_script("main", "window.fromThread = 'yes';"); }).join();
  EXPECT_TRUE(wait_for_js(v, "window.fromThread", "\"yes\""));
  // An unknown window name runs nothing in the main page.
  shell->eval_script("other-window", "window.wrong = 1;");
  pump_for(100ms);
  EXPECT_EQ(eval_js(v, "typeof window.wrong"), "\"undefined\"");
}

TEST_F(ShellTest, CommandsOnlyFromTrustedTopFrame) {
  auto shell = make_shell("/app/framed");
  WebKitWebView* v = shell->main_web_view();
  ASSERT_TRUE(wait_loaded(v, server_.origin() + "/app/framed"));
  // Runs a __t call, stores its result in window.__r and pumps until it is set, then returns [ok,
  // v]. eval_js wraps that JSON in another JSON string, hence the double escaping below.
  auto call = [&](const std::string& expr) {
    eval_js(v, "window.__r = undefined; " + expr + ".then(function (r) { window.__r = r; }); 1");
    EXPECT_TRUE(pump_until([&] { return eval_js(v, "typeof window.__r") == "\"object\""; }));
    return eval_js(v, "JSON.stringify([window.__r.ok, window.__r.v])");
  };
  EXPECT_EQ(call("window.__t('echo', {a: 1})"), "\"[true,{\\\"a\\\":1}]\"");
  EXPECT_EQ(call("window.__t('bad', {})"), "\"[false,\\\"bad arguments\\\"]\"");
  EXPECT_EQ(call("window.__t('nope', {})"), "\"[false,\\\"command nope not found\\\"]\"");
  // Each of the three calls from the trusted top frame reached on_command, including the unhandled
  // one.
  ASSERT_EQ(commands_.size(), 3u);

  // The page's own world and the iframe have no way to the handler.
  EXPECT_EQ(eval_js(v, "!!(window.webkit && window.webkit.messageHandlers && "
                       "window.webkit.messageHandlers.vantrove)"), "false");
  EXPECT_EQ(eval_js(v, "(function(){var w=document.getElementById('f').contentWindow;"
                       "return typeof w.__t + ',' + !!(w.webkit && w.webkit.messageHandlers && "
                       "w.webkit.messageHandlers.vantrove);})()"),
            "\"undefined,false\"");

  // A page on another origin is refused before the handler runs.
  eval_js(v, "location.href = '" + other_.origin() + "/'; 1");
  ASSERT_TRUE(wait_loaded(v, other_.origin() + "/"));
  // The origin check refuses the call before on_command runs, so the count stays at 3.
  EXPECT_EQ(call("window.__t('echo', {a: 2})"),
            "\"[false,\\\"command not allowed from this page\\\"]\"");
  EXPECT_EQ(commands_.size(), 3u);
}

TEST_F(ShellTest, PlaceholderPageIsServedLocallyAndMovesOnToTheWebApp) {
  // Its script sends the window to the compiled-in web app URL; the handler
  // cancels that move so the placeholder stays to be inspected.
  cancel_ = [](const std::string& url) { return url.rfind("vantrove://", 0) != 0; };
  auto shell = make_shell("vantrove://localhost/index.html", true);
  WebKitWebView* v = shell->main_web_view();
  ASSERT_TRUE(pump_until([&] {
    return !navigations_.empty() && navigations_.back().url.rfind("vantrove://", 0) != 0;
  }));
  EXPECT_EQ(navigations_.back().current_uri, "vantrove://localhost/index.html");
  EXPECT_NE(navigations_.back().url.find("/app/"), std::string::npos);
  // The title shows that the locally served placeholder is still the page on display after the
  // cancelled move.
  EXPECT_EQ(eval_js(v, "document.title"), "\"Vantrove Desktop — loading…\"");
}

}  // namespace
}  // namespace vantrove
