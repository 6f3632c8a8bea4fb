/*
 * Runs a loopback HTTP server that takes agent uploads of conversation events, contacts and
 * heartbeats, stores them in SQLite and reports on them. MockCrm owns an Impl holding the httplib
 * server, its listen thread and a mutex that guards the database, the fault queue and all
 * counters. start opens the database, creates the schema, installs routes, binds and waits for the
 * accept loop; stop wakes delayed handlers, stops the server and joins. Each agent request passes
 * the bearer check, then at most one queued fault, then body validation, then an upsert inside one
 * transaction. Admin routes read stats and stored rows, set the backfill marker, queue faults and
 * reset counters.
 */
#include "mock_crm_server.h"

#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace mockcrm {
namespace {

using Json = nlohmann::json;

constexpr const char* kLoopback = "127.0.0.1";
// Caps the event_batch_sizes history: once a 101st batch arrives, the oldest size is dropped.
constexpr std::size_t kKeptBatchSizes = 100;
// Only the first 50 events of the latest batch are copied into last_events for the stats and the
// demo page.
constexpr std::size_t kKeptLastEvents = 50;

std::string dump(const Json& j) {
  // Compact output. With the replace handler, invalid UTF-8 becomes U+FFFD instead of throwing.
  // Object keys come out sorted because nlohmann::json keeps objects in a std::map.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

// A prepared statement bound in order; throws std::runtime_error on SQLite errors
// (caught at the handler boundary, never past it).
class Stmt {
 public:
  // If preparing fails, the constructor throws with SQLite's message and stmt_ stays empty.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) fail();
    stmt_.reset(raw);
  }
  Stmt& bind(const std::string& text) {
    // index_ is pre-incremented, so the first bind after construction or reset fills ?1.
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as dump(e) may die right
    // after the call.
    check(sqlite3_bind_text(stmt_.get(), ++index_, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Stmt& bind(std::int64_t value) {
    check(sqlite3_bind_int64(stmt_.get(), ++index_, value));
    return *this;
  }
  // true means a row is available to read; false means the statement finished. Any other result
  // code throws.
  bool step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail();
    return false;
  }
  void run() {
    while (step()) {
    }
  }
  // Ready for the next execution with fresh bindings.
  void reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    // Without zeroing index_, the next bind chain would continue at ?3 instead of ?1.
    index_ = 0;
  }
  std::int64_t integer(int col) { return sqlite3_column_int64(stmt_.get(), col); }
  // A NULL column yields an empty string. The length comes from sqlite3_column_bytes, so embedded
  // NUL bytes are kept.
  std::string text(int col) {
    const auto* p = sqlite3_column_text(stmt_.get(), col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)))
             : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail();
  }
  [[noreturn]] void fail() { throw std::runtime_error(sqlite3_errmsg(db_)); }
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt_;
  int index_ = 0;
};

// sqlite3_exec runs every statement in sql, which kSchema and reset_locked rely on. The error text
// is copied before sqlite3_free releases it.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "sqlite error";
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

// Runs body inside one transaction; an exception rolls it back and goes on.
template <class Body>
void in_transaction(sqlite3* db, Body&& body) {
  exec(db, "BEGIN");
  try {
    body();
    exec(db, "COMMIT");
  } catch (...) {
    exec(db, "ROLLBACK");
    throw;
  }
}

// The UNIQUE columns are the conflict targets of the upserts. times_received starts at 1 and grows
// with each repeat, so stats derives repeats as SUM(times_received) - COUNT(*). settings holds the
// backfill marker under the key 'backfillRequestedAt'.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  source_message_id TEXT NOT NULL UNIQUE,
  event_json TEXT NOT NULL,
  times_received INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS contacts (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  contact_key TEXT NOT NULL UNIQUE,
  contact_json TEXT NOT NULL,
  times_received INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS heartbeats (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  agent TEXT, version TEXT, received_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT);
)sql";

// Endpoint::any, and any value outside the switch, falls through to "any".
const char* endpoint_name(Endpoint e) {
  switch (e) {
    case Endpoint::events:
      return "events";
    case Endpoint::contacts:
      return "contacts";
    case Endpoint::heartbeat:
      return "heartbeat";
    case Endpoint::any:
      break;
  }
  return "any";
}

// An empty name also selects any. An unknown name gives nullopt, which on_admin_faults answers
// with 400.
std::optional<Endpoint> endpoint_from_name(const std::string& name) {
  if (name.empty() || name == "any") return Endpoint::any;
  if (name == "events") return Endpoint::events;
  if (name == "contacts") return Endpoint::contacts;
  if (name == "heartbeat") return Endpoint::heartbeat;
  return std::nullopt;
}

void reply_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump(body), "application/json");
}

// Wall-clock seconds since the Unix epoch, stored as heartbeats.received_at.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct MockCrm::Impl {
  Options options;
  httplib::Server server;
  std::thread thread;
  // Zero until start binds; with port 0 it holds the port the OS chose.
  int bound_port = 0;

  mutable std::mutex mu;  // guards everything below
  std::condition_variable stop_cv;
  // Set only by stop. start refuses once it is set, and delayed handlers wait on it through
  // stop_cv.
  bool stopping = false;
  Db db;
  // FIFO queue; each request takes the first fault whose endpoint matches.
  std::deque<Fault> faults;
  std::uint64_t event_requests = 0, contact_requests = 0, heartbeat_requests = 0;
  std::uint64_t unauthorized = 0, bad_requests = 0, faults_applied = 0;
  std::deque<std::size_t> event_batch_sizes;
  Json last_events = Json::array();
  std::vector<std::string> last_source_message_ids;
  std::string last_agent, last_version;
  std::size_t last_contacts_batch = 0;

  explicit Impl(Options o) : options(std::move(o)) {}

  // The caller must already hold mu. Returns nullopt when no marker row exists.
  std::optional<std::string> marker_locked() const {
    Stmt s(db.get(), "SELECT value FROM settings WHERE key = 'backfillRequestedAt'");
    if (!s.step()) return std::nullopt;
    return s.text(0);
  }

  // Takes one matching fault, if any is pending.
  std::optional<Fault> take_fault(Endpoint endpoint) {
    // Example: queue [{events, count 2}, {any, count 1}]. A contacts request skips the first entry
    // and takes and erases the second; two events requests then use up the first. The copy f keeps
    // the count from before the decrement.
    std::lock_guard lock(mu);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->endpoint != Endpoint::any && it->endpoint != endpoint) continue;
      Fault f = *it;
      if (--it->count <= 0) faults.erase(it);
      ++faults_applied;
      return f;
    }
    return std::nullopt;
  }

  bool authorized(const httplib::Request& req) {
    // Exact, case-sensitive match against "Bearer " followed by the configured token.
    return req.get_header_value("Authorization") == "Bearer " + options.token;
  }

  // Common front of the three agent endpoints. Returns true when the request
  // was answered here (refused or faulted).
  bool front(Endpoint endpoint, const httplib::Request& req, httplib::Response& res) {
    // Authorization is checked before any fault is taken, so refused requests never use up queued
    // faults.
    if (!authorized(req)) {
      {
        std::lock_guard lock(mu);
        ++unauthorized;
      }
      reply_json(res, 401, {{"error", "unauthorized"}});
      return true;
    }
    // take_fault locks mu itself, so front must not hold mu here.
    const auto fault = take_fault(endpoint);
    if (!fault) return false;
    if (fault->delay_ms > 0) {
      // Cut short by stop(), so a long delay never holds up shutting down.
      std::unique_lock lock(mu);
      // wait_for releases mu while it waits, so other requests and admin calls keep running during
      // the delay. If stopping is already true, it returns at once.
      stop_cv.wait_for(lock, std::chrono::milliseconds(fault->delay_ms),
                       [this] { return stopping; });
    }
    // Precedence after the delay: drop, then status, then badJson. The content provider announces
    // 64 bytes, writes 7 and returns false, so the client sees a truncated 200.
    if (fault->drop) {
      res.status = 200;
      res.set_content_provider(64, "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write("{\"accep", 7);
                                 return false;  // cut the connection with the body unfinished
                               });
      return true;
    }
    if (fault->status != 0) {
      reply_json(res, fault->status, {{"error", "injected fault"}});
      return true;
    }
    if (fault->bad_json) {
      res.status = 200;
      res.set_content("<html>not json", "application/json");
      return true;
    }
    return false;  // a delay alone: answer normally afterwards
  }

  // Parses without exceptions, so bad JSON becomes a discarded value. Requires an object whose
  // array_key member is an array and whose deviceId equals the token. On failure, counts a bad
  // request and sends 400 while holding mu.
  std::optional<Json> parse_body(const httplib::Request& req, httplib::Response& res,
                                 const char* array_key) {
    Json body = Json::parse(req.body, nullptr, false);
    std::string problem;
    if (body.is_discarded() || !body.is_object()) {
      problem = "body is not a JSON object";
    } else if (!body.contains(array_key) || !(*body.find(array_key)).is_array()) {
      problem = std::string("\"") + array_key + "\" must be an array";
    } else if (!body.contains("deviceId") || body["deviceId"] != options.token) {
      problem = "deviceId does not match the bearer token";
    }
    if (problem.empty()) return body;
    std::lock_guard lock(mu);
    ++bad_requests;
    reply_json(res, 400, {{"error", problem}});
    return std::nullopt;
  }

  // All events are checked before anything is written, so one event without a string
  // sourceMessageId rejects the whole batch and nothing is stored.
  void on_events(const httplib::Request& req, httplib::Response& res) {
    if (front(Endpoint::events, req, res)) return;
    auto body = parse_body(req, res, "events");
    if (!body) return;
    const Json& events = (*body)["events"];
    for (const Json& e : events) {
      if (!e.is_object() || !e.contains("sourceMessageId") || !e["sourceMessageId"].is_string()) {
        std::lock_guard lock(mu);
        ++bad_requests;
        return reply_json(res, 400, {{"error", "every event needs a string sourceMessageId"}});
      }
    }
    // mu is held across the whole transaction, so concurrent batches are applied one after
    // another.
    std::lock_guard lock(mu);
    std::uint64_t accepted = 0;
    std::vector<std::string> ids;
    in_transaction(db.get(), [&] {
      // A new id inserts with times_received 1 and counts as accepted. A repeat increments the
      // count and replaces the stored JSON. Example: batch [a, b, a] on an empty table gives 1, 1,
      // 2, so accepted is 2 and received is 3.
      Stmt insert(db.get(),
                  "INSERT INTO events (source_message_id, event_json) VALUES (?1, ?2) "
                  "ON CONFLICT(source_message_id) DO UPDATE SET "
                  "times_received = times_received + 1, event_json = excluded.event_json "
                  "RETURNING times_received");
      for (const Json& e : events) {
        const std::string id = e["sourceMessageId"].get<std::string>();
        ids.push_back(id);
        insert.reset();
        insert.bind(id).bind(dump(e));
        if (insert.step() && insert.integer(0) == 1) ++accepted;
      }
    });
    // Reached only after COMMIT. If the transaction throws, it is rolled back, guarded replies 500
    // and no counter changes.
    ++event_requests;
    event_batch_sizes.push_back(events.size());
    if (event_batch_sizes.size() > kKeptBatchSizes) event_batch_sizes.pop_front();
    // Holds every id of the latest batch, duplicates included, while last_events keeps at most the
    // first 50 events.
    last_source_message_ids = std::move(ids);
    last_events = Json::array();
    for (std::size_t i = 0; i < events.size() && i < kKeptLastEvents; ++i) {
      last_events.push_back(events[i]);
    }
    reply_json(res, 200, {{"accepted", accepted}, {"received", events.size()}});
  }

  void on_contacts(const httplib::Request& req, httplib::Response& res) {
    if (front(Endpoint::contacts, req, res)) return;
    auto body = parse_body(req, res, "contacts");
    if (!body) return;
    const Json& contacts = (*body)["contacts"];
    std::lock_guard lock(mu);
    std::uint64_t imported = 0;
    in_transaction(db.get(), [&] {
      // ?1 fills both columns with the same compact text, so the stored JSON and the dedup key are
      // identical. Items are not validated: any JSON value, object or not, is stored.
      Stmt insert(db.get(),
                  "INSERT INTO contacts (contact_key, contact_json) VALUES (?1, ?1) "
                  "ON CONFLICT(contact_key) DO UPDATE SET times_received = times_received + 1 "
                  "RETURNING times_received");
      for (const Json& c : contacts) {
        const std::string key = dump(c);  // keys sorted: equal contacts give equal text
        insert.reset();
        insert.bind(key);
        if (insert.step() && insert.integer(0) == 1) ++imported;
      }
    });
    ++contact_requests;
    last_contacts_batch = contacts.size();
    reply_json(res, 200, {{"imported", imported}});
  }

  // No parse_body here: the body may be invalid or not an object, and a missing or non-string
  // agent or version is recorded as an empty string.
  void on_heartbeat(const httplib::Request& req, httplib::Response& res) {
    if (front(Endpoint::heartbeat, req, res)) return;
    const Json body = Json::parse(req.body, nullptr, false);
    std::string agent, version;
    if (body.is_object()) {
      if (body.contains("agent") && body["agent"].is_string()) agent = body["agent"];
      if (body.contains("version") && body["version"].is_string()) version = body["version"];
    }
    std::lock_guard lock(mu);
    Stmt(db.get(), "INSERT INTO heartbeats (agent, version, received_at) VALUES (?1, ?2, ?3)")
        .bind(agent)
        .bind(version)
        .bind(unix_now())
        .run();
    ++heartbeat_requests;
    last_agent = agent;
    last_version = version;
    const auto marker = marker_locked();
    // The reply carries the current backfill marker, or null, so each heartbeat tells the agent
    // whether a backfill was requested.
    reply_json(res, 200,
               {{"ok", true}, {"backfillRequestedAt", marker ? Json(*marker) : Json(nullptr)}});
  }

  // The caller must hold mu. Example: after [a, b, a], received is 3, unique is 2 and repeats is
  // 1. lastBatchSize is 0 before any events batch.
  Json stats_locked() const {
    Stmt ev(db.get(), "SELECT COUNT(*), COALESCE(SUM(times_received), 0) FROM events");
    ev.step();
    const std::int64_t unique = ev.integer(0), received = ev.integer(1);
    Stmt co(db.get(), "SELECT COUNT(*), COALESCE(SUM(times_received), 0) FROM contacts");
    co.step();
    Stmt hb(db.get(), "SELECT COUNT(*) FROM heartbeats");
    hb.step();
    const auto marker = marker_locked();
    Json pending = Json::array();
    for (const Fault& f : faults) {
      pending.push_back({{"endpoint", endpoint_name(f.endpoint)},
                         {"count", f.count},
                         {"status", f.status},
                         {"delayMs", f.delay_ms},
                         {"drop", f.drop},
                         {"badJson", f.bad_json}});
    }
    return {
        {"events",
         {{"requests", event_requests},
          {"received", received},
          {"unique", unique},
          {"repeats", received - unique},
          {"lastBatchSize", event_batch_sizes.empty() ? 0 : event_batch_sizes.back()},
          {"batchSizes", event_batch_sizes},
          {"lastSourceMessageIds", last_source_message_ids}}},
        {"lastEvents", last_events},
        {"contacts",
         {{"requests", contact_requests},
          {"received", co.integer(1)},
          {"unique", co.integer(0)},
          {"lastBatchSize", last_contacts_batch}}},
        {"heartbeats",
         {{"count", hb.integer(0)}, {"lastAgent", last_agent}, {"lastVersion", last_version}}},
        {"rejected", {{"unauthorized", unauthorized}, {"badRequest", bad_requests}}},
        {"faults", {{"applied", faults_applied}, {"pending", pending}}},
        {"backfillRequestedAt", marker ? Json(*marker) : Json(nullptr)},
    };
  }

  // Takes mu itself, so it must not be called with mu held. A stored row that no longer parses
  // becomes a discarded value.
  std::vector<Json> stored(const char* sql) const {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    Stmt s(db.get(), sql);
    while (s.step()) out.push_back(Json::parse(s.text(0), nullptr, false));
    return out;
  }

  // A string upserts the settings row; nullopt deletes it, and the next heartbeat then reports
  // null.
  void set_marker(const std::optional<std::string>& marker) {
    std::lock_guard lock(mu);
    if (marker) {
      Stmt(db.get(),
           "INSERT INTO settings (key, value) VALUES ('backfillRequestedAt', ?1) "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
          .bind(*marker)
          .run();
    } else {
      exec(db.get(), "DELETE FROM settings WHERE key = 'backfillRequestedAt'");
    }
  }

  void reset_locked() {
    // settings is not cleared, so the backfill marker survives a reset.
    exec(db.get(), "DELETE FROM events; DELETE FROM contacts; DELETE FROM heartbeats;");
    faults.clear();
    event_requests = contact_requests = heartbeat_requests = 0;
    unauthorized = bad_requests = faults_applied = 0;
    event_batch_sizes.clear();
    last_events = Json::array();
    last_source_message_ids.clear();
    last_agent.clear();
    last_version.clear();
    last_contacts_batch = 0;
  }

  void on_admin_faults(const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return reply_json(res, 400, {{"error", "body is not a JSON object"}});
    Fault f;
    // body.value throws a type_error when a field has the wrong type, for example "count": "2";
    // guarded turns that into a 500 reply.
    f.count = body.value("count", 1);
    f.status = body.value("status", 0);
    f.delay_ms = body.value("delayMs", 0);
    f.drop = body.value("drop", false);
    f.bad_json = body.value("badJson", false);
    const auto endpoint = endpoint_from_name(body.value("endpoint", std::string()));
    // Only endpoint and count are checked. A fault with status 0, no delay and no other flag is
    // accepted and still counts as applied when taken.
    if (!endpoint || f.count <= 0) {
      return reply_json(res, 400, {{"error", "bad endpoint or count"}});
    }
    f.endpoint = *endpoint;
    {
      std::lock_guard lock(mu);
      faults.push_back(f);
    }
    reply_json(res, 200, {{"ok", true}});
  }

  void install_routes();
};

void MockCrm::Impl::install_routes() {
  // Handlers run on the server's worker threads; nothing may escape them.
  // A handler is a member function of Impl or any callable taking (req, res).
  auto guarded = [this](auto handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      try {
        // Member-function pointers need this->*; lambdas are called directly.
        if constexpr (std::is_member_function_pointer_v<decltype(handler)>) {
          (this->*handler)(req, res);
        } else {
          handler(req, res);
        }
      } catch (const std::exception& e) {
        reply_json(res, 500, {{"error", e.what()}});
      }
    };
  };
  // The (.*) prefix lets these routes match under any API base path.
  server.Post(R"((.*)/api/ingestion/conversation-events/batch)", guarded(&Impl::on_events));
  server.Post(R"((.*)/api/ingestion/contacts/batch)", guarded(&Impl::on_contacts));
  server.Post(R"((.*)/api/agent/heartbeat)", guarded(&Impl::on_heartbeat));

  auto stats = [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    reply_json(res, 200, stats_locked());
  };
  auto events = [this](const httplib::Request&, httplib::Response& res) {
    reply_json(res, 200, stored("SELECT event_json FROM events ORDER BY seq"));
  };
  auto contacts = [this](const httplib::Request&, httplib::Response& res) {
    reply_json(res, 200, stored("SELECT contact_json FROM contacts ORDER BY seq"));
  };
  auto backfill = [this](const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("marker") ||
        !(body["marker"].is_string() || body["marker"].is_null())) {
      return reply_json(res, 400, {{"error", "expected {\"marker\": string or null}"}});
    }
    set_marker(body["marker"].is_string() ? std::optional(body["marker"].get<std::string>())
                                          : std::nullopt);
    reply_json(res, 200, {{"ok", true}, {"backfillRequestedAt", body["marker"]}});
  };
  auto reset = [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    reset_locked();
    reply_json(res, 200, {{"ok", true}});
  };
  server.Get("/__admin/stats", guarded(stats));
  server.Get("/__admin/events", guarded(events));
  server.Get("/__admin/contacts", guarded(contacts));
  server.Post("/__admin/backfill", guarded(backfill));
  server.Post("/__admin/faults", guarded(&Impl::on_admin_faults));
  // Clears only the pending faults; faults_applied and the other counters are kept.
  server.Delete("/__admin/faults", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    faults.clear();
    reply_json(res, 200, {{"ok", true}});
  });
  server.Post("/__admin/reset", guarded(reset));

  server.Get("/",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/app/"); });
  server.Get("/app",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/app/"); });
  server.Get(R"(/app/.*)", [](const httplib::Request&, httplib::Response& res) {
    // no-store makes a reload always fetch the current page.
    res.set_header("Cache-Control", "no-store");
    res.set_content(kDemoPageHtml, "text/html; charset=utf-8");
  });
  // Reached only when no desktop app intercepted the navigation.
  server.Get(R"(/__vantrove_native/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><meta charset=utf-8><title>Not intercepted</title>"
        "<p>This address is meant for the Vantrove desktop app, which did not intercept it: "
        "the page is not running inside the desktop app. <a href=\"/app/\">Back</a></p>",
        "text/html; charset=utf-8");
  });
}

MockCrm::MockCrm(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Stopping here joins the listen thread before Impl, which that thread uses, is destroyed.
MockCrm::~MockCrm() {
  stop();
}

bool MockCrm::start(std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  // One start per object: a stopped httplib server cannot listen again.
  if (impl_->thread.joinable() || impl_->stopping) return fail("already started");
  try {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(impl_->options.db_path.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The handle is owned at once, so it is closed on any early return; SQLite can hand one back
    // even when opening fails.
    Db db(raw);
    if (rc != SQLITE_OK) return fail(raw ? sqlite3_errmsg(raw) : "cannot open database");
    // For up to 5 s, waits on a database file locked by another connection instead of failing at
    // once.
    sqlite3_busy_timeout(raw, 5000);
    exec(raw, kSchema);
    // Handlers are not installed yet, but db is still assigned under mu, as the other guarded
    // fields are.
    std::lock_guard lock(impl_->mu);
    impl_->db = std::move(db);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  impl_->install_routes();
  auto& server = impl_->server;
  if (impl_->options.port == 0) {
    impl_->bound_port = server.bind_to_any_port(kLoopback);
    if (impl_->bound_port <= 0) return fail("cannot bind 127.0.0.1");
  } else {
    if (!server.bind_to_port(kLoopback, impl_->options.port)) {
      return fail("cannot bind 127.0.0.1:" + std::to_string(impl_->options.port));
    }
    impl_->bound_port = impl_->options.port;
  }
  // The thread refers to server inside Impl; stop, also called by the destructor, joins the thread
  // before Impl goes away.
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() is only effective once the accept loop runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every millisecond for up to 10 s.
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) return fail("server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void MockCrm::stop() {
  // Returns at once if start never launched the thread. After the join the thread is no longer
  // joinable, so a second call does nothing.
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  // Wakes handlers sleeping in a fault delay before the server waits for its workers.
  impl_->stop_cv.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

int MockCrm::port() const {
  // 0 before a successful start.
  return impl_->bound_port;
}

std::string MockCrm::base_url() const {
  return std::string("http://") + kLoopback + ":" + std::to_string(impl_->bound_port);
}

std::string MockCrm::api_base() const {
  return base_url() + kApiBasePath;
}

void MockCrm::set_backfill_marker(std::optional<std::string> marker) {
  impl_->set_marker(marker);
}

// Queues without the count check of the admin route; a fault with count 0 or less is still applied
// once, because take_fault erases it after its first use.
void MockCrm::inject_fault(const Fault& fault) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back(fault);
}

void MockCrm::clear_faults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

void MockCrm::reset() {
  std::lock_guard lock(impl_->mu);
  impl_->reset_locked();
}

// Returns a copy built under mu, consistent at the moment of the call.
nlohmann::json MockCrm::stats() const {
  std::lock_guard lock(impl_->mu);
  return impl_->stats_locked();
}

std::vector<nlohmann::json> MockCrm::events() const {
  // Ordered by first arrival: a repeated sourceMessageId keeps its original position but holds the
  // latest JSON.
  return impl_->stored("SELECT event_json FROM events ORDER BY seq");
}

std::vector<nlohmann::json> MockCrm::contacts() const {
  // One entry per distinct compact text, in order of first arrival.
  return impl_->stored("SELECT contact_json FROM contacts ORDER BY seq");
}

}  // namespace mockcrm
