/*
 * Looks up a JSON release manifest over HTTP(S) and downloads, verifies and installs an update
 * with libcurl. Updater::create checks the endpoint, key and running version up front. check reads
 * the manifest into a bounded in-memory sink, and parse_release_manifest decides whether a newer
 * release exists for this platform. download_and_install resolves the installed copy, writes the
 * archive into a staging directory beside it, verifies its minisign signature and only then passes
 * it to install_archive. Each request builds its own Transfer with shared options.
 */
#include "app/updater.h"

#include "platform/os_commands.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/identity.h"
#include "app/update_install.h"
#include "app/update_version.h"
#include "platform/url.h"

namespace vantrove {
namespace fs = std::filesystem;
namespace {

// 1 MiB cap on the manifest body.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// One transfer with the options every request shares; the error buffer
// lives as long as the handle.
struct Transfer {
  CurlPtr curl{curl_easy_init()};
  // Zeroed so message() can tell whether libcurl wrote a detailed error.
  char error[CURL_ERROR_SIZE] = {0};

  bool setup(const std::string& url, std::chrono::milliseconds connect_timeout) {
    if (!curl) return false;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Both the first request and any redirect are limited to http and https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // HTTP status 400 and above fails the transfer instead of delivering an error page as the
    // body.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    const std::string agent = std::string(kPackageName) + "/" + std::string(kAppVersion);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());  // copied by libcurl
    return true;
  }

  std::string message(CURLcode code) const {
    // Prefers libcurl's detailed text and falls back to the generic text for the code.
    return error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  }
};

struct ManifestSink {
  std::string body;
  bool too_large = false;
};

// Returning fewer bytes than given aborts the transfer with a write error. The flag lets check
// report the real cause: a body of 1,048,000 bytes plus a 1,000-byte chunk exceeds 1,048,576 and
// stops.
size_t write_manifest(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<ManifestSink*>(user);
  if (sink->body.size() + n > kMaxManifestBytes) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

struct DownloadSink {
  std::FILE* file = nullptr;
  CURL* curl = nullptr;
  const DownloadChunkCallback* on_chunk = nullptr;
};

size_t write_download(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<DownloadSink*>(user);
  // A short write returns 0, which aborts the download.
  if (std::fwrite(data, 1, n, sink->file) != n) return 0;
  if (*sink->on_chunk) {
    // A Content-Length of -1 means the size is unknown, so the total is passed as empty.
    curl_off_t length = -1;
    std::optional<std::uint64_t> total;
    if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      total = static_cast<std::uint64_t>(length);
    }
    try {
      (*sink->on_chunk)(n, total);
    } catch (...) {
      // A progress observer never aborts the transfer.
    }
  }
  return n;
}

// The pointer points into the JSON document and is valid only while that document lives. It is
// null when the key is missing or not a string.
const std::string* string_field(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

// An Apple silicon build gives "darwin-aarch64". Every non-Apple build counts as "linux".
std::string current_platform_key() {
#if defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__aarch64__) || defined(__arm64__)
  return os + "-aarch64";
#elif defined(__x86_64__)
  return os + "-x86_64";
#else
  return os + "-unknown";
#endif
}

Result<std::optional<ReleaseUpdate>> parse_release_manifest(std::string_view json,
                                                            std::string_view current_version,
                                                            std::string_view platform_key) {
  // Exceptions are off, so invalid JSON yields a discarded value instead of throwing.
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return make_error("manifest is not a JSON object");
  const std::string* version = string_field(doc, "version");
  if (!version) return make_error("manifest has no \"version\"");
  if (!parse_semver(*version)) return make_error("manifest version is not a semantic version");
  // Both versions are validated first, so a bad running version is an error rather than a silent
  // "no update".
  if (!parse_semver(current_version))
    return make_error("running version is not a semantic version");
  // Runs before the platforms lookup, so a manifest with no newer version is "no update" even if
  // it lacks this platform.
  if (!is_newer_version(*version, current_version)) return std::optional<ReleaseUpdate>{};

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return make_error("manifest has no \"platforms\"");
  }
  auto entry = platforms->find(std::string(platform_key));
  if (entry == platforms->end() || !entry->is_object()) {
    return make_error("manifest has no release for " + std::string(platform_key));
  }
  const std::string* url = string_field(*entry, "url");
  const std::string* signature = string_field(*entry, "signature");
  if (!url || !signature) {
    return make_error("manifest entry for " + std::string(platform_key) +
                      " lacks \"url\" or \"signature\"");
  }
  ReleaseUpdate update;
  update.current_version = std::string(current_version);
  update.version = *version;
  if (const std::string* notes = string_field(doc, "notes")) update.notes = *notes;
  if (const std::string* date = string_field(doc, "pub_date")) update.pub_date = *date;
  update.url = *url;
  update.signature = *signature;
  return std::optional<ReleaseUpdate>(std::move(update));
}

Result<Updater> Updater::create(UpdaterSettings settings) {
  if (settings.endpoint.empty()) return make_error("no update endpoint configured");
  auto url = parse_url(settings.endpoint);
  if (!url || (url->scheme != "https" && url->scheme != "http")) {
    return make_error("update endpoint is not an http(s) URL");
  }
  if (settings.pubkey.empty()) return make_error("no update public key configured");
  auto key = parse_minisign_public_key_base64(settings.pubkey);
  if (!key) return make_error("invalid update public key: " + key.error());
  if (!parse_semver(settings.current_version)) {
    return make_error("running version is not a semantic version");
  }
  // Every setting is validated here, so check and download_and_install do not re-check the
  // endpoint, key or version.
  return Updater(std::move(settings), key.value());
}

Result<std::optional<ReleaseUpdate>> Updater::check() const {
  Transfer t;
  if (!t.setup(settings_.endpoint, settings_.connect_timeout)) {
    return make_error("cannot create an HTTP client");
  }
  ManifestSink sink;
  curl_easy_setopt(t.curl.get(), CURLOPT_TIMEOUT_MS,
                   static_cast<long>(settings_.manifest_timeout.count()));
  curl_easy_setopt(t.curl.get(), CURLOPT_WRITEFUNCTION, write_manifest);
  curl_easy_setopt(t.curl.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(t.curl.get());
  // Checked before the code, because the size abort surfaces as a generic write error.
  if (sink.too_large) return make_error("manifest is too large");
  if (code != CURLE_OK) return make_error("fetch manifest: " + t.message(code));
  return parse_release_manifest(sink.body, settings_.current_version, settings_.platform_key);
}

Status Updater::download_and_install(const ReleaseUpdate& update,
                                     const DownloadChunkCallback& on_chunk,
                                     const DownloadFinishedCallback& on_finished) const {
  fs::path target = settings_.install_target;
  // An explicit install target wins; otherwise it is derived from the running executable.
  if (target.empty()) {
    auto exe = current_executable_path();
    if (!exe) return make_error("executable path unknown");
    target = install_target_for_executable(*exe);
  }
  std::error_code ec;
  // The real location: a link to the installed copy is not what gets replaced.
  target = fs::canonical(target, ec);
  if (ec) return make_error("installed copy not found: " + ec.message());

  // The staging directory holds the download and is removed on every return path, including
  // errors.
  auto staging = StagingDir::create_next_to(target);
  if (!staging) return make_error(staging.error());
  const fs::path archive = staging->path() / "download.tar.gz";

  {
    FilePtr file(std::fopen(archive.c_str(), "wb"));
    if (!file) return make_error("create " + archive.string());
    Transfer t;
    if (!t.setup(update.url, settings_.connect_timeout)) {
      return make_error("cannot create an HTTP client");
    }
    DownloadSink sink{file.get(), t.curl.get(), &on_chunk};
    curl_easy_setopt(t.curl.get(), CURLOPT_WRITEFUNCTION, write_download);
    curl_easy_setopt(t.curl.get(), CURLOPT_WRITEDATA, &sink);
    // With no overall timeout set, a long download may run as long as it keeps moving. It is
    // aborted only when it stays under 1 byte per second for the stall period.
    curl_easy_setopt(t.curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(t.curl.get(), CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(settings_.download_stall_timeout.count()));
    CURLcode code = curl_easy_perform(t.curl.get());
    if (code != CURLE_OK) return make_error("download: " + t.message(code));
    if (std::fflush(file.get()) != 0) return make_error("write " + archive.string());
  }
  // Called when the download ends, before the signature is checked.
  if (on_finished) on_finished();

  // The archive is verified against the configured key before anything is extracted.
  // update.signature is the signature file's text taken from the manifest.
  if (auto verified = verify_minisign_file(key_, update.signature, archive); !verified) {
    return make_error(verified.error());
  }
  return install_archive(archive, target, staging.value());
}

}  // namespace vantrove
