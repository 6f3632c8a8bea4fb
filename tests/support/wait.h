#pragma once
// Polling waits for tests that watch work on other threads or processes.
#include <chrono>
#include <functional>
#include <thread>

namespace vantrove::test {

// Polls until pred() holds; false when the deadline passes first.
inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vantrove::test
