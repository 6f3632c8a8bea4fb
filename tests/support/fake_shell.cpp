/*
 * Records what the core asks of a Shell and answers from settings that a test chooses, all under
 * one mutex. Only kMainWindowLabel is treated as a window, and set_window_exists decides whether
 * it exists. Readers get copies, so no caller holds the lock after a call returns.
 */
#include "support/fake_shell.h"

namespace vantrove::test {

void FakeShell::eval_script(const std::string& label, const std::string& script) {
  std::lock_guard<std::mutex> lock(mu_);
  // Scripts for the main window are dropped while it does not exist; every other label is always
  // recorded.
  if (label == kMainWindowLabel && !window_exists_) return;
  scripts_[label].push_back(script);
}

bool FakeShell::window_exists(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  return label == kMainWindowLabel && window_exists_;
}

bool FakeShell::request_exit(int status) {
  std::lock_guard<std::mutex> lock(mu_);
  exits_.push_back(status);
  // The status is recorded whether or not the exit is reported as deliverable.
  return exit_deliverable_;
}

void FakeShell::open_url(const std::string& url) {
  std::lock_guard<std::mutex> lock(mu_);
  urls_.push_back(url);
}

FakeShell::PasteboardItems FakeShell::pasteboard_string_items() {
  std::lock_guard<std::mutex> lock(mu_);
  return pasteboard_;
}

void FakeShell::set_window_exists(bool exists) {
  std::lock_guard<std::mutex> lock(mu_);
  window_exists_ = exists;
}

void FakeShell::set_exit_deliverable(bool deliverable) {
  std::lock_guard<std::mutex> lock(mu_);
  exit_deliverable_ = deliverable;
}

void FakeShell::set_pasteboard(PasteboardItems items) {
  std::lock_guard<std::mutex> lock(mu_);
  pasteboard_ = std::move(items);
}

std::vector<std::string> FakeShell::scripts(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = scripts_.find(label);
  // An unknown label gives an empty list and adds no entry to the map.
  return it == scripts_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<int> FakeShell::exit_requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exits_;
}

std::vector<std::string> FakeShell::opened_urls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return urls_;
}

}  // namespace vantrove::test
