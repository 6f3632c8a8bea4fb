/*
 * Creates private temporary folders, plus a temp home that writes, reads and checks files relative
 * to itself and deletes everything when it is destroyed.
 */
#include "support/temp_home.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrove::test {
namespace fs = std::filesystem;

std::string make_temp_dir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp fills in the XXXXXX in place, which is why the string's buffer is passed and the same
  // string is returned.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
  return tmpl;
}

TempHome::TempHome() : path_(make_temp_dir("vantrove-home")) {}

TempHome::~TempHome() {
  std::error_code ec;
  // Restore write bits that a test may have removed, then delete.
  for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Adding owner permissions lets remove_all enter and delete folders a test made read-only;
    // errors are ignored so the destructor never throws.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void TempHome::write(const std::string& rel, const std::string& content) const {
  fs::path p = fs::path(path_) / rel;
  fs::create_directories(p.parent_path());
  // An existing file at that path is overwritten.
  std::ofstream(p, std::ios::binary) << content;
}

std::string TempHome::read(const std::string& rel) const {
  std::ifstream in(fs::path(path_) / rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempHome::exists(const std::string& rel) const { return fs::exists(fs::path(path_) / rel); }

}  // namespace vantrove::test
