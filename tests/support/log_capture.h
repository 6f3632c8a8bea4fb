#pragma once
// Records every log line written while it lives (installs the logger first).
#include <mutex>
#include <string>
#include <vector>

#include "app/log.h"

namespace vantrove::test {

struct CapturedLine {
  LogLevel level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<CapturedLine> lines() const;
  std::vector<std::string> messages() const;
  bool contains(const std::string& message) const;
  // Number of lines whose message starts with the prefix.
  int count_prefix(const std::string& prefix) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<CapturedLine> lines_;
};

}  // namespace vantrove::test
