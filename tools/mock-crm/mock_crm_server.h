#pragma once
// A local stand-in for the hosted CRM server: the three agent endpoints with
// SQLite storage, bearer-token checks, an operator endpoint for the heartbeat's
// backfill marker, fault injection, statistics and a demo page at "/app/".
// It listens on 127.0.0.1 only, so the /__admin endpoints are loopback-only.
//
//   mockcrm::MockCrm server({.db_path = ":memory:", .token = "vtd_x", .port = 0});
//   server.start();  // then server.api_base() == "http://127.0.0.1:<port>/functions/v1/crm-api"
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mockcrm {

inline constexpr const char* kDefaultToken = "vtd_dev_local_token";
inline constexpr const char* kApiBasePath = "/functions/v1/crm-api";

struct Options {
  std::string db_path = ":memory:";
  std::string token = kDefaultToken;  // the one accepted device token
  int port = 0;                       // 0: any free port
};

enum class Endpoint { any, events, contacts, heartbeat };

// Applies to the next `count` requests of `endpoint` that pass the token check.
// Effects combine: the delay comes first, then drop, status or bad JSON.
struct Fault {
  Endpoint endpoint = Endpoint::any;
  int count = 1;
  int status = 0;         // answer with this status (and a small JSON error body)
  int delay_ms = 0;       // wait this long before answering
  bool drop = false;      // send a 200 head, then cut the connection mid-body
  bool bad_json = false;  // answer 200 with a body that is not JSON
};

class MockCrm {
 public:
  explicit MockCrm(Options options = {});
  ~MockCrm();
  MockCrm(const MockCrm&) = delete;
  MockCrm& operator=(const MockCrm&) = delete;

  // Opens the database, binds 127.0.0.1:port and serves on a thread of its own.
  bool start(std::string* error = nullptr);
  void stop();
  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"
  std::string api_base() const;  // base_url() + kApiBasePath

  void set_backfill_marker(std::optional<std::string> marker);
  void inject_fault(const Fault& fault);
  void clear_faults();
  // Forgets stored events, contacts, heartbeats and counters (not the marker).
  void reset();

  nlohmann::json stats() const;                // what GET /__admin/stats answers
  std::vector<nlohmann::json> events() const;  // stored events, first arrival first
  std::vector<nlohmann::json> contacts() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The demo page served at "/app/".
extern const char* const kDemoPageHtml;

}  // namespace mockcrm
