// The local CRM server, driven through the real client: end-to-end tests of
// other modules rely on its auth check, its counting and its fault injection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "api/crm_client.h"
#include "mock_crm_server.h"

namespace vantrove {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The only token the server accepts. events() also passes it to conversation_event_from_row, so
// the bodies built there carry the same token.
constexpr const char* kToken = "vtd_mock_test_token";

class ApiMockCrmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.start(&error)) << error;
  }

  // Builds one conversation event per id, with fixed text and handle. rowid counts from 1 by
  // position within the call, so events({"b", "c"}) yields rowids 1 and 2, and only the guid tells
  // events from different calls apart.
  static std::vector<Json> events(std::initializer_list<const char*> ids) {
    std::vector<Json> out;
    for (const char* id : ids) {
      MessageRow row;
      row.rowid = static_cast<std::int64_t>(out.size()) + 1;
      row.guid = id;
      row.text = "hello";
      row.handle = "+15550100";
      out.push_back(conversation_event_from_row(row, kToken));
    }
    return out;
  }

  // Port 0 gives each fixture its own free port, read back through port() and api_base(). gtest
  // builds a fresh fixture per test, so every test starts with zeroed counters.
  mockcrm::MockCrm server_{{.db_path = ":memory:", .token = kToken, .port = 0}};
};

TEST_F(ApiMockCrmTest, RefusesAnyOtherToken) {
  // Both calls carry a wrong token. The stats below show two rejections and no counted events or
  // heartbeats.
  auto heartbeat = send_heartbeat(server_.api_base(), "vtd_wrong");
  auto posted = post_conversation_events(server_.api_base(), "vtd_wrong", events({"a"}));
  ASSERT_FALSE(heartbeat.ok());
  ASSERT_FALSE(posted.ok());
  EXPECT_EQ(heartbeat.error(), "heartbeat HTTP 401 Unauthorized");
  EXPECT_EQ(posted.error(), "ingest HTTP 401 Unauthorized");
  const auto stats = server_.stats();
  EXPECT_EQ(stats["rejected"]["unauthorized"], 2);
  EXPECT_EQ(stats["events"]["received"], 0);
  EXPECT_EQ(stats["heartbeats"]["count"], 0);
}

TEST_F(ApiMockCrmTest, CountsNewEventsAndRepeats) {
  auto first = post_conversation_events(server_.api_base(), kToken, events({"a", "b"}));
  auto second = post_conversation_events(server_.api_base(), kToken, events({"b", "c"}));
  // "b" is sent in both batches. The second post reports only "c" as new, so received is 2 + 2 =
  // 4, unique is 3 and repeats is 1, and the last ids are those of the second batch.
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), 2u);
  EXPECT_EQ(second.value(), 1u);

  const auto stats = server_.stats();
  EXPECT_EQ(stats["events"]["received"], 4);
  EXPECT_EQ(stats["events"]["unique"], 3);
  EXPECT_EQ(stats["events"]["repeats"], 1);
  EXPECT_EQ(stats["events"]["lastSourceMessageIds"], Json({"b", "c"}));
  const auto stored = server_.events();
  ASSERT_EQ(stored.size(), 3u);
  // Comparing with a freshly built event shows that the stored body equals what was posted.
  EXPECT_EQ(stored[0], events({"a"})[0]);  // kept as sent

  ContactRecord ann{"Ann", {"ann@example.com"}, {}};
  auto imported =
      post_contacts(server_.api_base(), kToken, {contact_to_json(ann), contact_to_json(ann)});
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(imported.value(), 1u);
}

TEST_F(ApiMockCrmTest, HeartbeatCarriesTheOperatorMarker) {
  auto none = send_heartbeat(server_.api_base(), kToken);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), std::nullopt);

  // The operator endpoint, as the demo page uses it.
  httplib::Client admin("127.0.0.1", server_.port());
  auto res =
      admin.Post("/__admin/backfill", R"({"marker":"2026-03-01T00:00:00Z"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Appending "//" checks that a base URL with trailing slashes still reaches the heartbeat
  // endpoint, as the success below requires.
  auto marked = send_heartbeat(server_.api_base() + "//", kToken);
  ASSERT_TRUE(marked.ok());
  EXPECT_EQ(marked.value(), "2026-03-01T00:00:00Z");
  // lastAgent holds the agent name that the client sent with the last heartbeat.
  EXPECT_EQ(server_.stats()["heartbeats"]["lastAgent"], "mac-agent");
}

TEST_F(ApiMockCrmTest, InjectedFaultsHitTheNextMatchingRequests) {
  httplib::Client admin("127.0.0.1", server_.port());
  // Queues two 503 responses that apply only to the events endpoint.
  ASSERT_TRUE(admin.Post("/__admin/faults", R"({"count":2,"status":503,"endpoint":"events"})",
                         "application/json"));
  // A heartbeat does not use up an events fault.
  EXPECT_TRUE(send_heartbeat(server_.api_base(), kToken).ok());
  for (int i = 0; i < 2; ++i) {
    auto failed = post_conversation_events(server_.api_base(), kToken, events({"a"}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "ingest HTTP 503 Service Unavailable");
  }
  auto recovered = post_conversation_events(server_.api_base(), kToken, events({"a"}));
  ASSERT_TRUE(recovered.ok()) << recovered.error();
  EXPECT_EQ(recovered.value(), 1u);

  // Three heartbeat faults are queued and used by the next three heartbeats in order: a dropped
  // connection, an unparseable body, then a 1500 ms delay.
  server_.inject_fault({.endpoint = mockcrm::Endpoint::heartbeat, .drop = true});
  server_.inject_fault({.endpoint = mockcrm::Endpoint::heartbeat, .bad_json = true});
  server_.inject_fault({.endpoint = mockcrm::Endpoint::heartbeat, .delay_ms = 1500});
  auto dropped = send_heartbeat(server_.api_base(), kToken);
  auto garbled = send_heartbeat(server_.api_base(), kToken);
  Timing short_timing;
  short_timing.heartbeat_timeout = 300ms;
  // The 300 ms heartbeat timeout is shorter than the injected 1500 ms delay, so this call must
  // time out.
  auto late = send_heartbeat(server_.api_base(), kToken, short_timing);
  ASSERT_FALSE(dropped.ok());
  ASSERT_FALSE(garbled.ok());
  ASSERT_FALSE(late.ok());
  EXPECT_THAT(garbled.error(), HasSubstr("parse error"));
  EXPECT_THAT(late.error(), HasSubstr("timed out"));
  // The two 503 events faults plus the three heartbeat faults make five.
  EXPECT_EQ(server_.stats()["faults"]["applied"], 5);
}

}  // namespace
}  // namespace vantrove
