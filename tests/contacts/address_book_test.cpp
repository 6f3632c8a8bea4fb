/*
 * Checks how the contact reader turns Contacts databases into merged records. read_address_book
 * reads the root database and every Sources subfolder, builds a name for each person from first,
 * last or organization, trims e-mails and phones, and drops people with nothing at all. Records
 * from all files are merged on contact_merge_key, and the first one seen wins. Files that fail are
 * logged as warnings and skipped; errors are returned only when no file exists or none opens.
 * read_owner_values is also tested on its own for rows it cannot decode and for a table name it
 * refuses.
 */
#include "contacts/address_book.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/address_book_fixture.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace vantrove {
namespace {

using test::AddressBookFixture;
using test::LogCapture;
using test::TempHome;
using Strings = std::vector<std::string>;

// Returned when no database file is found at all.
const char* const kNoDatabase =
    "no AddressBook database found (is Contacts set up + Full Disk Access granted?)";
// Returned when files exist but every one fails to open.
const char* const kNoneOpened = "could not open any AddressBook database (grant Full Disk Access?)";

// Seven people are added and six come back; only the one with no name, organization, e-mail or
// phone is dropped.
TEST(ContactsAddressBook, BuildsNamesAndKeepsOnlyPeopleWithSomething) {
  TempHome home;
  auto book = AddressBookFixture::root(home.paths());
  book.add_contact(
      {.first = " Ann ", .emails = {" ann@x.com ", "ANN@y.com"}, .phones = {"+1 555"}});
  // With no first or last name the trimmed organization becomes the name, but Bo's first name
  // takes precedence over the organization.
  book.add_contact({.organization = "  Acme Inc ", .phones = {"+1 800"}});
  book.add_contact({.first = "Bo", .organization = "Acme Inc", .emails = {"bo@acme.com"}});
  book.add_contact({.first = "Cy", .last = "  ", .organization = "Org"});
  book.add_contact({.phones = {"  +44 20 7946 0000 "}});  // nameless, one phone
  book.add_contact({});                                   // nothing at all: dropped
  // Dee's whitespace-only e-mail is dropped after trimming, while the later row for the same owner
  // is still attached.
  const auto blank = book.add_contact({.first = "Dee", .emails = {"   "}});
  book.add_email(std::nullopt, "orphan@x.com");  // owner NULL: ignored
  book.add_email(blank, "dee@x.com");            // later row of an earlier owner

  auto contacts = read_address_book(home.paths());
  ASSERT_TRUE(contacts.ok()) << contacts.error();
  const auto& c = *contacts;
  // Output keeps insertion order: Ann, Acme Inc, Bo, Cy, the nameless one, Dee.
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[0].name, "Ann");
  EXPECT_EQ(c[0].emails, (Strings{"ann@x.com", "ANN@y.com"}));  // trimmed, case kept
  EXPECT_EQ(c[0].phones, Strings{"+1 555"});
  EXPECT_EQ(c[1].name, "Acme Inc");
  EXPECT_EQ(c[2].name, "Bo");
  EXPECT_EQ(c[3].name, "Cy");
  EXPECT_EQ(c[4].name, "");
  EXPECT_EQ(c[4].phones, Strings{"+44 20 7946 0000"});
  EXPECT_EQ(c[5].name, "Dee");
  EXPECT_EQ(c[5].emails, Strings{"dee@x.com"});
}

// The root file is read before the source, so its cards win whenever a key repeats.
TEST(ContactsAddressBook, MergesAcrossFilesByLowercasedNameAndSortedEmails) {
  TempHome home;
  auto root = AddressBookFixture::root(home.paths());
  root.add_contact(
      {.first = "ANN", .last = "LEE", .emails = {"b@x.com", "a@x.com"}, .phones = {"111"}});
  // With no name and no e-mail the key is just the separator, so the source's nameless 888 card
  // merges into this one and is dropped.
  root.add_contact({.phones = {"999"}});  // key "|"
  root.add_contact({.first = "\xC3\x89LODIE", .emails = {"e@x.com"}});
  auto source = AddressBookFixture::source(home.paths(), "8C1E6B0D-3F2A-4D5B-9E7C-1A2B3C4D5E6F");
  // Its e-mails are in a different order but sort to the same key as the root's Ann Lee, so its
  // 222 phone is not added.
  source.add_contact({.first = "Ann",
                      .last = "Lee",
                      .emails = {"a@x.com", "b@x.com"},
                      .phones = {"222"}});  // duplicate of the first
  source.add_contact({.first = "Ann", .last = "Lee", .emails = {"c@x.com"}});  // different e-mails
  source.add_contact({.phones = {"888"}});                                     // also key "|"
  source.add_contact({.first = "\xC3\xA9lodie", .emails = {"e@x.com"}});       // Unicode case

  auto contacts = read_address_book(home.paths());
  ASSERT_TRUE(contacts.ok()) << contacts.error();
  const auto& c = *contacts;
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].name, "ANN LEE");
  EXPECT_EQ(c[0].emails, (Strings{"b@x.com", "a@x.com"}));
  EXPECT_EQ(c[0].phones, Strings{"111"});  // the first card wins with its own phones
  EXPECT_EQ(c[1].phones, Strings{"999"});
  EXPECT_EQ(c[2].name, "\xC3\x89LODIE");
  EXPECT_EQ(c[3].emails, Strings{"c@x.com"});

  // The name is lowercased and the e-mails are sorted bytewise with their case kept, so uppercase
  // B comes before lowercase b.
  EXPECT_EQ(contact_merge_key({"ANN LEE", {"b@x.com", "B@x.com"}, {"1"}}),
            "ann lee|B@x.com,b@x.com");
  EXPECT_EQ(unicode_lowercase("\xC3\x89\xCE\xA3\xD0\x96 Z\xC3\x9F"),
            "\xC3\xA9\xCF\x83\xD0\xB6 z\xC3\x9F");  // ÉΣЖ Zß -> éσж zß
}

// Works without a root file; an empty source folder adds nothing and causes no error.
TEST(ContactsAddressBook, SourcesAloneAreRead) {
  TempHome home;
  AddressBookFixture::source(home.paths(), "A")
      .add_contact({.first = "Only", .emails = {"o@x.com"}});
  AddressBookFixture::source(home.paths(), "B").add_contact({.first = "Also"});
  std::filesystem::create_directories(home.path() +
                                      "/Library/Application Support/AddressBook/Sources/empty");

  auto contacts = read_address_book(home.paths());
  ASSERT_TRUE(contacts.ok()) << contacts.error();
  EXPECT_EQ(contacts->size(), 2u);
}

// Three bad files (a non-database, one without tables, a directory) are each skipped with one
// warning, and the good source is still read.
TEST(ContactsAddressBook, FailingFilesAreSkippedWithAWarning) {
  TempHome home;
  LogCapture log;
  const std::string root = home.paths().address_book_root();
  home.write("Library/Application Support/AddressBook/AddressBook-v22.abcddb",
             std::string(2048, 'x'));
  AddressBookFixture::source(home.paths(), "good").add_contact({.first = "Fine"});
  AddressBookFixture no_tables(root + "/Sources/bare/AddressBook-v22.abcddb",
                               /*with_schema=*/false);
  std::filesystem::create_directories(root + "/Sources/dir/AddressBook-v22.abcddb");

  auto contacts = read_address_book(home.paths());
  ASSERT_TRUE(contacts.ok()) << contacts.error();
  ASSERT_EQ(contacts->size(), 1u);
  EXPECT_EQ((*contacts)[0].name, "Fine");

  EXPECT_TRUE(log.contains("[contacts] skipping " + root +
                           "/AddressBook-v22.abcddb: file is not a database"));
  EXPECT_TRUE(
      log.contains("[contacts] skipping " + root +
                   "/Sources/bare/AddressBook-v22.abcddb: no such table: ZABCDEMAILADDRESS"));
  // A folder in place of the file fails at open (SQLite's wording varies).
  EXPECT_EQ(log.count_prefix("[contacts] skipping " + root +
                             "/Sources/dir/AddressBook-v22.abcddb: open: "),
            1);
  // Exactly three skip lines, all at Warn level under the contacts target.
  EXPECT_EQ(log.count_prefix("[contacts] skipping "), 3);
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.level, LogLevel::Warn);
    EXPECT_EQ(line.target, kTargetContacts);
  }
}

// Distinguishes no file found, files that all fail, and a readable file with no people.
TEST(ContactsAddressBook, ErrorsWhenNothingCanBeRead) {
  TempHome home;
  auto none = read_address_book(home.paths());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kNoDatabase);

  home.write("Library/Application Support/AddressBook/AddressBook-v22.abcddb", "not sqlite");
  auto failed = read_address_book(home.paths());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), kNoneOpened);

  // A file that opens but holds no people is a success with no records.
  TempHome empty_home;
  AddressBookFixture::root(empty_home.paths());
  auto empty = read_address_book(empty_home.paths());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());
}

// Rows whose values or owners have the wrong storage type are skipped rather than failing the
// read.
TEST(ContactsAddressBook, UndecodableRowsAreSkipped) {
  TempHome home;
  auto book = AddressBookFixture::root(home.paths());
  const auto pk = book.add_contact({.first = "Kim", .emails = {"kim@x.com"}});
  book.exec("INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME) VALUES (50, x'4142');");  // blob name
  book.exec("INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME) VALUES (51, CAST(x'FF' AS TEXT));");
  book.exec("INSERT INTO ZABCDEMAILADDRESS (ZOWNER, ZADDRESS) VALUES ('k', 'textowner@x.com');");
  book.exec("INSERT INTO ZABCDEMAILADDRESS (ZOWNER, ZADDRESS) VALUES (" + std::to_string(pk) +
            ", 42);");  // integer value
  book.exec("INSERT INTO ZABCDEMAILADDRESS (ZOWNER, ZADDRESS) VALUES (" + std::to_string(pk) +
            ", x'6162');");  // blob value

  // Runs read_owner_values straight on the root database to see the raw map from owner key to
  // values.
  auto values = [&] {
    auto db = open_readonly_db(book.path());
    return read_owner_values(db->get(), "ZABCDEMAILADDRESS", "ZADDRESS");
  }();
  ASSERT_TRUE(values.ok()) << values.error();
  // VARCHAR affinity stores the integer 42 as text "42"; the blob is skipped.
  EXPECT_EQ(values->at(pk), (Strings{"kim@x.com", "42"}));
  // Only Kim's key remains, so the text owner is dropped rather than coerced to a number.
  EXPECT_EQ(values->size(), 1u);  // the text owner 'k' is skipped

  auto contacts = read_address_book(home.paths());
  ASSERT_TRUE(contacts.ok()) << contacts.error();
  ASSERT_EQ(contacts->size(), 1u);
  EXPECT_EQ((*contacts)[0].name, "Kim");

  auto db = open_readonly_db(book.path());
  ASSERT_TRUE(db.ok());
  // A table name that carries a second statement makes the call fail instead of running it.
  EXPECT_FALSE(read_owner_values(db->get(), "ZABCDEMAILADDRESS; DROP TABLE x", "ZADDRESS").ok());
}

}  // namespace
}  // namespace vantrove
