// CRM client: turning a batch of 400 Messages rows into events, encoding the
// batch body, and posting the whole batch to the local CRM server over
// loopback (the server stores every event in SQLite before it answers).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "api/crm_client.h"
#include "app/timing.h"
#include "imessage/synthetic_schema.h"
#include "mock_crm_server.h"

namespace vantrove {
namespace {

constexpr const char* kToken = "vtd_bench_4c1f0e9a7b2d4e61a3f5";
const std::int64_t kBatch = Timing{}.batch_limit;  // 400

const char* const kTexts[] = {
    "Sounds good, see you at 3!",
    "Can you send over the deck before the board call tomorrow? I want to go through the "
    "numbers on slide 12 once more.",
    "Thanks 🙏",
    "Grüße aus Berlin — the term sheet looks fine to me, signing tonight.",
    "Ok",
    "Running 10 min late, order me a flat white ☕️",
    "ありがとうございます！来週の打ち合わせを楽しみにしています。",
    "Here's the link: https://example.com/deal-room/abc123?ref=imessage",
};

// A realistic mix: a third of the rows keep their text only in the attributed
// body, some are SMS, outbound, without a chat or without a handle.
std::vector<MessageRow> make_rows(std::int64_t first_rowid) {
  std::vector<MessageRow> rows;
  rows.reserve(static_cast<std::size_t>(kBatch));
  for (std::int64_t i = 0; i < kBatch; ++i) {
    MessageRow row;
    row.rowid = first_rowid + i;
    row.guid = "6F1D2C3B-4A59-4E6F-8A7B-" + std::to_string(100000000000 + row.rowid);
    const char* text = kTexts[i % std::size(kTexts)];
    if (i % 3 == 0) {
      row.attributed_body = synthetic::attributed_body_for(text);
    } else {
      row.text = text;
    }
    row.date = 700000000LL * 1000000000LL + i * 60LL * 1000000000LL;
    row.is_from_me = i % 2;
    row.service = i % 5 == 0 ? "SMS" : "iMessage";
    if (i % 17 != 0)
      row.handle = i % 4 == 0 ? "founder@example.com" : "+15550100" + std::to_string(i % 50);
    if (i % 11 != 0) row.chat_id = 40 + i % 9;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Json> make_events(const std::vector<MessageRow>& rows) {
  std::vector<Json> events;
  events.reserve(rows.size());
  for (const MessageRow& row : rows) events.push_back(conversation_event_from_row(row, kToken));
  return events;
}

void BM_BuildEvents400(benchmark::State& state) {
  const auto rows = make_rows(1);
  for (auto _ : state) benchmark::DoNotOptimize(make_events(rows));
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BuildEvents400)->Unit(benchmark::kMicrosecond);

void BM_EncodeBatch400(benchmark::State& state) {
  const auto events = make_events(make_rows(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body = encode_events_batch(kToken, events);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeBatch400)->Unit(benchmark::kMicrosecond);

// The encoding alone, of a body built once.
void BM_DumpBatch400(benchmark::State& state) {
  const Json body = events_batch_body(kToken, make_events(make_rows(1)));
  for (auto _ : state) benchmark::DoNotOptimize(encode_json(body));
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DumpBatch400)->Unit(benchmark::kMicrosecond);

// Every iteration posts events the server has not seen: each is a new row.
void BM_PostBatch400New(benchmark::State& state) {
  mockcrm::MockCrm server({.db_path = ":memory:", .token = kToken, .port = 0});
  if (!server.start()) {
    state.SkipWithError("mock-crm did not start");
    return;
  }
  std::int64_t next = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const auto events = make_events(make_rows(next));
    next += kBatch;
    state.ResumeTiming();
    auto accepted = post_conversation_events(server.api_base(), kToken, events);
    if (!accepted.ok() || accepted.value() != static_cast<std::uint64_t>(kBatch)) {
      state.SkipWithError("post failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostBatch400New)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same batch again and again: the server only counts repeats.
void BM_PostBatch400Repeat(benchmark::State& state) {
  mockcrm::MockCrm server({.db_path = ":memory:", .token = kToken, .port = 0});
  if (!server.start()) {
    state.SkipWithError("mock-crm did not start");
    return;
  }
  const auto events = make_events(make_rows(1));
  for (auto _ : state) {
    auto accepted = post_conversation_events(server.api_base(), kToken, events);
    if (!accepted.ok()) {
      state.SkipWithError("post failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostBatch400Repeat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantrove

BENCHMARK_MAIN();
