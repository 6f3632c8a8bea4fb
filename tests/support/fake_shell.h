#pragma once
// A Shell that records what the core asks of it. Thread-safe: the onboarding
// watcher and pass threads call it from their own threads.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace vantrove::test {

class FakeShell : public Shell {
 public:
  using PasteboardItems = std::optional<std::vector<std::optional<std::string>>>;

  void eval_script(const std::string& label, const std::string& script) override;
  bool window_exists(const std::string& label) override;
  bool request_exit(int status) override;
  void open_url(const std::string& url) override;
  PasteboardItems pasteboard_string_items() override;

  // Configuration.
  void set_window_exists(bool exists);
  void set_exit_deliverable(bool deliverable);
  void set_pasteboard(PasteboardItems items);

  // Records.
  std::vector<std::string> scripts(const std::string& label = kMainWindowLabel) const;
  std::vector<int> exit_requests() const;
  std::vector<std::string> opened_urls() const;

 private:
  mutable std::mutex mu_;
  bool window_exists_ = true;
  bool exit_deliverable_ = true;
  PasteboardItems pasteboard_;
  std::map<std::string, std::vector<std::string>> scripts_;
  std::vector<int> exits_;
  std::vector<std::string> urls_;
};

}  // namespace vantrove::test
