#pragma once
// Locating the installed copy and replacing it with a verified release
// archive.
//
// Archive format: a gzip-compressed tar (".tar.gz") with exactly one
// top-level item:
//   - macOS: one bundle directory "<Name>.app" (entries "<Name>.app/...");
//   - Linux: one regular file, the executable.
// The kind must match what is installed (a bundle replaces a bundle, a file
// replaces a file). The new item takes the installed path; its own name in
// the archive does not matter beyond the ".app" extension. Entries may be
// directories, regular files, hard links and symbolic links; absolute paths,
// ".." components, links that leave the top-level item and every other entry
// type are rejected. "./" prefixes are allowed.
#include <filesystem>
#include <string>

#include "app/result.h"

namespace vantrove {

// The installed copy that an update replaces: the nearest ancestor of the
// executable whose extension is ".app" (the bundle), or the executable itself
// when it is not inside a bundle.
std::filesystem::path install_target_for_executable(const std::filesystem::path& exe);

// A private directory next to `target` (same file system, so renames are
// atomic), removed with everything in it when the object dies.
class StagingDir {
 public:
  static Result<StagingDir> create_next_to(const std::filesystem::path& target);
  StagingDir(StagingDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagingDir& operator=(StagingDir&&) = delete;
  StagingDir(const StagingDir&) = delete;
  ~StagingDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagingDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// Extracts `archive` inside `staging` and moves its one item over `target`.
// A bundle is swapped: the old one is renamed aside, the new one renamed in,
// and on failure the old one is put back. On any error the installed copy is
// as it was. The archive must already be verified.
Status install_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                       const StagingDir& staging);

}  // namespace vantrove
