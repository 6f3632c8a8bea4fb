#pragma once
// A temporary home directory for one test, removed afterwards.
#include <string>

#include "platform/paths.h"

namespace vantrove::test {

// The application's data folder, relative to a home.
inline const std::string kDataDirRel =
    "Library/Application Support/com.orvintale.vantrove.desktop/";

// Creates a fresh, private folder "<temp>/<prefix>-XXXXXX" and returns its path;
// throws when it cannot.
std::string make_temp_dir(const std::string& prefix);

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  Paths paths() const { return Paths{path_}; }
  // Writes a file relative to the home (creating folders).
  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;  // "" when missing
  bool exists(const std::string& rel) const;

 private:
  std::string path_;
};

}  // namespace vantrove::test
