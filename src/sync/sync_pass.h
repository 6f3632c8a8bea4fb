#pragma once
// One sync pass: heartbeat, contacts when due, then the drain of new messages
// from chat.db to the server in batches, moving the cursor after every batch
// the server accepted.
#include <cstdint>
#include <string>

#include "app/app.h"
#include "app/result.h"
#include "imessage/message_row.h"

namespace vantrove {

// Blocking; never fails towards its caller: every problem ends in a log line.
void run_once(const AppHandle& app);

// One drain batch, cut so that it never splits the rows of one message.
// A message linked to several chats comes back as several rows with one row
// id; if the batch limit fell inside such a group and the rest of the group
// were left unread, the next batch (which reads after that row id) would
// never see it. So the query reads one row past the limit:
//  - that extra row belongs to another message: the first `limit` rows are
//    the batch, exactly as a plain LIMIT query would give;
//  - it continues the last message: the batch ends before that message,
//    which then starts the next batch;
//  - the whole batch is that one message: the query is repeated with a
//    larger limit until the message's rows are all read.
struct DrainBatch {
  std::vector<MessageRow> rows;
  std::int64_t highest_rowid = 0;  // highest row id whose rows are all in `rows`
  bool more_may_follow = false;    // a full batch: read again after posting it
};

Result<DrainBatch> read_drain_batch(const std::string& db_path, std::int64_t cursor,
                                    std::int64_t limit);

}  // namespace vantrove
