#pragma once
// Real Address Book databases ("AddressBook-v22.abcddb") for tests, written
// with the real table and column names (see imessage/synthetic_schema.h).
//
//   TempHome home;
//   auto root = AddressBookFixture::root(home.paths());
//   root.add_contact({.first = "Ann", .last = "Lee", .emails = {"ann@x.com"}});
//   auto src = AddressBookFixture::source(home.paths(), "4F1C0E7A-...");
//
// Rollback journal; the fixture keeps its connection open while it lives and
// commits every call at once, so a reader sees each addition right away.
// Failures throw std::runtime_error (tests only).
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imessage/sqlite_util.h"
#include "platform/paths.h"

namespace vantrove::test {

struct NewContact {
  std::optional<std::string> first{};
  std::optional<std::string> last{};
  std::optional<std::string> organization{};
  std::vector<std::string> emails{};
  std::vector<std::string> phones{};
};

class AddressBookFixture {
 public:
  // <home>/Library/Application Support/AddressBook/AddressBook-v22.abcddb
  static AddressBookFixture root(const Paths& paths);
  // <home>/Library/Application Support/AddressBook/Sources/<source>/AddressBook-v22.abcddb
  static AddressBookFixture source(const Paths& paths, const std::string& source);
  // Any path (folders are created); with_schema false leaves the file empty.
  explicit AddressBookFixture(std::string path, bool with_schema = true);

  AddressBookFixture(AddressBookFixture&&) = default;
  AddressBookFixture& operator=(AddressBookFixture&&) = default;

  const std::string& path() const { return path_; }

  // Adds a ZABCDRECORD row and its e-mail and phone rows; returns its Z_PK.
  std::int64_t add_contact(const NewContact& card);
  // Single value rows; an absent owner stores NULL in ZOWNER.
  void add_email(std::optional<std::int64_t> owner, const std::string& address);
  void add_phone(std::optional<std::int64_t> owner, const std::string& number);

  void exec(const std::string& sql);
  sqlite3* connection() const { return db_.get(); }
  void close() { db_.reset(); }

 private:
  std::string path_;
  SqliteDb db_;
};

}  // namespace vantrove::test
