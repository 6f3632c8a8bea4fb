/*
 * Puts recording shell-script stubs on PATH for a test and reads back their calls. The constructor
 * makes a temp folder with bin and records subfolders and prepends bin to PATH. write_script
 * generates each stub, while add and add_at only choose where it goes. Each run of a stub leaves
 * one record file, which calls lists, sorts and decodes with parse_record, and wait_for_calls
 * polls calls. The destructor restores PATH and deletes the whole temp folder.
 */
#include "support/stub_path.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_home.h"

namespace vantrove::test {
namespace fs = std::filesystem;

namespace {

// Single-quoted sh word.
std::string sh_quote(const std::string& s) {
  // Each embedded single quote closes the quoted word, adds an escaped quote and reopens the word,
  // so it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// A record holds the argument count on its first line, then each argument followed by a NUL byte.
// Data with no newline gives an empty call, and a missing terminator ends the list early.
StubCall parse_record(const std::string& data) {
  StubCall call;
  auto nl = data.find('\n');
  if (nl == std::string::npos) return call;
  std::size_t count = std::stoul(data.substr(0, nl));
  std::size_t pos = nl + 1;
  for (std::size_t i = 0; i < count && pos <= data.size(); ++i) {
    auto end = data.find('\0', pos);
    if (end == std::string::npos) break;
    call.push_back(data.substr(pos, end - pos));
    pos = end + 1;
  }
  return call;
}

}  // namespace

StubPath::StubPath() {
  const std::string tmpl = make_temp_dir("vantrove-stubs");
  dir_ = tmpl + "/bin";
  records_ = tmpl + "/records";
  fs::create_directories(dir_);
  fs::create_directories(records_);
  if (const char* path = ::getenv("PATH")) {
    had_path_ = true;
    old_path_ = path;
  }
  // With no PATH set, PATH becomes just the stub folder.
  std::string next = dir_ + (had_path_ ? ":" + old_path_ : std::string());
  ::setenv("PATH", next.c_str(), 1);
}

StubPath::~StubPath() {
  if (had_path_) {
    ::setenv("PATH", old_path_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
  std::error_code ec;
  // dir_ is <temp>/bin, so removing its parent deletes the records along with the scripts; errors
  // are ignored.
  fs::remove_all(fs::path(dir_).parent_path(), ec);
}

void StubPath::write_script(const std::string& path, const std::string& record_name,
                            const StubBehaviour& behaviour) {
  std::string rec = records_ + "/" + record_name;
  std::ostringstream s;
  // The record goes to a temp file named with the process id and is then renamed to
  // <name>.<time>.<pid>.call, so calls never reads one that is half written.
  s << "#!/bin/sh\n"
    << "rec=" << sh_quote(rec) << "\n"
    << "tmp=\"$rec.$$.tmp\"\n"
    << "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s' \"$a\"; printf '\\000'; done; }"
       " > \"$tmp\"\n"
    << "mv \"$tmp\" \"$rec.$(date +%s%N).$$.call\"\n";
  // printf '%s' writes the text as given, without adding a newline; an empty output writes
  // nothing.
  if (!behaviour.stdout_text.empty())
    s << "printf '%s' " << sh_quote(behaviour.stdout_text) << "\n";
  if (!behaviour.stderr_text.empty()) {
    s << "printf '%s' " << sh_quote(behaviour.stderr_text) << " >&2\n";
  }
  s << "exit " << behaviour.exit_code << "\n";
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s.str();
  }
  // Owner read, write and execute plus group read and execute make the script runnable.
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void StubPath::add(const std::string& name, const StubBehaviour& behaviour) {
  write_script(dir_ + "/" + name, name, behaviour);
}

void StubPath::add_at(const std::string& path, const std::string& record_name,
                      const StubBehaviour& behaviour) {
  write_script(path, record_name, behaviour);
}

std::vector<StubCall> StubPath::calls(const std::string& name) const {
  std::vector<std::string> files;
  std::error_code ec;
  const std::string prefix = name + ".";
  for (const auto& entry : fs::directory_iterator(records_, ec)) {
    std::string file = entry.path().filename().string();
    // Requiring the .call suffix skips records still under their .tmp name; a missing records
    // folder gives no files.
    if (file.starts_with(prefix) && file.ends_with(".call")) files.push_back(entry.path().string());
  }
  // File names carry the nanosecond time of the call, so name order is call
  // order (within one second's width of digits, which is constant).
  std::sort(files.begin(), files.end());
  std::vector<StubCall> out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    out.push_back(parse_record(ss.str()));
  }
  return out;
}

std::vector<StubCall> StubPath::wait_for_calls(const std::string& name, std::size_t n,
                                               std::chrono::milliseconds deadline) const {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto got = calls(name);
    // At the deadline the calls found so far are returned, which may be fewer than n.
    if (got.size() >= n || std::chrono::steady_clock::now() >= until) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vantrove::test
