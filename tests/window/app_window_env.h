#pragma once
// The whole application in a real window under Xvfb: setup_app with a test
// configuration whose trusted web origin is a loopback page server, a local
// CRM server on loopback, stub OS tools on PATH and a scratch home.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "app/gui/desktop_shell.h"
#include "app/startup.h"
#include "mock_crm_server.h"
#include "shell/window_harness.h"
#include "support/log_capture.h"
#include "support/stub_path.h"
#include "support/temp_home.h"

namespace vantrove::test {

inline constexpr const char* kTestToken = "vtd_window_test_token";

// The text as it appears inside a JSON string (quotes and backslashes escaped).
inline std::string json_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class AppWindowEnv {
 public:
  AppWindowEnv() : crm_({.db_path = ":memory:", .token = kTestToken, .port = 0}) {
    for (const char* tool : {"osascript", "xdg-open", "notify-send"}) stubs_.add(tool);
  }
  ~AppWindowEnv() {
    web_.stop();
    foreign_.stop();
    crm_.stop();
  }

  LoopbackServer& web() { return web_; }          // the trusted web origin
  LoopbackServer& foreign() { return foreign_; }  // any other origin
  mockcrm::MockCrm& crm() { return crm_; }
  StubPath& stubs() { return stubs_; }
  TempHome& home() { return home_; }
  LogCapture& logs() { return logs_; }
  AppHandle& app() { return app_; }
  GtkShell& shell() { return *shell_; }
  WebKitWebView* view() { return shell_->main_web_view(); }

  // Starts the servers, builds the application and runs setup_app, then
  // waits for the web app page (/app/) to load.
  void start(Timing timing = quiet_timing()) {
    ASSERT_TRUE(crm_.start());
    web_.start();
    foreign_.start();
    BuildConfig config;
    config.web_app_base = web_.origin();
    config.api_base_url = crm_.api_base();
    config.feedback_email = "feedback@example.test";
    app_ = AppHandle::create(config, home_.paths(), timing);
    auto shell = create_desktop_shell(app_);
    ASSERT_TRUE(shell.ok()) << shell.error();
    shell_ = *shell;
    ASSERT_TRUE(setup_app(app_, *shell_).ok());
    ASSERT_TRUE(wait_loaded(view(), web_.origin() + "/app/"));
  }

  // The sync loop and the watcher stay out of the way unless a test wants them.
  static Timing quiet_timing() {
    Timing t;
    t.loop_period = std::chrono::hours(1);
    t.fda_first_probe_delay = std::chrono::hours(1);
    t.post_retry_delay = std::chrono::milliseconds(50);
    t.batch_pause = std::chrono::milliseconds(0);
    return t;
  }

  // Calls window.__vantroveBridge.invoke and returns [ok, value-or-error] as JSON.
  std::string invoke(const std::string& name, const std::string& args_js) {
    eval_js(view(), "window.__res = undefined; window.__vantroveBridge.invoke('" + name + "', " +
                        args_js +
                        ").then(function (v) { window.__res = [true, v]; }, "
                        "function (e) { window.__res = [false, e.message]; }); 1");
    EXPECT_TRUE(pump_until([&] { return eval_js(view(), "typeof window.__res") == "\"object\""; }));
    return eval_js(view(), "window.__res");
  }

  // Navigates the top frame from the page and waits for the decision.
  void page_navigate(const std::string& url) {
    eval_js(view(), "location.href = '" + url + "'; 1");
    pump_for(std::chrono::milliseconds(600));
  }

 private:
  TempHome home_;
  LogCapture logs_;
  StubPath stubs_;
  LoopbackServer web_, foreign_;
  mockcrm::MockCrm crm_;
  AppHandle app_;
  std::shared_ptr<GtkShell> shell_;
};

}  // namespace vantrove::test
