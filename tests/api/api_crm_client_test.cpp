// The CRM client against real HTTP(S) servers on loopback: byte-exact bodies,
// headers, the response rules, status texts, timeouts and certificate checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "api/crm_client.h"
#include "api/http_client.h"
#include "support/temp_home.h"

namespace vantrove {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kToken = "vtd_test_token_5f2c9a";

struct Captured {
  std::string path;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// What the server answers. The head goes out after head_delay; the body after
// body_delay, or never (until the server shuts down) when stall_body is set.
struct Reply {
  int status = 200;
  std::string body = "{}";
  std::chrono::milliseconds head_delay{0};
  std::chrono::milliseconds body_delay{0};
  bool stall_body = false;
};

// An HTTP server (or HTTPS, given a certificate) on 127.0.0.1 that records
// every request exactly as received.
class CaptureServer {
 public:
  CaptureServer() : server_(std::make_unique<httplib::Server>()) { start(); }
  CaptureServer(const std::string& cert, const std::string& key)
      : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())) {
    start();
  }
  ~CaptureServer() {
    {
      std::lock_guard lock(mu_);
      shutting_down_ = true;
    }
    cv_.notify_all();
    server_->stop();
    thread_.join();
  }

  void set_reply(Reply reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  std::vector<Captured> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int port() const { return port_; }
  std::string base(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/functions/v1/crm-api";
  }

 private:
  void start() {
    server_->Post(
        ".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }

  // Waits up to d, returning early when the server shuts down.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, d, [this] { return shutting_down_; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::lock_guard lock(mu_);
      Captured c{req.path, {}, req.body};
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        // httplib adds the socket addresses as pseudo-headers.
        if (lower.rfind("remote_", 0) == 0 || lower.rfind("local_", 0) == 0) continue;
        c.headers.emplace(lower, value);
      }
      requests_.push_back(std::move(c));
      reply = reply_;
    }
    pause(reply.head_delay);
    res.status = reply.status;
    if (!reply.stall_body && reply.body_delay == 0ms) {
      res.set_content(reply.body, "application/json");
      return;
    }
    res.set_content_provider(
        reply.body.size(), "application/json",
        [this, reply](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          pause(reply.stall_body ? 20s : reply.body_delay);
          sink.write(reply.body.data() + offset, reply.body.size() - offset);
          return true;
        });
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool shutting_down_ = false;
  Reply reply_;
  std::vector<Captured> requests_;
};

MessageRow base_row() {
  MessageRow row;
  row.rowid = 7;
  row.guid = "G-7";
  row.text = "hi";
  row.date = 700000000;  // seconds since 2001 (older databases)
  row.is_from_me = 0;
  row.service = "iMessage";
  row.handle = "+1 (555) 010-2000";
  row.chat_id = 42;
  return row;
}

struct EventCase {
  const char* name;
  MessageRow row;
  const char* expected;
};

std::vector<EventCase> event_cases() {
  std::vector<EventCase> cases;
  {
    MessageRow r = base_row();
    cases.push_back(
        {"inbound_phone", r,
         R"({"bodyText":"hi","direction":"inbound","occurredAt":"2023-03-08T20:26:40+00:00",)"
         R"("participants":[{"phone":"+1 (555) 010-2000","rawHandle":"+1 (555) 010-2000"}],)"
         R"("raw":{"db":{"chatId":42,"messageId":7,"service":"iMessage"}},)"
         R"("sender":{"phone":"+1 (555) 010-2000","rawHandle":"+1 (555) 010-2000"},)"
         R"("source":"imessage","sourceAccountId":"vtd_test_token_5f2c9a",)"
         R"("sourceMessageId":"G-7","sourceThreadId":"42"})"});
  }
  {
    MessageRow r = base_row();
    r.is_from_me = 1;
    r.service = "SMS";
    r.handle = "ann@example.com";
    r.date = 700000000LL * 1000000000LL;  // nanoseconds, same instant
    cases.push_back(
        {"outbound_sms_email", r,
         R"({"bodyText":"hi","direction":"outbound","occurredAt":"2023-03-08T20:26:40+00:00",)"
         R"("participants":[{"email":"ann@example.com","rawHandle":"ann@example.com"}],)"
         R"("raw":{"db":{"chatId":42,"messageId":7,"service":"SMS"}},)"
         R"("recipients":[{"email":"ann@example.com","rawHandle":"ann@example.com"}],)"
         R"("source":"sms","sourceAccountId":"vtd_test_token_5f2c9a",)"
         R"("sourceMessageId":"G-7","sourceThreadId":"42"})"});
  }
  {
    // Lower-case "sms" is not SMS; no guid falls back to the row id; no
    // handle means no sender, recipients or participants; no chat gives nulls.
    MessageRow r = base_row();
    r.rowid = 1234;
    r.guid.reset();
    r.service = "sms";
    r.handle.reset();
    r.chat_id.reset();
    r.date = 0;
    r.text.reset();
    cases.push_back({"bare_row", r,
                     R"({"bodyText":null,"direction":"inbound","occurredAt":null,)"
                     R"("raw":{"db":{"chatId":null,"messageId":1234,"service":"sms"}},)"
                     R"("source":"imessage","sourceAccountId":"vtd_test_token_5f2c9a",)"
                     R"("sourceMessageId":"rowid:1234","sourceThreadId":null})"});
  }
  {
    // Empty guid stays empty; absent service; the handle is written verbatim,
    // "@" anywhere makes it an e-mail; non-ASCII and control text kept as UTF-8.
    MessageRow r = base_row();
    r.guid = "";
    r.service.reset();
    r.is_from_me = 5;
    r.handle = "weird@";
    r.text = "  Grüße 👋 \"zitat\"\n\t";
    cases.push_back({"empty_guid_unicode", r,
                     "{\"bodyText\":\"Grüße 👋 \\\"zitat\\\"\",\"direction\":\"outbound\","
                     "\"occurredAt\":\"2023-03-08T20:26:40+00:00\","
                     "\"participants\":[{\"email\":\"weird@\",\"rawHandle\":\"weird@\"}],"
                     "\"raw\":{\"db\":{\"chatId\":42,\"messageId\":7,\"service\":null}},"
                     "\"recipients\":[{\"email\":\"weird@\",\"rawHandle\":\"weird@\"}],"
                     "\"source\":\"imessage\",\"sourceAccountId\":\"vtd_test_token_5f2c9a\","
                     "\"sourceMessageId\":\"\",\"sourceThreadId\":\"42\"}"});
  }
  {
    MessageRow r = base_row();
    r.text = "line1\nline2\x01";
    r.handle = "tel-text";
    cases.push_back({"escapes_and_plain_handle", r,
                     "{\"bodyText\":\"line1\\nline2\\u0001\",\"direction\":\"inbound\","
                     "\"occurredAt\":\"2023-03-08T20:26:40+00:00\","
                     "\"participants\":[{\"phone\":\"tel-text\",\"rawHandle\":\"tel-text\"}],"
                     "\"raw\":{\"db\":{\"chatId\":42,\"messageId\":7,\"service\":\"iMessage\"}},"
                     "\"sender\":{\"phone\":\"tel-text\",\"rawHandle\":\"tel-text\"},"
                     "\"source\":\"imessage\",\"sourceAccountId\":\"vtd_test_token_5f2c9a\","
                     "\"sourceMessageId\":\"G-7\",\"sourceThreadId\":\"42\"}"});
  }
  return cases;
}

TEST(ApiWireFormat, EventsAreByteExact) {
  for (const EventCase& c : event_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_json(conversation_event_from_row(c.row, kToken)), c.expected);
  }
}

TEST(ApiWireFormat, BatchBodiesOnTheWireAreByteExact) {
  CaptureServer server;
  server.set_reply({200, R"({"accepted":2})"});
  const auto cases = event_cases();
  const std::vector<Json> events = {conversation_event_from_row(cases[1].row, kToken),
                                    conversation_event_from_row(cases[2].row, kToken)};
  ASSERT_TRUE(post_conversation_events(server.base(), kToken, events).ok());

  server.set_reply({200, R"({"imported":1})"});
  ContactRecord person{"Zoë Ann", {"z@example.com", "zoe@example.com"}, {}};
  ContactRecord nameless{"", {}, {"+44 20 7946 0000"}};
  ASSERT_TRUE(
      post_contacts(server.base(), kToken, {contact_to_json(person), contact_to_json(nameless)})
          .ok());
  server.set_reply({200, R"({"ok":true})"});
  ASSERT_TRUE(send_heartbeat(server.base(), kToken).ok());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/functions/v1/crm-api/api/ingestion/conversation-events/batch");
  // The batch says "imessage" even though its first event is an SMS.
  EXPECT_EQ(requests[0].body, std::string(R"({"deviceId":"vtd_test_token_5f2c9a","events":[)") +
                                  cases[1].expected + "," + cases[2].expected +
                                  R"(],"source":"imessage"})");
  // The streamed encoding matches the object form byte for byte.
  EXPECT_EQ(requests[0].body, encode_json(events_batch_body(kToken, events)));
  EXPECT_EQ(encode_events_batch("t\"ø", {}), encode_json(events_batch_body("t\"ø", {})));
  EXPECT_EQ(requests[1].path, "/functions/v1/crm-api/api/ingestion/contacts/batch");
  EXPECT_EQ(
      requests[1].body,
      R"({"contacts":[{"emails":["z@example.com","zoe@example.com"],"name":"Zoë Ann","phones":[]},)"
      R"({"emails":[],"name":"","phones":["+44 20 7946 0000"]}],)"
      R"("deviceId":"vtd_test_token_5f2c9a","source":"address_book_mac"})");
  EXPECT_EQ(requests[2].path, "/functions/v1/crm-api/api/agent/heartbeat");
  EXPECT_EQ(requests[2].body, R"({"agent":"mac-agent","version":"0.1.10"})");
}

TEST(ApiWireFormat, RequestCarriesExactlyTheProgramHeaders) {
  // Large enough that curl would ask for "100-continue" unless told not to.
  CaptureServer server;
  const std::vector<Json> big = {
      Json{{"sourceMessageId", "x"}, {"bodyText", std::string(2 << 20, 'a')}}};
  ASSERT_TRUE(post_conversation_events(server.base(), kToken, big).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& h = requests[0].headers;
  std::set<std::string> names;
  for (const auto& [name, value] : h) names.insert(name);
  // Host and Content-Length belong to HTTP itself; no Expect, Accept,
  // User-Agent or Cookie.
  EXPECT_EQ(names,
            (std::set<std::string>{"authorization", "content-length", "content-type", "host"}));
  EXPECT_EQ(h.find("authorization")->second, std::string("Bearer ") + kToken);
  EXPECT_EQ(h.find("content-type")->second, "application/json");
}

TEST(ApiWireFormat, TrailingSlashesOfTheBaseAreRemoved) {
  EXPECT_EQ(trim_api_base("https://h/functions/v1/crm-api///"), "https://h/functions/v1/crm-api");
  EXPECT_EQ(trim_api_base("https://h/a//b/"), "https://h/a//b");
  EXPECT_EQ(trim_api_base("///"), "");

  CaptureServer server;
  ASSERT_TRUE(send_heartbeat(server.base() + "///", kToken).ok());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/functions/v1/crm-api/api/agent/heartbeat");
}

TEST(ApiResponses, EmptyListsReturnZeroWithoutSending) {
  CaptureServer server;
  auto events = post_conversation_events(server.base(), kToken, {});
  auto contacts = post_contacts(server.base(), kToken, {});
  ASSERT_TRUE(events.ok() && contacts.ok());
  EXPECT_EQ(events.value(), 0u);
  EXPECT_EQ(contacts.value(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST(ApiResponses, CountsAreTakenOnlyFromNonNegativeIntegers) {
  struct Case {
    const char* body;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {R"({"accepted":3,"imported":3})", 3},
      {R"({"accepted":18446744073709551615,"imported":18446744073709551615})",
       18446744073709551615ULL},
      {R"({"accepted":"3","imported":"3"})", 0},
      {R"({"accepted":-1,"imported":-1})", 0},
      {R"({"accepted":2.5,"imported":2.5})", 0},
      {R"({"accepted":3.0,"imported":3.0})", 0},
      {R"({"accepted":null,"imported":null})", 0},
      {R"({})", 0},
      {R"([3])", 0},
      {R"(3)", 0},
  };
  CaptureServer server;
  const std::vector<Json> one = {Json{{"sourceMessageId", "x"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.set_reply({200, c.body});
    auto accepted = post_conversation_events(server.base(), kToken, one);
    auto imported = post_contacts(server.base(), kToken, one);
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_EQ(accepted.value(), c.expected);
    EXPECT_EQ(imported.value(), c.expected);
  }
}

TEST(ApiResponses, HeartbeatMarkerIsTakenOnlyFromAString) {
  struct Case {
    const char* body;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"ok":true,"backfillRequestedAt":"2026-02-01T10:00:00Z"})", "2026-02-01T10:00:00Z"},
      {R"({"backfillRequestedAt":"x"})", "x"},
      {R"({"backfillRequestedAt":""})", ""},
      {R"({"backfillRequestedAt":null})", std::nullopt},
      {R"({"backfillRequestedAt":17})", std::nullopt},
      {R"({"backfillRequestedAt":["x"]})", std::nullopt},
      {R"({"ok":true})", std::nullopt},
      {R"("x")", std::nullopt},
  };
  CaptureServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.set_reply({200, c.body});
    auto marker = send_heartbeat(server.base(), kToken);
    ASSERT_TRUE(marker.ok()) << marker.error();
    EXPECT_EQ(marker.value(), c.expected);
  }
}

TEST(ApiErrors, StatusOutside2xxGivesTheStatusText) {
  struct Case {
    int status;
    const char* events_error;
  };
  const Case cases[] = {
      {401, "ingest HTTP 401 Unauthorized"},
      {404, "ingest HTTP 404 Not Found"},
      {302, "ingest HTTP 302 Found"},  // redirects are not followed
      {413, "ingest HTTP 413 Content Too Large"},
      {503, "ingest HTTP 503 Service Unavailable"},
      {599, "ingest HTTP 599 <unknown status code>"},
  };
  CaptureServer server;
  const std::vector<Json> one = {Json{{"sourceMessageId", "x"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server.set_reply({c.status, R"({"accepted":1})"});
    auto result = post_conversation_events(server.base(), kToken, one);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.events_error);
  }
  server.set_reply({401, "{}"});
  auto contacts = post_contacts(server.base(), kToken, one);
  auto heartbeat = send_heartbeat(server.base(), kToken);
  ASSERT_FALSE(contacts.ok());
  ASSERT_FALSE(heartbeat.ok());
  EXPECT_EQ(contacts.error(), "contacts HTTP 401 Unauthorized");
  EXPECT_EQ(heartbeat.error(), "heartbeat HTTP 401 Unauthorized");
}

TEST(ApiErrors, BodyOfAFailedAnswerIsNotRead) {
  // The head arrives at once; the body would take far longer than the timeout.
  // Reading it would end in a timeout instead of the status text.
  CaptureServer server;
  server.set_reply({500, R"({"error":"boom"})", 0ms, 0ms, /*stall_body=*/true});
  Timing timing;
  timing.events_timeout = 3s;
  auto result =
      post_conversation_events(server.base(), kToken, {Json{{"sourceMessageId", "x"}}}, timing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "ingest HTTP 500 Internal Server Error");
}

TEST(ApiErrors, SuccessStatusWithoutJsonIsAParseError) {
  CaptureServer server;
  const std::pair<int, const char*> cases[] = {{204, ""}, {200, ""}, {200, "<html>"}};
  for (const auto& [status, body] : cases) {
    SCOPED_TRACE(status);
    server.set_reply({status, body});
    auto result = send_heartbeat(server.base(), kToken);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), HasSubstr("parse error"));
  }
}

TEST(ApiErrors, TokenNeverAppearsInAnErrorText) {
  // An unterminated string is quoted back by the JSON parser's message.
  CaptureServer server;
  server.set_reply({200, std::string("\"") + kToken});
  auto result = send_heartbeat(server.base(), kToken);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), HasSubstr("parse error"));
  EXPECT_THAT(result.error(), Not(HasSubstr(kToken)));
}

TEST(ApiErrors, TransportFailuresReturnTheClientDescription) {
  const std::string bases[] = {
      "http://127.0.0.1:1/functions/v1/crm-api",  // nothing listens
      "file:///etc/functions/v1/crm-api",         // not HTTP
      "http://127.0.0.1:99999/functions/v1",      // not a valid URL
  };
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    auto result = send_heartbeat(base, kToken);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
    EXPECT_THAT(result.error(), Not(HasSubstr(kToken)));
  }
}

TEST(ApiTimeouts, SlowResponseHeadTimesOut) {
  CaptureServer server;
  server.set_reply({200, "{}", 5s});
  Timing timing;
  timing.heartbeat_timeout = 300ms;
  auto result = send_heartbeat(server.base(), kToken, timing);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), HasSubstr("timed out"));
}

TEST(ApiTimeouts, BodyReadGetsItsOwnAllowance) {
  CaptureServer server;
  Timing timing;
  timing.heartbeat_timeout = 2s;
  // A body that stalls past the allowance times out...
  server.set_reply({200, R"({"backfillRequestedAt":"m"})", 0ms, 0ms, /*stall_body=*/true});
  auto stalled = send_heartbeat(server.base(), kToken, timing);
  ASSERT_FALSE(stalled.ok());
  EXPECT_THAT(stalled.error(), HasSubstr("timed out"));
  // ...while head and body each within it succeed although together they exceed it.
  server.set_reply({200, R"({"backfillRequestedAt":"m"})", 1200ms, 1200ms});
  auto slow = send_heartbeat(server.base(), kToken, timing);
  ASSERT_TRUE(slow.ok()) << slow.error();
  EXPECT_EQ(slow.value(), "m");
}

// A throw-away key and self-signed certificate for 127.0.0.1.
class SelfSignedCert {
 public:
  SelfSignedCert() {
    dir_ = test::make_temp_dir("vantrove-api-tls");
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key() + "' -out '" + cert() + "' >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
  }
  ~SelfSignedCert() { std::filesystem::remove_all(dir_); }
  bool ok() const { return ok_; }
  std::string cert() const { return dir_ + "/cert.pem"; }
  std::string key() const { return dir_ + "/key.pem"; }

 private:
  std::string dir_;
  bool ok_ = false;
};

TEST(ApiTls, SelfSignedServerIsRefused) {
  SelfSignedCert cert;
  ASSERT_TRUE(cert.ok()) << "openssl could not make a certificate";
  CaptureServer server(cert.cert(), cert.key());
  auto result = send_heartbeat(server.base("https"), kToken);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), HasSubstr("certificate"));
  EXPECT_TRUE(server.requests().empty());
}

TEST(ApiStatusText, ReasonPhrases) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(422), "422 Unprocessable Content");
  EXPECT_EQ(status_text(418), "418 <unknown status code>");  // "(Unused)" in the registry
  EXPECT_EQ(status_text(0), "0 <unknown status code>");
}

}  // namespace
}  // namespace vantrove
