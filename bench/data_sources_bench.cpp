// Local data sources: batch reading of the Messages database against the bare
// SQLite query over the same rows, attributed body extraction throughput and
// reading the Address Book. The data (100,000 messages, 10,000 contact cards)
// is generated into a temporary home once, at start.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tools/gen-data/synthetic_generator.h"
#include "app/timing.h"
#include "contacts/address_book.h"
#include "imessage/attributed_body.h"
#include "imessage/chat_db.h"

namespace vantrove {
namespace {

constexpr std::int64_t kMessages = 100000;
constexpr std::int64_t kContacts = 10000;
const std::int64_t kBatch = Timing{}.batch_limit;  // 400

struct Data {
  std::string home;
  std::string chat_db;
  std::vector<std::string> blobs;  // every attributed body in the database
  std::int64_t blob_bytes = 0;

  Data() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrove-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    home = tmpl;
    synthetic::GenerateSummary summary;
    const std::string error = synthetic::generate_home(
        {.home = home, .messages = kMessages, .contacts = kContacts, .seed = 7}, summary);
    if (!error.empty()) {
      std::fprintf(stderr, "generate: %s\n", error.c_str());
      std::abort();
    }
    chat_db = chat_db_path(Paths{home});
    std::int64_t cursor = 0;
    for (;;) {
      auto batch = read_message_batch(chat_db, cursor, 5000);
      if (!batch.ok() || batch->rows.empty()) break;
      for (auto& row : batch->rows) {
        if (row.attributed_body) {
          blob_bytes += static_cast<std::int64_t>(row.attributed_body->size());
          blobs.push_back(std::move(*row.attributed_body));
        }
      }
      cursor = batch->highest_rowid;
    }
  }
  ~Data() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

Data& data() {
  static Data d;
  return d;
}

// The production path: one connection per 400-row batch, every row decoded
// and its body text selected or extracted.
void BM_DrainWithDecoding(benchmark::State& state) {
  const std::string& path = data().chat_db;
  std::int64_t rows = 0;
  for (auto _ : state) {
    std::int64_t cursor = 0;
    for (;;) {
      auto batch = read_message_batch(path, cursor, kBatch);
      if (!batch.ok()) {
        state.SkipWithError(batch.error().c_str());
        return;
      }
      for (const MessageRow& row : batch->rows) benchmark::DoNotOptimize(message_body_text(row));
      rows += static_cast<std::int64_t>(batch->rows.size());
      if (static_cast<std::int64_t>(batch->rows.size()) < kBatch) break;
      cursor = batch->highest_rowid;
    }
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_DrainWithDecoding)->Unit(benchmark::kMillisecond);

// Baseline: the same statement over the same rows, stepped without decoding
// (only the row id is read to move the cursor). per_batch_connection=1 opens a
// connection per batch as the drain does; 0 keeps one connection.
void BM_BareQuery(benchmark::State& state) {
  const std::string& path = data().chat_db;
  const bool per_batch = state.range(0) != 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    SqliteDb shared;
    if (!per_batch) shared = std::move(open_chat_db(path).value());
    std::int64_t cursor = 0;
    for (;;) {
      SqliteDb own;
      if (per_batch) own = std::move(open_chat_db(path).value());
      sqlite3* db = per_batch ? own.get() : shared.get();
      SqliteStmt stmt = std::move(prepare_statement(db, kMessageBatchSql).value());
      sqlite3_bind_int64(stmt.get(), 1, cursor);
      sqlite3_bind_int64(stmt.get(), 2, kBatch);
      std::int64_t n = 0;
      while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        cursor = sqlite3_column_int64(stmt.get(), 0);
        ++n;
      }
      rows += n;
      if (n < kBatch) break;
    }
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_BareQuery)
    ->ArgName("per_batch_connection")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

void BM_ExtractAttributedBody(benchmark::State& state) {
  const auto& blobs = data().blobs;
  for (auto _ : state) {
    for (const std::string& blob : blobs)
      benchmark::DoNotOptimize(extract_attributed_body_text(blob));
  }
  state.SetBytesProcessed(state.iterations() * data().blob_bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blobs.size()));
}
BENCHMARK(BM_ExtractAttributedBody)->Unit(benchmark::kMillisecond);

void BM_ReadAddressBook(benchmark::State& state) {
  const Paths paths{data().home};
  std::size_t people = 0;
  for (auto _ : state) {
    auto contacts = read_address_book(paths);
    if (!contacts.ok()) {
      state.SkipWithError(contacts.error().c_str());
      return;
    }
    people = contacts->size();
  }
  state.counters["people"] = static_cast<double>(people);
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_ReadAddressBook)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrove

BENCHMARK_MAIN();
