// vantrove-gen-data: writes synthetic Messages and Address Book databases into
// a home directory.
//
//   vantrove-gen-data --home DIR [--messages N] [--contacts N] [--seed N]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "synthetic_generator.h"

namespace {

// Prints to stderr and returns 2, which main passes on as the exit status; generation errors exit
// with 1 and success with 0.
int usage() {
  std::fprintf(stderr,
               "usage: vantrove-gen-data --home DIR [--messages N] [--contacts N] [--seed N]\n"
               "  writes DIR/Library/Messages/chat.db and the Address Book files under\n"
               "  DIR/Library/Application Support/AddressBook (root and Sources/<uuid>/),\n"
               "  replacing existing ones. Defaults: 100000 messages, 10000 contacts, seed 1.\n");
  return 2;
}

// Accepts only a whole base-10 string with a non-negative value. "", "12x", "-3" and out-of-range
// values (errno set) all fail, and out is left unchanged when they do.
bool parse_count(const char* text, std::int64_t& out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vantrove::synthetic::GenerateOptions options;
  // Arguments come in pairs, each flag consuming the next argument. --help or -h returns usage as
  // soon as the loop reaches it.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return usage();
    // A flag given as the last argument has no value to take.
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    std::int64_t n = 0;
    if (arg == "--home") {
      options.home = value;
    } else if (arg == "--messages" && parse_count(value, n)) {
      options.messages = n;
    } else if (arg == "--contacts" && parse_count(value, n)) {
      options.contacts = n;
    } else if (arg == "--seed" && parse_count(value, n)) {
      options.seed = static_cast<std::uint64_t>(n);
    } else {
      return usage();
    }
  }
  // --home is the only required flag; counts and seed otherwise keep their defaults.
  if (options.home.empty()) return usage();

  vantrove::synthetic::GenerateSummary s;
  const std::string error = vantrove::synthetic::generate_home(options, s);
  if (!error.empty()) {
    std::fprintf(stderr, "vantrove-gen-data: %s\n", error.c_str());
    return 1;
  }
  // Prints what the generators recorded: chat.db counts first, then the card counts and each
  // Address Book file written.
  std::printf(
      "%s: %lld messages (%lld chat joins, %lld text only, %lld attributed only, "
      "%lld second-based dates), %lld handles, %lld chats\n",
      s.chat_db_path.c_str(), static_cast<long long>(s.messages),
      static_cast<long long>(s.join_rows), static_cast<long long>(s.text_only),
      static_cast<long long>(s.attributed_only), static_cast<long long>(s.second_dates),
      static_cast<long long>(s.handles), static_cast<long long>(s.chats));
  std::printf("%lld contact cards (%lld repeated) in %zu files:\n",
              static_cast<long long>(s.contact_cards), static_cast<long long>(s.duplicate_cards),
              s.address_book_files.size());
  for (const auto& f : s.address_book_files) std::printf("  %s\n", f.c_str());
  return 0;
}
