#pragma once
// Shared set-up of the bridge tests: a temporary home, stub macOS/Linux tools
// on PATH (nothing real is ever opened, notified or relaunched), a recording
// fake shell, an application handle whose API base is a closed loopback port,
// and a log capture. Pass threads started by a test are waited for before
// anything is torn down.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "support/stub_path.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "sync/coordination.h"

namespace vantrove::test {

inline constexpr const char* kTrustedBase = "https://app.vantrove.test";

inline BuildConfig bridge_test_config(
    const std::string& api_base = "http://127.0.0.1:1/functions/v1/crm-api") {
  BuildConfig config;
  config.web_app_base = kTrustedBase;
  config.api_base_url = api_base;
  config.update_endpoint = "http://127.0.0.1:1/latest.json";
  config.feedback_email = "feedback@vantrove.test";
  return config;
}

struct BridgeEnv {
  LogCapture log;
  TempHome home;
  StubPath stubs;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  AppHandle app;

  explicit BridgeEnv(Timing timing = {}, BuildConfig config = bridge_test_config()) {
    for (const char* tool : {"osascript", "xdg-open", "notify-send", "open", "sh"}) stubs.add(tool);
    app = AppHandle::create(std::move(config), home.paths(), timing, shell);
  }
  ~BridgeEnv() {
    EXPECT_TRUE(wait_until([&] { return active_pass_threads(app) == 0; }))
        << "pass threads still running at teardown";
  }

  std::string data_file(const std::string& name) const { return home.read(kDataDirRel + name); }
  bool data_file_exists(const std::string& name) const { return home.exists(kDataDirRel + name); }
  void write_data_file(const std::string& name, const std::string& content) const {
    home.write(kDataDirRel + name, content);
  }
};

}  // namespace vantrove::test
