#pragma once
// The application's own updater: reads a release manifest, compares versions,
// downloads the platform's archive, verifies its minisign signature and
// replaces the installed copy.
//
// Release manifest, served as JSON at the configured endpoint:
//
//   {
//     "version": "0.2.0",                     Semantic Versioning 2.0.0, no "v"
//     "notes": "What changed",                optional
//     "pub_date": "2026-03-01T12:00:00Z",     optional, RFC 3339
//     "platforms": {
//       "darwin-aarch64": { "url": "https://…/Vantrove-0.2.0-arm64.app.tar.gz",
//                           "signature": "<the whole text of the .minisig file>" },
//       "darwin-x86_64":  { "url": "…", "signature": "…" },
//       "linux-x86_64":   { "url": "…", "signature": "…" }
//     }
//   }
//
// Only a version of higher precedence than the running one is an update; an
// equal or lower version is not. Only the running platform's entry is read.
// "url" must be http or https (redirects likewise); TLS is always verified.
// The archive format is described in app/update_install.h; the signature is
// a minisign signature (prehashed "ED" or legacy "Ed") by the build's key,
// see app/update_signature.h. Nothing is installed unless the signature and
// its trusted comment verify.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.h"
#include "app/update_signature.h"

namespace vantrove {

using namespace std::chrono_literals;

struct UpdaterSettings {
  std::string endpoint;         // release manifest URL
  std::string pubkey;           // Base64 of the minisign public key file
  std::string current_version;  // the running version
  std::string platform_key;     // key under "platforms", e.g. "darwin-aarch64"
  // The installed copy to replace; empty: located from the running executable
  // (its ".app" bundle, or the executable itself).
  std::filesystem::path install_target;
  // Network guards: a hung server must not hold the task for ever.
  std::chrono::milliseconds connect_timeout = 30s;
  std::chrono::milliseconds manifest_timeout = 60s;
  std::chrono::seconds download_stall_timeout = 120s;  // no byte for this long aborts
};

struct ReleaseUpdate {
  std::string current_version;
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // text of the .minisig file
};

// Per received chunk: its length alone, and the total length when the server
// sent one.
using DownloadChunkCallback =
    std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
using DownloadFinishedCallback = std::function<void()>;

// The manifest key of the platform this binary was built for:
// "darwin-aarch64", "darwin-x86_64", "linux-x86_64", "linux-aarch64".
std::string current_platform_key();

// Decides from a manifest: no update (absent), an update, or an error
// (malformed manifest, unusable version, no entry for the platform when the
// version is newer).
Result<std::optional<ReleaseUpdate>> parse_release_manifest(std::string_view json,
                                                            std::string_view current_version,
                                                            std::string_view platform_key);

class Updater {
 public:
  // Fails when the endpoint or the public key is missing or unusable.
  static Result<Updater> create(UpdaterSettings settings);

  // Fetches the manifest at the endpoint (blocking).
  Result<std::optional<ReleaseUpdate>> check() const;

  // Downloads the archive next to the installed copy, calls on_finished once
  // the whole body has arrived, verifies the signature, then installs. Any
  // error leaves the installed copy as it was.
  Status download_and_install(const ReleaseUpdate& update, const DownloadChunkCallback& on_chunk,
                              const DownloadFinishedCallback& on_finished) const;

 private:
  Updater(UpdaterSettings settings, MinisignPublicKey key)
      : settings_(std::move(settings)), key_(key) {}
  UpdaterSettings settings_;
  MinisignPublicKey key_;
};

}  // namespace vantrove
