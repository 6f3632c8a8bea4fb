// mock-crm: the local CRM server for development, the demo, tests and benchmarks.
//   mock-crm [--port N] [--db FILE] [--token TOKEN]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "mock_crm_server.h"

namespace {

// With a problem, prints it and then the usage to stderr and returns 2; with nullptr, as for
// --help, prints only the usage and returns 0.
int usage(const char* problem) {
  if (problem) std::cerr << "mock-crm: " << problem << "\n";
  std::cerr << "usage: mock-crm [--port N] [--db FILE] [--token TOKEN]\n"
               "  --port N       port on 127.0.0.1 (default 8787, 0 = any free port)\n"
               "  --db FILE      SQLite file for the stored data (default: in memory)\n"
               "  --token TOKEN  the accepted device token (default: the local dev token)\n";
  return problem ? 2 : 0;
}

// Accepts only 1 to 5 ASCII digits, so std::stoi can neither throw nor overflow. "99999" parses
// but fails the range check and returns false after writing port. "0" passes and later means any
// free port.
bool parse_port(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  port = std::stoi(text);
  return port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  mockcrm::Options options;
  options.port = 8787;
  // Every option takes the next argument as its value. --help is checked before that, so "--help"
  // needs no value, while a trailing "--db" with nothing after it is reported as a missing value.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return usage(nullptr);
    if (i + 1 >= argc) return usage(("missing value for " + arg).c_str());
    const std::string value = argv[++i];
    if (arg == "--port") {
      if (!parse_port(value, options.port)) return usage("bad --port");
    } else if (arg == "--db") {
      options.db_path = value;
    } else if (arg == "--token") {
      if (value.empty()) return usage("empty --token");
      options.token = value;
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }

  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The server's worker threads inherit this mask, so SIGINT and SIGTERM stay pending for the
  // sigwait below instead of killing the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  mockcrm::MockCrm server(options);
  std::string error;
  if (!server.start(&error)) {
    std::cerr << "mock-crm: " << error << "\n";
    return 1;
  }
  std::cout << "mock-crm listening on " << server.base_url() << std::endl;
  std::cout << "  API base: " << server.api_base() << "  demo page: " << server.base_url()
            << "/app/  stats: " << server.base_url() << "/__admin/stats" << std::endl;

  int received = 0;
  // Blocks the main thread until SIGINT or SIGTERM arrives; stop then ends the accept loop and
  // joins the listener thread before exit.
  sigwait(&stop_signals, &received);
  server.stop();
  return 0;
}
