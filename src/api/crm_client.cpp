#include "api/crm_client.h"

#include <fmt/format.h>

#include "api/http_client.h"
#include "app/identity.h"
#include "imessage/attributed_body.h"
#include "imessage/chat_db.h"

namespace vantrove {
namespace {

constexpr const char* kEventsPath = "/api/ingestion/conversation-events/batch";
constexpr const char* kContactsPath = "/api/ingestion/contacts/batch";
constexpr const char* kHeartbeatPath = "/api/agent/heartbeat";

Json handle_object(const std::string& handle) {
  // The handle goes out verbatim; the server does its own normalisation.
  const char* kind = handle.find('@') != std::string::npos ? "email" : "phone";
  return Json{{"rawHandle", handle}, {kind, handle}};
}

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Result<Json> post(const std::string& api_base, const std::string& device_token, const char* path,
                  std::string body, std::chrono::milliseconds timeout,
                  std::string_view status_prefix) {
  JsonPost request;
  request.url = trim_api_base(api_base) + path;
  request.bearer_token = device_token;
  request.body = std::move(body);
  request.timeout = timeout;
  request.status_prefix = status_prefix;
  return post_json(request);
}

}  // namespace

Json conversation_event_from_row(const MessageRow& row, const std::string& device_token) {
  const bool outbound = row.is_from_me != 0;
  Json event = Json::object();
  event["source"] = row.service && *row.service == "SMS" ? "sms" : "imessage";
  event["sourceAccountId"] = device_token;
  event["sourceMessageId"] = row.guid ? *row.guid : fmt::format("rowid:{}", row.rowid);
  event["sourceThreadId"] = row.chat_id ? Json(std::to_string(*row.chat_id)) : Json(nullptr);
  event["direction"] = outbound ? "outbound" : "inbound";
  event["occurredAt"] = or_null(apple_date_to_rfc3339(row.date));
  event["bodyText"] = or_null(message_body_text(row));
  event["raw"] = Json{{"db", Json{{"messageId", row.rowid},
                                  {"chatId", or_null(row.chat_id)},
                                  {"service", or_null(row.service)}}}};
  if (row.handle) {
    Json handle = handle_object(*row.handle);
    if (outbound) {
      event["recipients"] = Json::array({handle});
    } else {
      event["sender"] = handle;
    }
    event["participants"] = Json::array({std::move(handle)});
  }
  return event;
}

Json contact_to_json(const ContactRecord& record) {
  return Json{{"name", record.name}, {"emails", record.emails}, {"phones", record.phones}};
}

std::string trim_api_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Json events_batch_body(const std::string& device_token, const std::vector<Json>& events) {
  return Json{{"source", "imessage"}, {"deviceId", device_token}, {"events", events}};
}

Json contacts_batch_body(const std::string& device_token, const std::vector<Json>& contacts) {
  return Json{{"source", "address_book_mac"}, {"deviceId", device_token}, {"contacts", contacts}};
}

Json heartbeat_body() {
  return Json{{"agent", std::string(kAgentIdentifier)}, {"version", std::string(kAppVersion)}};
}

std::string encode_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encode_events_batch(const std::string& device_token, const std::vector<Json>& events) {
  // Keys in ascending order, exactly as the object form would write them:
  // "deviceId" < "events" < "source".
  std::string body = "{\"deviceId\":";
  body += encode_json(device_token);
  body += ",\"events\":[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i != 0) body += ',';
    body += encode_json(events[i]);
  }
  body += "],\"source\":\"imessage\"}";
  return body;
}

std::uint64_t response_count(const Json& response, const char* key) {
  if (!response.is_object()) return 0;
  const auto it = response.find(key);
  if (it == response.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v >= 0 ? static_cast<std::uint64_t>(v) : 0;
  }
  return 0;  // null, fractional, string, ...
}

std::optional<std::string> response_backfill_marker(const Json& response) {
  if (!response.is_object()) return std::nullopt;
  const auto it = response.find("backfillRequestedAt");
  if (it == response.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::uint64_t> post_conversation_events(const std::string& api_base,
                                               const std::string& device_token,
                                               const std::vector<Json>& events,
                                               const Timing& timing) {
  if (events.empty()) return std::uint64_t{0};
  auto response = post(api_base, device_token, kEventsPath,
                       encode_events_batch(device_token, events), timing.events_timeout, "ingest");
  if (!response.ok()) return make_error(response.error());
  return response_count(response.value(), "accepted");
}

Result<std::uint64_t> post_contacts(const std::string& api_base, const std::string& device_token,
                                    const std::vector<Json>& contacts, const Timing& timing) {
  if (contacts.empty()) return std::uint64_t{0};
  auto response = post(api_base, device_token, kContactsPath,
                       encode_json(contacts_batch_body(device_token, contacts)),
                       timing.contacts_timeout, "contacts");
  if (!response.ok()) return make_error(response.error());
  return response_count(response.value(), "imported");
}

Result<std::optional<std::string>> send_heartbeat(const std::string& api_base,
                                                  const std::string& device_token,
                                                  const Timing& timing) {
  auto response = post(api_base, device_token, kHeartbeatPath, encode_json(heartbeat_body()),
                       timing.heartbeat_timeout, "heartbeat");
  if (!response.ok()) return make_error(response.error());
  return response_backfill_marker(response.value());
}

}  // namespace vantrove
