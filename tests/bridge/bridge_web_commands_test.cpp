// The three page commands, their argument checks and the page trust check.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/web_commands.h"
#include "bridge_test_env.h"
#include "platform/os_commands.h"

namespace vantrove {
namespace {

using test::BridgeEnv;

// A loopback server that records the Authorization header of heartbeats.
class HeartbeatRecorder {
 public:
  // The route sits under the /base prefix that api_base() returns, so the heartbeat is only
  // recorded if the app appends its path to the configured API base.
  HeartbeatRecorder() {
    server_.Post("/base/api/agent/heartbeat",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   // The handler runs on the server thread while the test thread reads through
                   // authorizations(), so both take mu_.
                   std::lock_guard<std::mutex> lock(mu_);
                   auth_.push_back(req.get_header_value("Authorization"));
                   res.set_content("{}", "application/json");
                 });
    // Binding before the listening thread starts means port_ is known by the time the constructor
    // returns, and requests cannot race the server start-up.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HeartbeatRecorder() {
    // stop() has to come first: otherwise join() would wait forever on the blocking listen loop.
    server_.stop();
    thread_.join();
  }
  std::string api_base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/base"; }
  // Returns a copy taken under the lock, so callers can look at it while the handler keeps
  // appending.
  std::vector<std::string> authorizations() const {
    std::lock_guard<std::mutex> lock(mu_);
    return auth_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> auth_;
};

// Substring search over all captured messages; used to prove a secret never appears anywhere in
// the log.
bool any_line_contains(const test::LogCapture& log, const std::string& text) {
  for (const auto& m : log.messages()) {
    if (m.find(text) != std::string::npos) return true;
  }
  return false;
}

// Covers the full path: stored in memory and in a 0600 file, logged only by length and API base,
// and sent as a Bearer header by the pass it starts.
TEST(BridgeWebCommands, SetDeviceTokenStoresExactlyLogsLengthAndStartsPass) {
  HeartbeatRecorder server;
  BridgeEnv env;
  // The escaped bytes make up 7 characters but more bytes, so the logged count of 7 shows
  // characters are counted, not bytes.
  const std::string token = "vtd_\xC3\xA9\xF0\x9F\x98\x80x";  // "vtd_é😀x": 7 characters
  nlohmann::json args = {{"token", token}, {"apiBase", server.api_base()}};

  auto outcome = handle_web_command(env.app, "vantrove_set_device_token", args.dump());

  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Resolved);
  EXPECT_EQ(outcome.value_json, "null");
  EXPECT_EQ(env.app.sync_config().device_token(), token);
  EXPECT_EQ(env.app.sync_config().api_base(), server.api_base());
  EXPECT_EQ(env.data_file("device-token.txt"), token);
  // The file mode is checked through stat on the real path because the token must only be readable
  // by its owner.
  struct stat st {};
  ASSERT_EQ(::stat((env.home.path() + "/" + test::kDataDirRel + "device-token.txt").c_str(), &st),
            0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The heartbeat comes from a pass thread, so the test polls until one arrives.
  ASSERT_TRUE(test::wait_until([&] { return !server.authorizations().empty(); }));
  EXPECT_EQ(server.authorizations().front(), "Bearer " + token);

  EXPECT_EQ(env.log.messages().front(),
            "[imessage] device token received from webview (7 chars), api_base=Some(\"" +
                server.api_base() + "\")");
  // Waiting for the pass to finish first means lines it logs late are included in the
  // token-absence check.
  ASSERT_TRUE(test::wait_until([&] { return active_pass_threads(env.app) == 0; }));
  EXPECT_FALSE(any_line_contains(env.log, token));
}

// An empty token still replaces the old file content with an empty file, and the pass started
// afterwards logs that it skips.
TEST(BridgeWebCommands, EmptyTokenIsStoredAndThePassSkips) {
  BridgeEnv env;
  env.write_data_file("device-token.txt", "vtd_old");
  auto outcome = handle_web_command(env.app, "vantrove_set_device_token", R"({"token":""})");
  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Resolved);
  EXPECT_EQ(env.app.sync_config().device_token(), "");
  EXPECT_TRUE(env.data_file_exists("device-token.txt"));
  EXPECT_EQ(env.data_file("device-token.txt"), "");
  EXPECT_TRUE(
      env.log.contains("[imessage] device token received from webview (0 chars), api_base=None"));
  EXPECT_TRUE(test::wait_until([&] {
    return env.log.contains("[imessage] run_once: no device token yet \u2014 skipping");
  }));
}

// A fresh environment per variant; absent, null and empty apiBase all leave the previously set
// base in place while the token is stored.
TEST(BridgeWebCommands, AbsentNullOrEmptyApiBaseKeepsThePreviousOne) {
  for (const char* args : {R"({"token":"vtd_a"})", R"({"token":"vtd_a","apiBase":null})",
                           R"({"token":"vtd_a","apiBase":""})"}) {
    BridgeEnv env;
    env.app.sync_config().set_api_base("http://127.0.0.1:1/previous");
    auto outcome = handle_web_command(env.app, "vantrove_set_device_token", args);
    EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Resolved) << args;
    EXPECT_EQ(env.app.sync_config().api_base(), "http://127.0.0.1:1/previous") << args;
    EXPECT_EQ(env.app.sync_config().device_token(), "vtd_a") << args;
  }
}

// Every rejection must leave no trace: no token, same API base, no files, no exit request, no log
// lines and no helper started.
TEST(BridgeWebCommands, BadArgumentsAreRejectedAndChangeNothing) {
  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {
      {"vantrove_set_device_token", R"({"apiBase":"http://127.0.0.1:1/new"})"},
      {"vantrove_set_device_token", R"({"Token":"vtd_secret_value"})"},
      {"vantrove_set_device_token", R"({"token":12345,"apiBase":"http://127.0.0.1:1/new"})"},
      {"vantrove_set_device_token", R"({"token":null})"},
      {"vantrove_set_device_token", R"({"token":"vtd_secret_value","apiBase":7})"},
      {"vantrove_set_device_token", R"(["vtd_secret_value"])"},
      {"vantrove_set_device_token", R"({"token":"vtd_secret_value")"},
      {"restart_vantrove", R"({"resume":5})"},
      {"restart_vantrove", R"("imessage")"},
      {"open_full_disk_access_settings", "not json"},
  };
  for (const auto& c : cases) {
    BridgeEnv env;
    env.app.sync_config().set_api_base("http://127.0.0.1:1/previous");
    auto outcome = handle_web_command(env.app, c.name, c.args);
    EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Rejected) << c.args;
    EXPECT_FALSE(outcome.error.empty()) << c.args;
    // The error text must not echo the token value, whatever the shape of the bad input.
    EXPECT_EQ(outcome.error.find("vtd_secret_value"), std::string::npos) << outcome.error;
    EXPECT_EQ(env.app.sync_config().device_token(), std::nullopt) << c.args;
    EXPECT_EQ(env.app.sync_config().api_base(), "http://127.0.0.1:1/previous") << c.args;
    EXPECT_FALSE(env.data_file_exists("device-token.txt")) << c.args;
    EXPECT_FALSE(env.data_file_exists("ob_resume")) << c.args;
    EXPECT_TRUE(env.shell->exit_requests().empty()) << c.args;
    EXPECT_TRUE(env.log.messages().empty()) << c.args;
    for (const char* tool : {"sh", "xdg-open", "osascript", "open"}) {
      EXPECT_TRUE(env.stubs.calls(tool).empty()) << c.args << " started " << tool;
    }
  }
}

// Names are matched exactly: case, suffixes, trailing spaces and the empty name are not handled.
TEST(BridgeWebCommands, UnknownNamesAreNotHandled) {
  BridgeEnv env;
  for (const char* name :
       {"", "vantrove_set_device_token2", "Restart_vantrove", "open-fda", "restart_vantrove "}) {
    EXPECT_EQ(handle_web_command(env.app, name, "{}").kind, CommandOutcome::Kind::NotHandled)
        << name;
  }
  EXPECT_TRUE(env.shell->exit_requests().empty());
}

// On this host the settings pane URL goes to xdg-open alone.
TEST(BridgeWebCommands, OpenFullDiskAccessSettingsStartsTheLinuxOpener) {
  BridgeEnv env;
  auto outcome = handle_web_command(env.app, "open_full_disk_access_settings", "{}");
  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Resolved);
  EXPECT_EQ(env.stubs.wait_for_calls("xdg-open", 1),
            (std::vector<test::StubCall>{{kFullDiskAccessPaneUrl}}));
  EXPECT_TRUE(env.stubs.calls("open").empty());
  EXPECT_TRUE(env.stubs.calls("osascript").empty());
}

TEST(BridgeWebCommands, RestartWritesMarkerRelaunchesAndExits) {
  BridgeEnv env;
  // The resume value is trimmed before it is written to ob_resume.
  auto outcome = handle_web_command(env.app, "restart_vantrove", R"({"resume":" imessage "})");
  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Resolved);
  EXPECT_EQ(env.data_file("ob_resume"), "imessage");
  // Exit code 0 is requested through the shell, and the relaunch goes through the sh stub.
  EXPECT_EQ(env.shell->exit_requests(), std::vector<int>{0});
  EXPECT_EQ(env.stubs.wait_for_calls("sh", 1).size(), 1u);
}

TEST(BridgeWebCommands, TrustedPageUris) {
  const BuildConfig config = test::bridge_test_config();  // https://app.vantrove.test
  struct Case {
    const char* uri;
    bool trusted;
  };
  const Case cases[] = {
      {"https://app.vantrove.test/app/", true},
      {"https://app.vantrove.test", true},
      {"https://www.app.vantrove.test/app/settings?x=1#y", true},
      {"https://APP.vantrove.test:443/app/", true},
      {"vantrove://localhost/index.html", true},
      {"vantrove:///index.html", true},
      {"http://app.vantrove.test/app/", false},
      {"https://app.vantrove.test:8443/app/", false},
      {"https://app.vantrove.test.evil.example/app/", false},
      {"https://evilapp.vantrove.test/", false},
      {"https://evil.example/https://app.vantrove.test/", false},
      {"https://evil.example/?u=https://app.vantrove.test", false},
      {"vantrove-evil://x/", false},
      {"file:///app/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trusted_page_uri(config, c.uri), c.trusted) << c.uri;
}

}  // namespace
}  // namespace vantrove
