/*
 * Everything here is reached through generate_home, which fixes the time once and then runs
 * generate_chat_db and generate_address_book in turn, both filling one GenerateSummary. Each
 * generator first deletes the old file and its sidecars with replace_file, then creates the schema
 * and opens a transaction. Rows go in through Insert objects, each a prepared statement that is
 * bound, run and reset once per row. A seeded Rng makes every random choice, and the address book
 * uses a variant of the same seed. The first failing step returns its error text, and that text
 * goes back up with a prefix naming the database.
 */
#pragma once
// Large, realistic synthetic Messages and Address Book databases under a home
// directory, for benchmarks, the local demo and manual runs. Header-only so the
// benchmarks can build the same data without linking the tool.
//
// chat.db: phone and e-mail handles (iMessage and SMS), one-to-one and group
// chats; messages in one chat, in none and a few in two; text-only rows,
// attributed-body-only rows (short and >= 128-byte texts), rows with both and
// rows with neither; the oldest rows carry second-based dates, the rest
// nanosecond dates up to "now". Row ids ascend with time.
//
// Address Book: a root file and three Sources/<uuid>/ files; about 5% of the
// cards repeat an earlier person in another file (case changed, e-mails
// reordered), so merging has work to do.
//
// Everything is written in one transaction per file, deterministically for a
// given seed and `now`.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "contacts/address_book.h"
#include "imessage/chat_db.h"
#include "imessage/synthetic_schema.h"
#include "platform/paths.h"

namespace vantrove::synthetic {

// messages and contacts are the row and card counts; the same seed feeds both generators.
struct GenerateOptions {
  std::string home;
  std::int64_t messages = 100000;
  std::int64_t contacts = 10000;
  std::uint64_t seed = 1;
  std::int64_t now_unix = 0;  // 0: the current time
};

// Filled in while the generators run; after an error return, some counters may hold partial
// values.
struct GenerateSummary {
  std::string chat_db_path;
  std::int64_t messages = 0;
  // One per chat_message_join row: a message in two chats adds two, and a message in no chat adds
  // none.
  std::int64_t join_rows = 0;
  std::int64_t handles = 0;
  std::int64_t chats = 0;
  // text_only, attributed_only and second_dates count only their own kind; rows with both bodies
  // or neither are counted only in messages.
  std::int64_t text_only = 0;
  std::int64_t attributed_only = 0;
  std::int64_t second_dates = 0;
  std::vector<std::string> address_book_files;
  std::int64_t contact_cards = 0;
  // Counts cards that copy an earlier card; contact_cards includes them.
  std::int64_t duplicate_cards = 0;
};

namespace detail {

// Pool that message_text draws from and joins into message bodies.
inline constexpr const char* kPhrases[] = {
    "Sounds good",
    "On my way",
    "Can we move the call to 3pm?",
    "Thanks for the intro!",
    "Let me check with the team and get back to you",
    "Running 5 min late",
    "Caf\xC3\xA9 at 9? \xE2\x98\x95",
    "Great news \xF0\x9F\x8E\x89\xF0\x9F\x8E\x89",
    "Did you see the term sheet?",
    "\xE5\xA5\xBD\xE7\x9A\x84\xEF\xBC\x8C\xE6\x98\x8E\xE5\xA4\xA9\xE8\xA7\x81",
    "Na klar, bis sp\xC3\xA4ter",
    "ok",
    "Sending the deck now",
    "Who else should be on the thread?",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82!",
    "Here's the link: https://example.com/notes/42",
};

// Name pools for Rng::pick; kLastNames also supplies the local part of e-mail handles.
inline constexpr const char* kFirstNames[] = {
    "Ann",   "Lee",  "Maria", "Jos\xC3\xA9", "Chen",          "Priya", "Olu",  "Sven",
    "Amira", "Noah", "Emma",  "Liam",        "Sofia",         "Yuki",  "Omar", "Ines",
    "Kofi",  "Mila", "Ravi",  "Zo\xC3\xAB",  "\xC3\x89lodie", "Bo",    "Dana", "Felix",
    "Grace", "Hugo", "Ivy",   "Jonas",       "Kai",           "Lena"};
// The third entry is split into two adjacent literals because a hex escape would otherwise absorb
// the letter that follows; the compiler joins them into one string.
inline constexpr const char* kLastNames[] = {"Lee",
                                             "Smith",
                                             "Garc\xC3\xAD"
                                             "a",
                                             "Wang",
                                             "Patel",
                                             "Okafor",
                                             "Berg",
                                             "Haddad",
                                             "Brown",
                                             "Jones",
                                             "Rossi",
                                             "Tanaka",
                                             "Ali",
                                             "M\xC3\xBCller",
                                             "Mensah",
                                             "Novak",
                                             "Kumar",
                                             "Dubois",
                                             "Kim",
                                             "Silva",
                                             "Cohen",
                                             "Nakamura",
                                             "Fischer",
                                             "Moreau",
                                             "Ivanova",
                                             "O'Neil",
                                             "Park"};
inline constexpr const char* kOrganizations[] = {
    "Acme Inc",    "Northwind Ventures", "Blue Harbor Capital", "Lumen Labs",
    "Tern Health", "Orchard & Co",       "Quarry Partners",     "Helix Bio"};

// Array length as a compile-time constant.
template <class T, std::size_t N>
constexpr std::size_t count_of(const T (&)[N]) {
  return N;
}

// Each call builds a fresh distribution over one mt19937_64, so the output depends only on the
// seed and the order of calls. Adding, removing or reordering any draw changes all the data
// generated after it.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : gen_(seed) {}
  // Both bounds can be returned: between(0, 9) yields 0 through 9.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {  // inclusive
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(gen_);
  }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(gen_) < p; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    // Index drawn from 0 to N-1, so every entry is equally likely.
    return items[static_cast<std::size_t>(between(0, static_cast<std::int64_t>(N) - 1))];
  }
  // 32 uppercase hex digits, with a dash before digits 8, 12, 16 and 20, giving 8-4-4-4-12 groups
  // and 36 characters.
  std::string uuid() {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
      s += kHex[between(0, 15)];
    }
    return s;
  }
  // Returned as a string, so leading zeros are kept.
  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + between(0, 9));
    return s;
  }

 private:
  std::mt19937_64 gen_;
};

// Prepared statement with positional binding helpers; errors end generation.
class Insert {
 public:
  // error is written only when prepare fails, so several Inserts can share one error string and be
  // checked once after they are all built.
  Insert(sqlite3* db, const char* sql, std::string& error) : db_(db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) error = sqlite_error_text(db);
    stmt_.reset(raw);
  }
  Insert& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as rng.uuid() can be
    // destroyed before run.
    sqlite3_bind_text(stmt_.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insert& blob(int i, const std::string& v) {
    sqlite3_bind_blob(stmt_.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insert& integer(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_.get(), i, v);
    return *this;
  }
  Insert& null(int i) {
    sqlite3_bind_null(stmt_.get(), i);
    return *this;
  }
  // Runs and resets; returns the new ROWID or -1 (error set).
  std::int64_t run(std::string& error) {
    // Reset and clear_bindings happen even on failure. Because bindings are cleared, each row must
    // bind every parameter it needs; any it skips are NULL.
    const int rc = sqlite3_step(stmt_.get());
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    if (rc != SQLITE_DONE) {
      error = sqlite_error_text(db_);
      return -1;
    }
    return sqlite3_last_insert_rowid(db_);
  }

 private:
  sqlite3* db_;
  SqliteStmt stmt_;
};

// A long text keeps appending ". " and another phrase until it reaches at least 160 bytes. A short
// one has a 30% chance of getting a second phrase.
inline std::string message_text(Rng& rng, bool long_text) {
  std::string text = rng.pick(kPhrases);
  if (long_text) {
    while (text.size() < 160) {
      text += ". ";
      text += rng.pick(kPhrases);
    }
  } else if (rng.chance(0.3)) {
    text += " ";
    text += rng.pick(kPhrases);
  }
  return text;
}

// Creates the parent directories, then removes the database and its -wal, -shm and -journal
// sidecars so nothing left over applies to the new file. Removing a path that does not exist is
// not an error for std::filesystem::remove.
inline bool replace_file(const std::string& path, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path + suffix, ec);
  }
  if (ec) error = ec.message();
  return !ec;
}

}  // namespace detail

// Writes a Messages database with `count` messages at path (replacing it).
// Returns an error text, empty on success.
inline std::string generate_chat_db(const std::string& path, std::int64_t count, std::uint64_t seed,
                                    std::int64_t now_unix, GenerateSummary& summary) {
  using detail::Insert;
  std::string error;
  if (!detail::replace_file(path, error)) return error;
  // Written in rollback-journal mode (one pass over the file) and switched to
  // WAL, the Messages application's mode, once the data is in.
  SqliteDb db = create_database(path, kChatDbSchemaSql, /*wal=*/false, error);
  if (!db) return error;
  sqlite3* conn = db.get();
  detail::Rng rng(seed);
  // Every row goes into one transaction; any error returns before COMMIT is reached.
  if (!(error = exec_sql(conn, "BEGIN")).empty()) return error;

  // ?1 is bound once and fills both id and uncanonicalized_id.
  Insert handle_ins(conn,
                    "INSERT INTO handle (id, country, service, uncanonicalized_id) "
                    "VALUES (?1, 'us', ?2, ?1)",
                    error);
  Insert chat_ins(conn,
                  "INSERT INTO chat (guid, style, state, chat_identifier, service_name, "
                  "display_name) VALUES (?1, ?2, 3, ?3, ?4, ?5)",
                  error);
  // ?6 fills both date_read and date_delivered, and ?7 sets is_from_me, is_sent and, as 1 - ?7,
  // is_read.
  Insert msg_ins(conn,
                 "INSERT INTO message (guid, text, attributedBody, handle_id, date, date_read, "
                 "date_delivered, is_from_me, is_delivered, is_finished, is_read, is_sent, "
                 "service, account, cache_has_attachments) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, "
                 "?7, 1, 1, 1 - ?7, ?7, ?8, ?9, ?10)",
                 error);
  Insert join_ins(conn,
                  "INSERT INTO chat_message_join (chat_id, message_id, message_date) "
                  "VALUES (?1, ?2, ?3)",
                  error);
  // One check covers all four prepares.
  if (!error.empty()) return error;

  // Handles: phones (some SMS-only) and e-mail addresses.
  struct Handle {
    std::int64_t rowid;
    std::string id;
    std::string service;
    // Row id of this handle's one-to-one chat, created together with the handle, so messages can
    // be joined to it.
    std::int64_t direct_chat;
  };
  std::vector<Handle> handles;
  // One handle per 250 messages, kept between 8 and 2000: 100000 messages give 400 handles, and
  // 1000 give the floor of 8.
  const std::int64_t handle_count = std::clamp<std::int64_t>(count / 250, 8, 2000);
  for (std::int64_t i = 0; i < handle_count; ++i) {
    Handle h;
    // 70% phone numbers, a quarter of them on SMS; the rest are e-mail addresses on iMessage.
    if (rng.chance(0.7)) {
      h.id = "+1" + std::to_string(rng.between(201, 989)) + "555" + rng.digits(4);
      h.service = rng.chance(0.25) ? "SMS" : "iMessage";
    } else {
      std::string first = rng.pick(detail::kLastNames);
      for (auto& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The loop index keeps addresses distinct when last names repeat.
      h.id = first + std::to_string(i) + "@example.com";
      h.service = "iMessage";
    }
    h.rowid = handle_ins.text(1, h.id).text(2, h.service).run(error);
    if (h.rowid < 0) return error;
    const std::string guid = h.service + ";-;" + h.id;
    h.direct_chat =
        chat_ins.text(1, guid).integer(2, 45).text(3, h.id).text(4, h.service).null(5).run(error);
    if (h.direct_chat < 0) return error;
    handles.push_back(h);
  }
  std::vector<std::int64_t> groups;
  // One group chat per ten handles plus one, so at least one always exists for the draws below:
  // 400 handles give 41 groups and 441 chats.
  for (std::int64_t i = 0; i < handle_count / 10 + 1; ++i) {
    const std::string ident = "chat" + rng.digits(15);
    const std::int64_t id = chat_ins.text(1, "iMessage;+;" + ident)
                                .integer(2, 43)
                                .text(3, ident)
                                .text(4, "iMessage")
                                .text(5, "Group " + std::to_string(i + 1))
                                .run(error);
    if (id < 0) return error;
    groups.push_back(id);
  }
  summary.handles = handle_count;
  summary.chats = handle_count + static_cast<std::int64_t>(groups.size());

  // Dates: the oldest 15% in whole seconds (2012-2016), the rest nanoseconds
  // over the last three years, ascending with the row id.
  const std::int64_t old_count = count * 15 / 100;
  const std::int64_t old_from = 350'000'000, old_to = 490'000'000;
  // Three 365-day years before now, shifted to the chat.db epoch and scaled to nanoseconds.
  const std::int64_t new_from =
      (now_unix - 3 * 31'536'000 - kAppleEpochUnixSeconds) * 1'000'000'000;
  const std::int64_t new_to = (now_unix - kAppleEpochUnixSeconds) * 1'000'000'000;

  for (std::int64_t i = 0; i < count; ++i) {
    std::int64_t date;
    if (i < old_count) {
      // max keeps the divisor at least 1.
      date = old_from + (old_to - old_from) * i / std::max<std::int64_t>(old_count, 1);
      ++summary.second_dates;
    } else {
      const std::int64_t k = i - old_count, n = count - old_count;
      // The product is taken in double because (new_to - new_from) is about 9.46e16 ns, and
      // multiplying it by k as an integer would overflow int64 once k passes about 97.
      date = new_from + static_cast<std::int64_t>(static_cast<double>(new_to - new_from) *
                                                  static_cast<double>(k) / static_cast<double>(n));
      // Jitter of under one second. With 85000 newer rows, the base dates are about 1113 s apart,
      // so the order by row id holds.
      date += rng.between(0, 999'999'999);
    }
    // Popular contacts get most of the traffic.
    const double u = static_cast<double>(rng.between(0, 1'000'000)) / 1'000'000.0;
    const Handle& h =
        handles[static_cast<std::size_t>(u * u * static_cast<double>(handles.size() - 1))];
    const bool from_me = rng.chance(0.45);
    std::vector<std::int64_t> chats;
    std::int64_t handle_id = h.rowid;
    // 85% direct chat, 8% a random group, 5% no chat and 2% both the direct chat and a group.
    const double where = static_cast<double>(rng.between(0, 99));
    if (where < 85) {
      chats.push_back(h.direct_chat);
    } else if (where < 93) {
      chats.push_back(groups[static_cast<std::size_t>(
          rng.between(0, static_cast<std::int64_t>(groups.size()) - 1))]);
      // A group message sent by me carries handle 0; received group messages keep the sender's
      // handle.
      if (from_me) handle_id = 0;
    } else if (where < 98) {
      // Messages in no chat keep their handle half of the time and get 0 otherwise.
      if (rng.chance(0.5)) handle_id = 0;  // in no chat
    } else {
      chats.push_back(h.direct_chat);  // in two chats
      chats.push_back(groups[static_cast<std::size_t>(
          rng.between(0, static_cast<std::int64_t>(groups.size()) - 1))]);
    }

    const bool long_text = rng.chance(0.08);
    const std::string text = detail::message_text(rng, long_text);
    // Cases 0-44 text only, 45-84 attributed body only, 85-94 both and 95-99 neither; the body
    // encodes the same text.
    const std::int64_t kind = rng.between(0, 99);  // 45 text, 40 blob, 10 both, 5 neither
    if (kind < 45) {
      msg_ins.text(2, text).null(3);
      ++summary.text_only;
    } else if (kind < 85) {
      msg_ins.null(2).blob(3, attributed_body_for(text));
      ++summary.attributed_only;
    } else if (kind < 95) {
      msg_ins.text(2, text).blob(3, attributed_body_for(text));
    } else {
      msg_ins.null(2).null(3);
    }
    const std::string account = from_me ? "E:me@icloud.com" : "";
    // Received messages are read and delivered one second after they are sent; sent ones get 0.
    // cache_has_attachments is 1 only on rows with neither text nor body.
    const std::int64_t rowid = msg_ins.text(1, rng.uuid())
                                   .integer(4, handle_id)
                                   .integer(5, date)
                                   .integer(6, from_me ? 0 : date + 1'000'000'000)
                                   .integer(7, from_me ? 1 : 0)
                                   .text(8, h.service)
                                   .text(9, account)
                                   .integer(10, kind >= 95 ? 1 : 0)
                                   .run(error);
    if (rowid < 0) return error;
    for (std::int64_t chat : chats) {
      // message_date copies the message's own date.
      if (join_ins.integer(1, chat).integer(2, rowid).integer(3, date).run(error) < 0) return error;
      ++summary.join_rows;
    }
  }
  summary.messages = count;
  summary.chat_db_path = path;
  if (!(error = exec_sql(conn, "COMMIT")).empty()) return error;
  return exec_sql(conn, "PRAGMA journal_mode=WAL");
}

// Writes Address Book files under root (root file plus three sources), with
// `count` cards in all. Returns an error text, empty on success.
inline std::string generate_address_book(const std::string& root, std::int64_t count,
                                         std::uint64_t seed, GenerateSummary& summary) {
  using detail::Insert;
  // XOR with a fixed constant gives the address book a different random stream from chat.db for
  // the same seed.
  detail::Rng rng(seed ^ 0x9E3779B97F4A7C15ULL);
  const std::string file_name = kAddressBookFileName;
  std::vector<std::string> paths = {root + "/" + file_name};
  // The source directory names are the first draws, so they also depend on the seed.
  for (int i = 0; i < 3; ++i) paths.push_back(root + "/Sources/" + rng.uuid() + "/" + file_name);

  struct File {
    SqliteDb db;
    // Held through unique_ptr so each Insert stays at one address while its File is moved into the
    // vector.
    std::unique_ptr<Insert> record, email, phone;
  };
  std::vector<File> files;
  std::string error;
  for (const auto& p : paths) {
    if (!detail::replace_file(p, error)) return error;
    File f;
    f.db = create_database(p, kAddressBookSchemaSql, /*wal=*/false, error);
    if (!f.db) return error;
    // Each file has its own transaction, open until the final loop commits it.
    if (!(error = exec_sql(f.db.get(), "BEGIN")).empty()) return error;
    f.record = std::make_unique<Insert>(
        f.db.get(),
        "INSERT INTO ZABCDRECORD (Z_ENT, Z_OPT, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION, ZUNIQUEID) "
        "VALUES (22, 1, ?1, ?2, ?3, ?4)",
        error);
    f.email = std::make_unique<Insert>(
        f.db.get(),
        "INSERT INTO ZABCDEMAILADDRESS (Z_ENT, ZOWNER, ZADDRESS, ZORDERINGINDEX, ZLABEL) "
        "VALUES (9, ?1, ?2, ?3, '_$!<Work>!$_')",
        error);
    f.phone = std::make_unique<Insert>(
        f.db.get(),
        "INSERT INTO ZABCDPHONENUMBER (Z_ENT, ZOWNER, ZFULLNUMBER, ZORDERINGINDEX, "
        "ZLABEL) VALUES (15, ?1, ?2, ?3, '_$!<Mobile>!$_')",
        error);
    if (!error.empty()) return error;
    files.push_back(std::move(f));
  }

  struct Card {
    std::string first, last, org;
    std::vector<std::string> emails, phones;
  };
  std::vector<Card> written;
  written.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    // 40% root, 20% per source.
    const std::int64_t slot = rng.between(0, 4);
    std::size_t file_index = slot <= 1 ? 0 : static_cast<std::size_t>(slot - 1);
    Card card;
    // After the first card, 5% of cards copy a random earlier one. The first name is uppercased
    // byte by byte, the e-mail order is reversed and the card moves one file on, so slot 4's
    // repeat lands in the root file.
    if (!written.empty() && rng.chance(0.05)) {
      card = written[static_cast<std::size_t>(
          rng.between(0, static_cast<std::int64_t>(written.size()) - 1))];
      for (auto& c : card.first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::reverse(card.emails.begin(), card.emails.end());
      file_index = (file_index + 1) % files.size();
      ++summary.duplicate_cards;
    } else {
      // 0-4 organization only; 5 no name and a single phone with a trailing space; 6-11 first name
      // only; 12 and up first and last name; 90 and up also an organization; 99 also pads the
      // first name with spaces.
      const std::int64_t shape = rng.between(0, 99);
      if (shape < 5) {
        card.org = rng.pick(detail::kOrganizations);
      } else if (shape >= 6) {
        card.first = rng.pick(detail::kFirstNames);
        if (shape >= 12) card.last = rng.pick(detail::kLastNames);
        if (shape >= 90) card.org = rng.pick(detail::kOrganizations);
        if (shape == 99) card.first = "  " + card.first + " ";
      }
      // Cards with shape below 6 get no e-mail; the others get 0 to 2, and the card index makes
      // each address unique.
      const std::int64_t n_emails = shape < 6 ? 0 : rng.between(0, 2);
      for (std::int64_t e = 0; e < n_emails; ++e) {
        card.emails.push_back("person" + std::to_string(i) + "." + std::to_string(e) +
                              (e == 0 ? "@example.com" : "@mail.example.org"));
      }
      const std::int64_t n_phones = shape == 5 ? 1 : rng.between(0, 3);
      for (std::int64_t p = 0; p < n_phones; ++p) {
        card.phones.push_back("+1 (" + std::to_string(rng.between(201, 989)) + ") 555-" +
                              rng.digits(4));
      }
      if (shape == 5) card.phones.back() += " ";
    }
    File& f = files[file_index];
    // Empty fields are stored as NULL, not as empty text.
    auto opt = [](Insert& ins, int idx, const std::string& v) -> Insert& {
      return v.empty() ? ins.null(idx) : ins.text(idx, v);
    };
    opt(*f.record, 1, card.first);
    opt(*f.record, 2, card.last);
    opt(*f.record, 3, card.org);
    // Each row gets a fresh unique id, including repeated cards.
    const std::int64_t pk = f.record->text(4, rng.uuid() + ":ABPerson").run(error);
    if (pk < 0) return error;
    // ZORDERINGINDEX is the position in the list, so a repeated card stores its reversed e-mails
    // with swapped indexes.
    for (std::size_t e = 0; e < card.emails.size(); ++e) {
      if (f.email->integer(1, pk)
              .text(2, card.emails[e])
              .integer(3, static_cast<std::int64_t>(e))
              .run(error) < 0) {
        return error;
      }
    }
    for (std::size_t p = 0; p < card.phones.size(); ++p) {
      if (f.phone->integer(1, pk)
              .text(2, card.phones[p])
              .integer(3, static_cast<std::int64_t>(p))
              .run(error) < 0) {
        return error;
      }
    }
    // Kept so that later cards can repeat it.
    written.push_back(std::move(card));
  }
  for (auto& f : files) {
    // The statements are released before COMMIT and the WAL switch, so none of this connection's
    // statements stay prepared while the mode changes.
    f.record.reset();
    f.email.reset();
    f.phone.reset();
    if (!(error = exec_sql(f.db.get(), "COMMIT")).empty()) return error;
    if (!(error = exec_sql(f.db.get(), "PRAGMA journal_mode=WAL")).empty()) return error;
  }
  summary.contact_cards = count;
  summary.address_book_files = paths;
  return {};
}

// Both databases under options.home, at the paths the program reads.
inline std::string generate_home(const GenerateOptions& options, GenerateSummary& summary) {
  std::int64_t now = options.now_unix;
  // 0 means the current system time in Unix seconds; both generators use this single value.
  if (now == 0) {
    now = std::chrono::duration_cast<std::chrono::seconds>(
              std::chrono::system_clock::now().time_since_epoch())
              .count();
  }
  const Paths paths{options.home};
  std::string error =
      generate_chat_db(paths.chat_db(), options.messages, options.seed, now, summary);
  // If chat.db fails, the address book is not written.
  if (!error.empty()) return "chat.db: " + error;
  error = generate_address_book(paths.address_book_root(), options.contacts, options.seed, summary);
  if (!error.empty()) return "address book: " + error;
  return {};
}

}  // namespace vantrove::synthetic
