#include "contacts/address_book.h"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "app/log.h"
#include "imessage/sqlite_util.h"
#include "platform/text.h"

namespace vantrove {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordSql =
    "SELECT Z_PK, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION FROM ZABCDRECORD";

using OwnerValues = std::unordered_map<std::int64_t, std::vector<std::string>>;

// Root file first, then Sources/<entry>/ files in directory listing order.
std::vector<std::string> candidate_files(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  const fs::path root_file = fs::path(root) / kAddressBookFileName;
  if (fs::exists(root_file, ec)) files.push_back(root_file.string());

  fs::directory_iterator it(fs::path(root) / "Sources", ec);
  if (ec) return files;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    const fs::path file = it->path() / kAddressBookFileName;
    if (fs::exists(file, entry_ec)) files.push_back(file.string());
  }
  return files;
}

// A value of a name column: NULL is absent; valid UTF-8 text is present;
// any other value makes the row undecodable (outer nullopt).
std::optional<std::optional<std::string>> decode_optional_text(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::optional<std::string>();
  auto text = column_utf8(st, col);
  if (!text) return std::nullopt;
  return text;
}

std::string display_name(const std::optional<std::string>& first,
                         const std::optional<std::string>& last,
                         const std::optional<std::string>& organization) {
  std::string name;
  for (const auto* part : {&first, &last}) {
    if (!*part) continue;
    const std::string_view trimmed = trim_unicode(**part);
    if (trimmed.empty()) continue;
    if (!name.empty()) name += ' ';
    name += trimmed;
  }
  if (name.empty() && organization) name = trim_unicode_copy(*organization);
  return name;
}

// Decodes one UTF-8 code point of valid text at s[i]; advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra && i < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The C.UTF-8 character classes carry Unicode's simple case mappings. The
// locale object is used explicitly, so the process locale (left at "C") does
// not matter and no thread changes global state. Without C.UTF-8 on the
// system only ASCII letters are folded.
locale_t unicode_ctype_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) {
      l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    }
    return l;
  }();
  return loc;
}

}  // namespace

// Unicode simple lower-case mapping of valid UTF-8 text, code point by code
// point (wchar_t holds a whole code point on the platforms we build for).
std::string unicode_lowercase(std::string_view text) {
  const locale_t loc = unicode_ctype_locale();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = next_code_point(text, i);
    char32_t lower = cp;
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') lower = cp + ('a' - 'A');
    } else if (loc != static_cast<locale_t>(nullptr)) {
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    }
    append_utf8(out, lower);
  }
  return out;
}

std::string contact_merge_key(const ContactRecord& record) {
  std::vector<std::string> emails = record.emails;
  std::sort(emails.begin(), emails.end());  // byte order
  std::string key = unicode_lowercase(record.name);
  key += '|';
  for (std::size_t i = 0; i < emails.size(); ++i) {
    if (i > 0) key += ',';
    key += emails[i];
  }
  return key;
}

Result<OwnerValues> read_owner_values(sqlite3* db, const std::string& table,
                                      const std::string& column) {
  // Names are spliced into the SQL, so only plain identifiers are accepted.
  const auto is_identifier = [](const std::string& s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
  };
  if (!is_identifier(table) || !is_identifier(column)) {
    return make_error(fmt::format("invalid table or column name: {}.{}", table, column));
  }
  const std::string sql =
      fmt::format("SELECT ZOWNER, {} FROM {} WHERE {} IS NOT NULL", column, table, column);
  auto stmt = prepare_statement(db, sql);
  if (!stmt.ok()) return make_error(stmt.error());

  OwnerValues values;
  sqlite3_stmt* st = stmt->get();
  // A failed step ends the rows; what was read so far counts.
  while (sqlite3_step(st) == SQLITE_ROW) {
    const int owner_type = sqlite3_column_type(st, 0);
    if (owner_type != SQLITE_NULL && owner_type != SQLITE_INTEGER) continue;
    auto value = column_utf8(st, 1);
    if (!value) continue;
    if (owner_type == SQLITE_NULL) continue;
    const std::string_view trimmed = trim_unicode(*value);
    if (trimmed.empty()) continue;
    values[sqlite3_column_int64(st, 0)].emplace_back(trimmed);
  }
  return values;
}

namespace {

// Every kept person of one file, in record order, or the file's error.
Result<std::vector<ContactRecord>> read_file_contacts(const std::string& path) {
  auto db = open_readonly_db(path);
  if (!db.ok()) return make_error(fmt::format("open: {}", db.error()));
  auto emails = read_owner_values(db->get(), "ZABCDEMAILADDRESS", "ZADDRESS");
  if (!emails.ok()) return make_error(emails.error());
  auto phones = read_owner_values(db->get(), "ZABCDPHONENUMBER", "ZFULLNUMBER");
  if (!phones.ok()) return make_error(phones.error());
  auto stmt = prepare_statement(db->get(), kRecordSql);
  if (!stmt.ok()) return make_error(stmt.error());

  std::vector<ContactRecord> people;
  sqlite3_stmt* st = stmt->get();
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto pk = column_integer(st, 0);
    const auto first = decode_optional_text(st, 1);
    const auto last = decode_optional_text(st, 2);
    const auto org = decode_optional_text(st, 3);
    if (!pk || !first || !last || !org) continue;

    ContactRecord person;
    if (auto node = emails->extract(*pk)) person.emails = std::move(node.mapped());
    if (auto node = phones->extract(*pk)) person.phones = std::move(node.mapped());
    person.name = display_name(*first, *last, *org);
    if (person.name.empty() && person.emails.empty() && person.phones.empty()) continue;
    people.push_back(std::move(person));
  }
  return people;
}

}  // namespace

Result<std::vector<ContactRecord>> read_address_book(const Paths& paths) {
  const std::vector<std::string> files = candidate_files(paths.address_book_root());
  if (files.empty()) {
    return make_error(
        "no AddressBook database found (is Contacts set up + Full Disk Access granted?)");
  }
  std::vector<ContactRecord> result;
  std::unordered_set<std::string> seen_keys;
  bool any_opened = false;
  for (const std::string& file : files) {
    auto people = read_file_contacts(file);
    if (!people.ok()) {
      log_warn(kTargetContacts, "[contacts] skipping {}: {}", file, people.error());
      continue;
    }
    any_opened = true;
    for (ContactRecord& person : *people) {
      if (seen_keys.insert(contact_merge_key(person)).second) result.push_back(std::move(person));
    }
  }
  if (!any_opened) {
    return make_error("could not open any AddressBook database (grant Full Disk Access?)");
  }
  return result;
}

}  // namespace vantrove
