/*
 * Builds Address Book database files for tests and fills them row by row. root and source only
 * pick a path under the address book root, and the constructor creates the folders and the
 * database, with or without the schema, in rollback journal mode. add_contact writes one record
 * row, then one email row and one phone row per entry, each linked to the record's Z_PK through
 * ZOWNER. add_email and add_phone share insert_value, and no call opens a transaction, so each
 * insert commits on its own.
 */
#include "support/address_book_fixture.h"

#include <filesystem>
#include <stdexcept>

#include "imessage/synthetic_schema.h"

namespace vantrove::test {
namespace {

constexpr const char* kFileName = "AddressBook-v22.abcddb";

// Runs a two-parameter insert: ?1 gets the owner or NULL, and ?2 gets the text, bound with its
// explicit length and copied by SQLite (SQLITE_TRANSIENT). A failed prepare or step throws, with
// the SQL text as the label.
void insert_value(sqlite3* db, const char* sql, std::optional<std::int64_t> owner,
                  const std::string& value) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string(sql) + ": " + sqlite_error_text(db));
  }
  SqliteStmt st(raw);
  if (owner) {
    sqlite3_bind_int64(raw, 1, *owner);
  } else {
    sqlite3_bind_null(raw, 1);
  }
  sqlite3_bind_text(raw, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(raw) != SQLITE_DONE) {
    throw std::runtime_error(std::string(sql) + ": " + sqlite_error_text(db));
  }
}

}  // namespace

AddressBookFixture AddressBookFixture::root(const Paths& paths) {
  return AddressBookFixture(
      (std::filesystem::path(paths.address_book_root()) / kFileName).string());
}

AddressBookFixture AddressBookFixture::source(const Paths& paths, const std::string& source) {
  return AddressBookFixture(
      (std::filesystem::path(paths.address_book_root()) / "Sources" / source / kFileName).string());
}

AddressBookFixture::AddressBookFixture(std::string path, bool with_schema)
    : path_(std::move(path)) {
  // A bare file name has an empty parent, so folder creation is skipped instead of being called on
  // an empty path.
  const auto parent = std::filesystem::path(path_).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::string error;
  db_ = synthetic::create_database(path_, with_schema ? synthetic::kAddressBookSchemaSql : nullptr,
                                   /*wal=*/false, error);
  if (!db_) throw std::runtime_error("create " + path_ + ": " + error);
}

std::int64_t AddressBookFixture::add_contact(const NewContact& card) {
  sqlite3_stmt* raw = nullptr;
  const char* sql =
      "INSERT INTO ZABCDRECORD (Z_ENT, Z_OPT, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION) "
      "VALUES (22, 1, ?1, ?2, ?3)";
  if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("insert record: ") + sqlite_error_text(db_.get()));
  }
  SqliteStmt st(raw);
  // Pointers to the three optional name fields let one loop bind ?1 to ?3 in order; an unset field
  // becomes NULL.
  const std::optional<std::string>* fields[] = {&card.first, &card.last, &card.organization};
  for (int i = 0; i < 3; ++i) {
    if (*fields[i]) {
      sqlite3_bind_text(raw, i + 1, (*fields[i])->c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(raw, i + 1);
    }
  }
  if (sqlite3_step(raw) != SQLITE_DONE) {
    throw std::runtime_error(std::string("insert record: ") + sqlite_error_text(db_.get()));
  }
  // Read right after the record insert, because the value rows inserted next would replace the
  // last insert rowid. A throw while adding them leaves the record and any earlier value rows in
  // place.
  const std::int64_t pk = sqlite3_last_insert_rowid(db_.get());
  for (const auto& e : card.emails) add_email(pk, e);
  for (const auto& p : card.phones) add_phone(pk, p);
  return pk;
}

void AddressBookFixture::add_email(std::optional<std::int64_t> owner, const std::string& address) {
  insert_value(db_.get(),
               "INSERT INTO ZABCDEMAILADDRESS (Z_ENT, ZOWNER, ZADDRESS) VALUES (9, ?1, ?2)", owner,
               address);
}

void AddressBookFixture::add_phone(std::optional<std::int64_t> owner, const std::string& number) {
  insert_value(db_.get(),
               "INSERT INTO ZABCDPHONENUMBER (Z_ENT, ZOWNER, ZFULLNUMBER) VALUES (15, ?1, ?2)",
               owner, number);
}

void AddressBookFixture::exec(const std::string& sql) {
  // After close() the connection is gone, so exec refuses instead of passing a null handle on;
  // exec_sql reports success as an empty string.
  if (!db_) throw std::runtime_error("address book fixture is closed");
  const std::string error = synthetic::exec_sql(db_.get(), sql);
  if (!error.empty()) throw std::runtime_error(sql + ": " + error);
}

}  // namespace vantrove::test
