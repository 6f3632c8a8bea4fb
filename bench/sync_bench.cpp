// Side-by-side cost of one drain of 20,000 events from a synthetic chat.db to
// the local CRM server on loopback:
//   - the vantrove pass (run_once, pause between batches set to 0),
//   - the bare SQLite batch query over the same rows (no decoding, no JSON,
//     no HTTP): the floor any implementation pays,
//   - a straightforward Python script doing the same job (sync_baseline.py).
// Each contender runs in a fresh process (this binary re-executed, or
// python3), and mock-crm runs as a separate child process, so neither the
// server's CPU nor the set-up's memory is counted. CPU time is getrusage
// (user + sys) around the job inside that process; peak memory is the
// process's ru_maxrss (whole process, start-up included).
//
//   sync_bench [--messages N] [--reps N]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "imessage/chat_db.h"
#include "imessage/synthetic_schema.h"
#include "support/chat_db_fixture.h"
#include "support/temp_home.h"
#include "sync/state_files.h"
#include "sync/sync_pass.h"

extern char** environ;

namespace {

using namespace vantrove;
constexpr const char* kToken = "vtd_bench_token_0123456789";

struct Measure {
  long events = 0;
  long cpu_us = 0;
  long wall_us = 0;
  long maxrss_kb = 0;
};

long cpu_us_now() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000L + ru.ru_utime.tv_usec +
         ru.ru_stime.tv_usec;
}

long maxrss_kb_now() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void print_measure(const Measure& m) {
  std::printf("events=%ld cpu_us=%ld wall_us=%ld maxrss_kb=%ld\n", m.events, m.cpu_us, m.wall_us,
              m.maxrss_kb);
}

// ---- children -------------------------------------------------------------

int child_pass(const std::string& home, const std::string& api_base) {
  BuildConfig config;
  config.api_base_url = api_base;
  Timing timing;
  timing.batch_pause = std::chrono::milliseconds(0);  // benchmark only
  auto app = AppHandle::create(config, Paths{home}, timing);
  app.sync_config().set_device_token(kToken);
  app.sync().LAST_CONTACTS_SYNC = unix_now_seconds();  // drain only
  const long c0 = cpu_us_now();
  const auto w0 = std::chrono::steady_clock::now();
  run_once(app);
  const auto w1 = std::chrono::steady_clock::now();
  Measure m;
  m.cpu_us = cpu_us_now() - c0;
  m.wall_us = std::chrono::duration_cast<std::chrono::microseconds>(w1 - w0).count();
  m.maxrss_kb = maxrss_kb_now();
  m.events = static_cast<long>(read_cursor(app));  // rows are 1..N, one chat each
  print_measure(m);
  return 0;
}

int child_bare(const std::string& db_path, long limit, long cap) {
  const long c0 = cpu_us_now();
  const auto w0 = std::chrono::steady_clock::now();
  std::int64_t cursor = 0;
  long total = 0;
  std::size_t bytes = 0;
  for (;;) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "open failed\n");
      return 1;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, kMessageBatchSql, -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, cursor);
    sqlite3_bind_int64(st, 2, limit);
    long n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      cursor = std::max<std::int64_t>(cursor, sqlite3_column_int64(st, 0));
      for (int c = 1; c < 9; ++c) {
        sqlite3_column_blob(st, c);
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
      }
      ++n;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    total += n;
    if (n < limit || total >= cap) break;
  }
  const auto w1 = std::chrono::steady_clock::now();
  Measure m;
  m.events = total;
  m.cpu_us = cpu_us_now() - c0;
  m.wall_us = std::chrono::duration_cast<std::chrono::microseconds>(w1 - w0).count();
  m.maxrss_kb = maxrss_kb_now();
  print_measure(m);
  return bytes > 0 ? 0 : 1;
}

// ---- parent ---------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Child spawn_with_stdout(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child c;
  if (posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  c.out = fdopen(fds[0], "r");
  return c;
}

std::string read_line(FILE* f) {
  char buf[512];
  if (!f || !std::fgets(buf, sizeof buf, f)) return {};
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

Measure parse_measure(const std::string& line) {
  Measure m;
  std::istringstream in(line);
  std::string kv;
  std::map<std::string, long> v;
  while (in >> kv) {
    auto eq = kv.find('=');
    if (eq != std::string::npos) v[kv.substr(0, eq)] = std::atol(kv.c_str() + eq + 1);
  }
  m.events = v["events"];
  m.cpu_us = v["cpu_us"];
  m.wall_us = v["wall_us"];
  m.maxrss_kb = v["maxrss_kb"];
  return m;
}

Measure run_measured(const std::vector<std::string>& args) {
  Child c = spawn_with_stdout(args);
  if (c.pid < 0) {
    std::cerr << "cannot start " << args[0] << "\n";
    std::exit(1);
  }
  std::string line = read_line(c.out);
  fclose(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line.empty()) {
    std::cerr << args[0] << " failed (status " << status << ")\n";
    std::exit(1);
  }
  return parse_measure(line);
}

struct Server {
  Child child;
  std::string api_base;
};

Server start_mock_crm(const std::string& exe) {
  Server s;
  s.child = spawn_with_stdout({exe, "--port", "0", "--token", kToken});
  const std::string line = read_line(s.child.out);  // "mock-crm listening on http://127.0.0.1:P"
  const auto at = line.find("http://");
  if (s.child.pid < 0 || at == std::string::npos) {
    std::cerr << "mock-crm did not start: " << line << "\n";
    std::exit(1);
  }
  s.api_base = line.substr(at) + "/functions/v1/crm-api";
  return s;
}

void stop(Server& s) {
  kill(s.child.pid, SIGTERM);
  int status = 0;
  waitpid(s.child.pid, &status, 0);
  if (s.child.out) fclose(s.child.out);
}

Measure median(std::vector<Measure> v) {
  auto pick = [&](auto field) {
    std::vector<long> xs;
    for (auto& m : v) xs.push_back(m.*field);
    std::sort(xs.begin(), xs.end());
    return xs[xs.size() / 2];
  };
  Measure m;
  m.events = pick(&Measure::events);
  m.cpu_us = pick(&Measure::cpu_us);
  m.wall_us = pick(&Measure::wall_us);
  m.maxrss_kb = pick(&Measure::maxrss_kb);
  return m;
}

void build_database(const Paths& paths, int n) {
  test::ChatDbFixture db(paths);
  std::vector<std::int64_t> handles, chats;
  for (int i = 0; i < 300; ++i) {
    const std::string id = i % 5 == 0 ? "person" + std::to_string(i) + "@example.com"
                                      : "+1555" + std::to_string(1000000 + i);
    handles.push_back(db.add_handle(id));
    chats.push_back(db.add_chat(id));
  }
  const std::int64_t start = apple_ns_from_unix(unix_now_seconds() - 400LL * 86400);
  db.add_messages(n, {}, [&](int i, test::NewMessage& m) {
    const std::string body = "Message number " + std::to_string(i) +
                             " — let's catch up about the seed round next week, ok? 👍";
    if (i % 4 == 0) {
      m.attributed_body = synthetic::attributed_body_for(body);  // text column empty
    } else {
      m.text = body;
    }
    m.date = start + static_cast<std::int64_t>(i) * 1'700'000'000'000LL;  // ~28 min apart
    m.is_from_me = i % 3 == 0;
    m.service = i % 10 == 0 ? "SMS" : "iMessage";
    m.handle_id = handles[static_cast<std::size_t>(i) % handles.size()];
    m.chat_ids = {chats[static_cast<std::size_t>(i) % chats.size()]};
  });
  db.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--child-pass") return child_pass(argv[2], argv[3]);
  if (argc >= 2 && std::string(argv[1]) == "--child-bare") {
    return child_bare(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  }

  int messages = 20000;
  int reps = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--messages") messages = std::atoi(argv[i + 1]);
    if (a == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
  }
  const Timing timing;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string mock = std::string(VANTROVE_TEST_BINARY_DIR) + "/tools/mock-crm/mock-crm";
  const std::string script = std::string(VANTROVE_SOURCE_DIR) + "/bench/sync_baseline.py";
  if (access(mock.c_str(), X_OK) != 0) {
    std::cerr << "build the mock-crm target first: " << mock << "\n";
    return 1;
  }

  test::TempHome home;
  build_database(home.paths(), messages);
  auto app = AppHandle::create({}, home.paths());
  write_seeded_flag(app);
  const std::string cursor_file = *state_file_path(app, kCursorFileName);
  const std::string db_path = home.paths().chat_db();

  std::vector<Measure> ours, bare, python;
  for (int r = 0; r < reps; ++r) {
    {
      std::filesystem::remove(cursor_file);
      Server s = start_mock_crm(mock);
      ours.push_back(run_measured({self, "--child-pass", home.path(), s.api_base}));
      stop(s);
    }
    bare.push_back(run_measured({self, "--child-bare", db_path, std::to_string(timing.batch_limit),
                                 std::to_string(timing.pass_event_cap)}));
    {
      Server s = start_mock_crm(mock);
      python.push_back(run_measured(
          {"python3", script, "--db", db_path, "--api-base", s.api_base, "--token", kToken}));
      stop(s);
    }
  }
  const Measure o = median(ours), b = median(bare), p = median(python);
  auto per_k = [](const Measure& m) {
    return m.events ? m.cpu_us / 1000.0 * 1000.0 / m.events : 0;
  };
  std::printf("sync drain of %d messages, %d reps (median), batch %lld, pause 0 ms\n", messages,
              reps, static_cast<long long>(timing.batch_limit));
  std::printf("%-22s %8s %14s %12s %14s\n", "contender", "events", "CPU ms/1k ev", "wall ms",
              "peak RSS MiB");
  for (auto [name, m] : {std::pair{"vantrove pass", o}, std::pair{"bare SQLite query", b},
                         std::pair{"python baseline", p}}) {
    std::printf("%-22s %8ld %14.2f %12.1f %14.1f\n", name, m.events, per_k(m), m.wall_us / 1000.0,
                m.maxrss_kb / 1024.0);
  }
  std::printf(
      "ratios: vantrove / bare SQLite CPU = %.2f; python / vantrove CPU = %.2f; "
      "python / vantrove peak RSS = %.2f\n",
      per_k(b) > 0 ? per_k(o) / per_k(b) : 0.0, per_k(o) > 0 ? per_k(p) / per_k(o) : 0.0,
      o.maxrss_kb ? static_cast<double>(p.maxrss_kb) / o.maxrss_kb : 0.0);
  if (o.events != messages || p.events != messages || b.events != messages) {
    std::fprintf(stderr, "event counts differ: %ld %ld %ld\n", o.events, b.events, p.events);
    return 1;
  }
  return 0;
}
