/*
 * Installs a downloaded gzip tar release over the installed copy, which is either an .app bundle
 * folder or a single executable. StagingDir creates a hidden folder beside the target.
 * install_archive extracts into that folder's "new" subfolder, checking each entry's path and
 * links. For a bundle it also checks that every symlink resolves inside it, then swaps the new
 * item in by rename. A replaced bundle is moved into the staging folder and removed with it when
 * the StagingDir is destroyed.
 */
#include "app/update_install.h"

#include "platform/os_commands.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantrove {
namespace fs = std::filesystem;
namespace {

// Entry names come from the download; keep control characters out of log lines.
std::string printable(std::string_view name) {
  std::string out;
  // Bytes below 0x20 and DEL become '?'. Bytes of 0x80 and above pass through, so UTF-8 names stay
  // readable.
  for (char c : name) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return out;
}

// Splits an archive path into components, dropping "." and empty ones.
// Absent for absolute paths and paths with "..".
std::optional<std::vector<std::string>> relative_components(std::string_view path) {
  // An empty name is refused in the same way as an absolute one.
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  // The <= lets the loop visit the empty part after a trailing slash. "a/b/" gives {a, b}, "./"
  // gives an empty list, and "a/../b" gives nothing.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == path.npos ? path.npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == path.npos) break;
    start = slash + 1;
  }
  return out;
}

fs::path join(const fs::path& root, const std::vector<std::string>& components) {
  fs::path p = root;
  for (const auto& c : components) p /= c;
  return p;
}

bool is_within(const fs::path& path, const fs::path& root) {
  // True when each element of root matches the leading elements of path, so /x/y is within /x but
  // /xy is not.
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// These wrappers free their libarchive handles at scope end, so every early return in extract
// releases both.
struct ReadArchive {
  archive* a = archive_read_new();
  ~ReadArchive() {
    if (a) archive_read_free(a);
  }
};
struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() {
    if (a) archive_write_free(a);
  }
};

std::string archive_message(archive* a) {
  const char* s = archive_error_string(a);
  return s ? printable(s) : "unknown error";
}

// Writes each data block at the offset the reader reports. Warnings pass; only results below
// ARCHIVE_WARN fail.
Status copy_data(archive* in, archive* out) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return ok_status();
    if (r < ARCHIVE_WARN) return make_error("read archive: " + archive_message(in));
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) {
      return make_error("write file: " + archive_message(out));
    }
  }
}

// Extracts every entry under root; returns the one top-level item.
Result<fs::path> extract(const fs::path& archive_path, const fs::path& root) {
  ReadArchive reader;
  DiskWriter writer;
  if (!reader.a || !writer.a) return make_error("cannot allocate archive reader");
  archive_read_support_filter_gzip(reader.a);
  archive_read_support_format_tar(reader.a);
  // Paths are made absolute under root only after they were checked here, so
  // NOABSOLUTEPATHS cannot be used; the other guards stay on as a backstop.
  archive_write_disk_set_options(
      writer.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                    ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  // The archive is read in 65536-byte blocks.
  if (archive_read_open_filename(reader.a, archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return make_error("open archive: " + archive_message(reader.a));
  }

  std::string top;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    // Header warnings are accepted; only failures stop the extraction.
    if (r < ARCHIVE_WARN) return make_error("read archive: " + archive_message(reader.a));

    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    auto components = relative_components(name);
    // One bad name ends the whole install, not just that entry.
    if (!components) return make_error("archive entry outside the application: " + printable(name));
    if (components->empty()) continue;  // the "./" entry itself
    // The first real entry fixes the top-level name. After "X.app", an entry such as
    // "X.app/Contents/Info.plist" passes, but "Y.app/..." is refused.
    if (top.empty()) top = components->front();
    if (components->front() != top) return make_error("archive holds more than one top-level item");

    // A hard link must name a relative target under the same top-level item.
    if (const char* link = archive_entry_hardlink(entry)) {
      auto target = relative_components(link);
      if (!target || target->empty() || target->front() != top) {
        return make_error("archive link leaves the application: " + printable(name));
      }
      // A hard link must not be made through a symbolic link already extracted.
      fs::path p = root;
      // Walks the target one component at a time under root and refuses if any prefix already on
      // disk is a symbolic link.
      for (const auto& c : *target) {
        p /= c;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(p, ec))) {
          return make_error("archive link leaves the application: " + printable(name));
        }
      }
      // The link target is rewritten to its absolute place under root, matching how entry names
      // are rewritten below.
      archive_entry_copy_hardlink(entry, join(root, *target).c_str());
    } else {
      auto type = archive_entry_filetype(entry);
      if (type == AE_IFLNK) {
        const char* link_target = archive_entry_symlink(entry);
        // A symlink with an empty or absolute target is refused, as is a symlink that is itself
        // the top-level item. Relative targets that climb out of a bundle are left to
        // check_links_stay_inside.
        if (!link_target || !*link_target || link_target[0] == '/' || components->size() == 1) {
          return make_error("archive link leaves the application: " + printable(name));
        }
      } else if (type != AE_IFREG && type != AE_IFDIR) {
        return make_error("archive entry of unsupported type: " + printable(name));
      }
    }

    // The entry is written at a path built from the checked components, never from the raw name.
    archive_entry_copy_pathname(entry, join(root, *components).c_str());
    if (archive_write_header(writer.a, entry) < ARCHIVE_WARN) {
      return make_error("extract " + printable(name) + ": " + archive_message(writer.a));
    }
    // Entries of size zero, such as folders, have no data to copy.
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.a, writer.a); !copied) return make_error(copied.error());
    }
    if (archive_write_finish_entry(writer.a) < ARCHIVE_WARN) {
      return make_error("extract " + printable(name) + ": " + archive_message(writer.a));
    }
  }
  // Closing the writer can report errors of its own, so its result is checked too.
  if (archive_write_close(writer.a) < ARCHIVE_WARN) {
    return make_error("extract: " + archive_message(writer.a));
  }
  // An archive holding no entries, or only "./" entries, extracts nothing and is refused.
  if (top.empty()) return make_error("archive is empty");
  return root / top;
}

// Every symbolic link in the new item must resolve to something inside it;
// this also catches chains of links that each look harmless alone.
Status check_links_stay_inside(const fs::path& item) {
  std::error_code ec;
  // Each link is resolved through every hop and compared with the canonical item. A chain that
  // ends outside is refused, and so is a dangling link, because canonical fails on it.
  fs::path base = fs::canonical(item, ec);
  if (ec) return make_error("cannot resolve the extracted application");
  // Iteration errors end the walk and are reported after the loop; symlinked folders are not
  // entered.
  for (auto it = fs::recursive_directory_iterator(item, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    std::error_code rc;
    fs::path resolved = fs::canonical(it->path(), rc);
    if (rc || !is_within(resolved, base)) {
      return make_error("archive link leaves the application: " +
                        printable(fs::relative(it->path(), item.parent_path()).string()));
    }
  }
  if (ec) return make_error("cannot walk the extracted application: " + ec.message());
  return ok_status();
}

}  // namespace

fs::path install_target_for_executable(const fs::path& exe) {
  // Inside an app bundle the whole bundle is replaced; otherwise the executable itself is.
  if (auto bundle = find_app_bundle(exe.string())) return *bundle;
  return exe;
}

Result<StagingDir> StagingDir::create_next_to(const fs::path& target) {
  // For target /Applications/X.app the template is /Applications/.X.app.update-XXXXXX. mkdtemp
  // replaces the Xs in place and creates the folder with mode 0700.
  std::string tmpl =
      (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return make_error("create staging folder next to " + target.string() + ": " +
                      std::generic_category().message(errno));
  }
  std::error_code ec;
  // Resolved, so that the symlink guard of the extractor sees no link in it.
  fs::path resolved = fs::canonical(tmpl, ec);
  if (ec) {
    // A folder that cannot be resolved is removed at once, so no stray staging folder is left.
    fs::remove_all(tmpl, ec);
    return make_error("resolve staging folder: " + ec.message());
  }
  return StagingDir(resolved);
}

StagingDir::~StagingDir() {
  // An empty path means there is nothing to remove.
  if (path_.empty()) return;
  std::error_code ec;
  // Restore write permission that an extracted read-only folder may lack.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Each folder gets owner rwx before the iterator descends into it, so read-only folders can be
    // listed and emptied. Symlinked folders are skipped, so nothing outside staging changes.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

Status install_archive(const fs::path& archive, const fs::path& target, const StagingDir& staging) {
  std::error_code ec;
  // symlink_status does not follow links, so a symlink at the target is neither folder nor file
  // and is refused.
  auto target_status = fs::symlink_status(target, ec);
  const bool bundle = fs::is_directory(target_status);
  if (ec || (!bundle && !fs::is_regular_file(target_status))) {
    return make_error("installed copy not found at " + target.string());
  }

  fs::path root = staging.path() / "new";
  // The staging folder comes fresh from mkdtemp, so "new" is expected not to exist yet.
  if (!fs::create_directory(root, ec))
    return make_error("create " + root.string() + ": " + ec.message());
  auto extracted = extract(archive, root);
  if (!extracted) return make_error(extracted.error());
  const fs::path item = extracted.value();
  // symlink_status again, so a top-level link is never taken for a folder or a file.
  auto item_status = fs::symlink_status(item, ec);

  if (bundle) {
    // A bundle target must be replaced by a folder ending in ".app".
    if (!fs::is_directory(item_status) || item.extension() != ".app") {
      return make_error("archive does not hold an application bundle");
    }
    if (auto links = check_links_stay_inside(item); !links) return links;
    // The old bundle is moved aside first, because rename cannot replace a non-empty folder.
    fs::path aside = staging.path() / "old";
    fs::rename(target, aside, ec);
    if (ec) return make_error("move the installed bundle aside: " + ec.message());
    fs::rename(item, target, ec);
    // If the new bundle cannot be moved in, the old one is moved back, and both errors are
    // reported.
    if (ec) {
      std::error_code back;
      fs::rename(aside, target, back);
      return make_error("move the new bundle in: " + ec.message() +
                        (back ? "; restoring the old bundle failed: " + back.message() : ""));
    }
    return ok_status();  // the old bundle goes with the staging folder
  }

  if (!fs::is_regular_file(item_status)) {
    return make_error("archive does not hold a single executable");
  }
  // A single executable replaces the target in one rename, which POSIX performs atomically over an
  // existing file.
  fs::rename(item, target, ec);
  if (ec) return make_error("replace " + target.string() + ": " + ec.message());
  return ok_status();
}

}  // namespace vantrove
