// The page bridge in the real window: commands, sentinels, native state and
// the relaunch, with the whole application set up against loopback servers.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bridge/native_state.h"
#include "window/app_window_env.h"

// Declared so the child can inherit this process's whole environment, including the PATH that
// holds the stubs.
extern char** environ;

namespace vantrove {
namespace {

using namespace std::chrono_literals;
using test::AppWindowEnv;
using test::eval_js;
using test::kDataDirRel;
using test::kTestToken;
using test::pump_for;
using test::pump_until;
using test::wait_for_js;
using test::wait_loaded;


// The HTML is captured by value, so the handler does not depend on the caller's string living on.
void serve(test::LoopbackServer& server, const std::string& path, const std::string& html) {
  server.http().Get(path, [html](const httplib::Request&, httplib::Response& res) {
    res.set_content(html, "text/html");
  });
}

// Substring search over every captured message, used to prove a secret appears in no log line.
bool any_line_contains(const test::LogCapture& logs, const std::string& needle) {
  for (const auto& m : logs.messages())
    if (m.find(needle) != std::string::npos) return true;
  return false;
}

TEST(WindowBridge, SetDeviceTokenCommandStoresItAndStartsAPass) {
  AppWindowEnv env;
  serve(env.web(), "/app/", "<html><body>app</body></html>");
  env.start();
  // The trailing "//" shows the API base is stored exactly as the page sent it.
  const std::string base = env.crm().api_base() + "//";
  // A command that succeeds with no value comes back as [true,null].
  EXPECT_EQ(env.invoke("vantrove_set_device_token",
                       "{token: '" + std::string(kTestToken) + "', apiBase: '" + base + "'}"),
            "[true,null]");
  EXPECT_EQ(env.app().sync_config().device_token(), kTestToken);
  EXPECT_EQ(env.app().sync_config().api_base(), base);
  // The token is also persisted in the data directory.
  EXPECT_EQ(env.home().read(kDataDirRel + "device-token.txt"), kTestToken);
  // The log gives only the token's length (21 characters in "vtd_window_test_token") and the API
  // base, never the token.
  EXPECT_TRUE(env.logs().contains("[imessage] device token received from webview (21 chars), "
                                  "api_base=Some(\"" + base + "\")"));
  // The pass reaches the CRM server with the token and the page's API base.
  ASSERT_TRUE(pump_until([&] { return env.crm().stats()["heartbeats"]["count"].get<int>() >= 1; }));
  // No captured line carries the token text itself.
  EXPECT_FALSE(any_line_contains(env.logs(), kTestToken));
}

TEST(WindowBridge, BadCallsAreRejectedAndChangeNothing) {
  AppWindowEnv env;
  serve(env.web(), "/app/", "<html><body>app</body></html>");
  env.start();
  // A known API base, so the test can check that every rejected call leaves it unchanged.
  env.app().sync_config().set_api_base("http://kept.example");
  struct Case {
    const char* name;
    const char* args;
  } cases[] = {
      {"vantrove_set_device_token", "{apiBase: 'http://other.example'}"},  // token missing
      {"vantrove_set_device_token", "{token: 42}"},                        // wrong type
      {"vantrove_set_device_token", "{token: 'vtd_x', apiBase: 7}"},
      {"restart_vantrove", "{resume: 5}"},
      {"no_such_command", "{}"},
  };
  for (const auto& c : cases) {
    std::string r = env.invoke(c.name, c.args);
    // rfind with position 0 is a prefix test: each result must start with "[false,".
    EXPECT_EQ(r.rfind("[false,", 0), 0u) << c.name << " " << c.args << " -> " << r;
  }
  EXPECT_FALSE(env.app().sync_config().device_token().has_value());
  EXPECT_EQ(env.app().sync_config().api_base(), "http://kept.example");
  EXPECT_FALSE(env.home().exists(kDataDirRel + "device-token.txt"));
  // The page is still loaded at /app/, so no bad call restarted or reloaded it.
  EXPECT_TRUE(wait_loaded(env.view(), env.web().origin() + "/app/"));  // no exit, no reload
}

TEST(WindowBridge, SentinelsActOnlyForTheTrustedTopFrame) {
  AppWindowEnv env;
  // The marker lives only in this document, so it is still 1 exactly when a sentinel navigation
  // was cancelled rather than loaded.
  serve(env.web(), "/app/", "<html><body><script>window.marker = 1;</script></body></html>");
  env.foreign().http().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>foreign</body></html>", "text/html");
  });
  env.foreign().http().Get("/redir", [&env](const httplib::Request&, httplib::Response& res) {
    // A foreign page redirecting into a trusted sentinel; this must not count as a trusted
    // navigation.
    res.set_redirect(env.web().origin() + "/__vantrove_native/open-fda?via=redirect");
  });
  env.start();
  const std::string sentinel = env.web().origin() + "/__vantrove_native/";

  // Trusted top frame: the action runs and the page stays where it was.
  env.page_navigate(sentinel + "open-fda");
  // The xdg-open stub records its arguments; exactly one call with the settings pane URL is
  // expected.
  auto calls = env.stubs().wait_for_calls("xdg-open", 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (test::StubCall{
                          "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"}));
  EXPECT_TRUE(env.logs().contains(
      "[onboarding] open-FDA sentinel intercepted — opening settings pane"));
  EXPECT_EQ(eval_js(env.view(), "window.marker"), "1");
  // The t parameter appears twice, padded with encoded spaces; the expected token is the first
  // value, trimmed, and not vtd_second.
  env.page_navigate(sentinel + "set-token?t=%20" + std::string(kTestToken) + "%20&t=vtd_second");
  EXPECT_TRUE(pump_until([&] { return env.app().sync_config().device_token() == kTestToken; }));
  EXPECT_TRUE(pump_until(
      [&] { return env.logs().contains("[imessage] device token received via sentinel (21 chars)"); }));

  // An iframe in the trusted page navigating itself to a sentinel: cancelled, nothing done.
  eval_js(env.view(),
          "var f = document.createElement('iframe'); f.id = 'f'; f.src = '" +
              env.foreign().origin() + "/page'; document.body.appendChild(f); 1");
  // Gives the iframe time to load before it is pointed at the sentinel.
  pump_for(500ms);
  eval_js(env.view(), "document.getElementById('f').src = '" + sentinel + "open-fda?via=frame'; 1");
  pump_for(1s);

  // A redirect into a sentinel: cancelled, nothing done.
  env.page_navigate(env.foreign().origin() + "/redir");
  pump_for(1s);

  // A foreign top page navigating to a trusted-origin sentinel: cancelled, nothing done.
  env.page_navigate(env.foreign().origin() + "/page");
  ASSERT_TRUE(wait_loaded(env.view(), env.foreign().origin() + "/page"));
  env.page_navigate(sentinel + "open-fda?via=foreign");
  pump_for(1s);
  // The iframe, redirect and foreign-page attempts added no call and no log line; the single one
  // came from the trusted top frame.
  EXPECT_EQ(env.stubs().calls("xdg-open").size(), 1u);
  EXPECT_EQ(env.logs().count_prefix("[onboarding] open-FDA"), 1);
  // The foreign page is still shown, so the sentinel navigation was cancelled.
  EXPECT_EQ(eval_js(env.view(), "location.href"), "\"" + env.foreign().origin() + "/page\"");

  // Paths in another case or with an escape are ordinary navigations.
  env.page_navigate(env.web().origin() + "/__VANTROVE_NATIVE/open-fda");
  ASSERT_TRUE(wait_loaded(env.view(), env.web().origin() + "/__VANTROVE_NATIVE/open-fda"));
  EXPECT_EQ(env.stubs().calls("xdg-open").size(), 1u);
}

TEST(WindowBridge, ResumeMarkerReachesEveryDocumentAndPushesMerge) {
  AppWindowEnv env;
  // The marker is written with surrounding whitespace and a trailing "!", yet obResume below is
  // just "imessage".
  env.home().write(kDataDirRel + "ob_resume", " imessage!\n");
  serve(env.web(), "/app/",
        "<html><body><script>window.seenAtStart = JSON.stringify(window.__vantroveNative);"
        "window.__vantroveNative.mine = 'kept'; window.events = 0;"
        "window.addEventListener('vantrove:native-state', function () { window.events++; });"
        "</script></body></html>");
  env.start();
  // Start-up consumes the marker and deletes its file.
  EXPECT_FALSE(env.home().exists(kDataDirRel + "ob_resume"));
  const std::string expected_start =
      "{\"platform\":\"mac-desktop\",\"nativeNav\":true,\"nativeRestart\":true,"
      "\"nativeSetToken\":true,\"nativeSendImessage\":true,\"nativeBackfill\":true,"
      "\"obResume\":\"imessage\"}";
  // The page script saved the object before adding its own field. eval_js returns that string
  // JSON-quoted, so the expected text is escaped once more.
  EXPECT_EQ(eval_js(env.view(), "window.seenAtStart"), "\"" + test::json_escape(expected_start) + "\"");

  // The push merges fullDiskAccess and syncing into the existing object, keeps the page's own
  // "mine" field and obResume, and fires one event.
  push_native_state(env.app(), true, true);
  ASSERT_TRUE(wait_for_js(env.view(), "window.events", "1"));
  EXPECT_EQ(eval_js(env.view(), "[window.__vantroveNative.mine, window.__vantroveNative.fullDiskAccess, "
                                "window.__vantroveNative.syncing, window.__vantroveNative.obResume]"),
            "[\"kept\",true,true,\"imessage\"]");

  // A reload starts without the pushed fields but with the same start-up fields.
  eval_js(env.view(), "location.reload(); 1");
  // Waits until the reloaded document's script has run, which resets events to the number 0.
  ASSERT_TRUE(pump_until([&] {
    return eval_js(env.view(), "typeof window.events") == "\"number\"" &&
           eval_js(env.view(), "window.events") == "0";
  }));
  EXPECT_EQ(eval_js(env.view(), "window.seenAtStart"), "\"" + test::json_escape(expected_start) + "\"");
  // Pushed fields are gone after a reload; only the start-up fields are injected again.
  EXPECT_EQ(eval_js(env.view(), "typeof window.__vantroveNative.fullDiskAccess"), "\"undefined\"");
}

// The relaunch ends the real event loop, so it runs in a child: this test
// binary started again (a fresh process, no inherited threads) with only
// RestartChild.RunsTheEventLoop selected and its settings in the environment.
TEST(RestartChild, RunsTheEventLoop) {
  // The parent test sets these variables; when they are missing this is an ordinary run and the
  // test skips.
  const char* home = std::getenv("VANTROVE_CHILD_HOME");
  const char* origin = std::getenv("VANTROVE_CHILD_WEB_ORIGIN");
  if (home == nullptr || origin == nullptr) GTEST_SKIP() << "runs only as a child";
  BuildConfig config;
  config.web_app_base = origin;
  config.api_base_url = "http://127.0.0.1:9/functions/v1/crm-api";
  AppHandle app = AppHandle::create(config, Paths{home}, AppWindowEnv::quiet_timing());
  auto shell = create_desktop_shell(app);
  // Exit code 90 means no shell was created, and 91 below means the event loop returned an error,
  // so the parent can tell failures apart.
  if (!shell.ok()) ::_exit(90);
  auto s = *shell;
  // Inside the running loop, setup_app runs and each finished page load asks the bridge to restart
  // with a padded resume value. The restart then ends the loop, and its status becomes the exit
  // code.
  auto status = s->run([app, s] {
    Status st = setup_app(app, *s);
    g_signal_connect(s->main_web_view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       webkit_web_view_evaluate_javascript(
                           v,
                           "window.__vantroveBridge.invoke('restart_vantrove', "
                           "{resume: ' imessage '})",
                           -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                     }),
                     nullptr);
    return st;
  });
  ::_exit(status.ok() ? *status : 91);
}

TEST(WindowBridge, RestartCommandWritesTheMarkerRelaunchesAndExitsWithZero) {
  test::TempHome home;
  test::StubPath stubs;  // on PATH for the child too
  // The sh stub records how the relaunch is started, in place of running it.
  stubs.add("sh");
  test::LoopbackServer web;
  serve(web, "/app/", "<html><body>app</body></html>");
  web.start();

  // The child is this same test binary, found through /proc/self/exe.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=RestartChild.RunsTheEventLoop";
  std::vector<std::string> env_strings;
  // The child gets the parent's full environment plus the two settings that make RestartChild run.
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  env_strings.push_back("VANTROVE_CHILD_HOME=" + home.path());
  env_strings.push_back("VANTROVE_CHILD_WEB_ORIGIN=" + web.origin());
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  // Both arguments must outlive posix_spawn, since argv and envp point into self, filter and
  // env_strings.
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  int wstatus = 0;
  bool exited = false;
  // 1800 polls of 50 ms each allow 90 s for the child to exit.
  for (int i = 0; i < 1800 && !exited; ++i) {  // 90 s: sanitizer builds are slow
    exited = ::waitpid(pid, &wstatus, WNOHANG) == pid;
    if (!exited) std::this_thread::sleep_for(50ms);
  }
  // A child that has not exited is killed and reaped, so no process outlives the test.
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(exited);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  // The resume value ' imessage ' is stored trimmed.
  EXPECT_EQ(home.read(kDataDirRel + "ob_resume"), "imessage");
  auto calls = stubs.wait_for_calls("sh", 1);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 4u);
  EXPECT_EQ(calls[0][0], "-c");
  // The relaunch goes through sh -c with the script as the first argument, "sh" as $0 and the
  // binary as $1. equivalent checks that $1 names this same binary file.
  EXPECT_EQ(calls[0][1], "sleep 1; \"$1\"");
  EXPECT_EQ(calls[0][2], "sh");
  EXPECT_TRUE(std::filesystem::equivalent(calls[0][3], self));
}

}  // namespace
}  // namespace vantrove
