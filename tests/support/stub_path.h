#pragma once
// Stub executables on PATH for one test. Each stub is a small sh script that
// records its arguments (one record file per invocation, written under a
// temporary name and renamed, so a reader never sees half a record), then
// writes optional output and exits with a chosen status. The stub directory
// is prepended to PATH while the object lives; the old PATH comes back after.
#include <chrono>
#include <string>
#include <vector>

namespace vantrove::test {

using StubCall = std::vector<std::string>;  // arguments without argv[0]

struct StubBehaviour {
  int exit_code = 0;
  std::string stdout_text{};
  std::string stderr_text{};
};

class StubPath {
 public:
  StubPath();
  ~StubPath();
  StubPath(const StubPath&) = delete;
  StubPath& operator=(const StubPath&) = delete;

  const std::string& dir() const { return dir_; }

  // A recording stub named `name` in the stub directory.
  void add(const std::string& name, const StubBehaviour& behaviour = {});
  // A recording executable at any path (folders are created); its calls are
  // recorded under record_name.
  void add_at(const std::string& path, const std::string& record_name,
              const StubBehaviour& behaviour = {});

  // Calls recorded so far, oldest first.
  std::vector<StubCall> calls(const std::string& name) const;
  // Waits until at least n calls are recorded or the deadline passes.
  std::vector<StubCall> wait_for_calls(
      const std::string& name, std::size_t n,
      std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

 private:
  void write_script(const std::string& path, const std::string& record_name,
                    const StubBehaviour& behaviour);

  std::string dir_;
  std::string records_;
  std::string old_path_;
  bool had_path_ = false;
};

}  // namespace vantrove::test
