// The update flow end to end: keys and signatures made by the real minisign
// tool, archives written with libarchive, a manifest and archives served by
// an HTTP server on loopback, and an installed copy in a temporary folder.
#include "app/update_flow.h"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "app/update_install.h"
#include "platform/os_commands.h"
#include "app/update_signature.h"
#include "app/updater.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace vantrove {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LogCapture;
using test::TempHome;

// Platform key written into each manifest. It must match the platform passed to run_update_check,
// or no release is found.
constexpr const char* kPlatform = "linux-x86_64";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Single quotes keep a path with spaces as one shell word.
std::string shell_quote(const fs::path& p) {
  return "'" + p.string() + "'";
}

// Output is discarded. ASSERT_EQ here returns only from this helper, so the test records the
// failure with the command text.
void run_or_die(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << command;
}

// One archive entry: 'f' file (data = content), 'd' folder, 'l' symbolic link
// (data = target), 'h' hard link (data = target entry), 'p' named pipe.
struct Entry {
  // Entry name inside the archive, written as given, including "./", "..", or absolute forms.
  std::string path;
  char type = 'f';
  std::string data = {};
  // Permission bits for files, links and pipes. Folders always get 0755 in tar_gz.
  unsigned mode = 0644;
};

// Writes a gzip-compressed pax-restricted tar into a 1 MiB memory buffer. used receives the byte
// count, which sizes the returned string.
std::string tar_gz(const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_perm(ae, e.mode);
    switch (e.type) {
      case 'f':
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
        break;
      case 'd':
        archive_entry_set_filetype(ae, AE_IFDIR);
        archive_entry_set_perm(ae, 0755);
        break;
      case 'l':
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_symlink(ae, e.data.c_str());
        break;
      case 'h':
        // A hard link entry is typed as a regular file that names its target. No data follows,
        // because only 'f' entries write content.
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_hardlink(ae, e.data.c_str());
        break;
      case 'p':
        archive_entry_set_filetype(ae, AE_IFIFO);
        break;
    }
    archive_write_header(a, ae);
    // Only plain files have a body. The header size set above must equal the bytes written here.
    if (e.type == 'f') archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// Every file below root (relative path -> content, "->target" for links).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // symlink_status keeps a root that is itself a link from being followed. A missing root gives an
  // empty map, and a plain file gives a single "" key.
  if (!fs::exists(fs::symlink_status(root))) return out;
  if (!fs::is_directory(fs::symlink_status(root))) {
    out[""] = slurp(root);
    return out;
  }
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = slurp(it->path());
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    }
  }
  return out;
}

// Key pairs made once by the real minisign tool, without a password.
struct Keys {
  fs::path dir;
  fs::path secret, other_secret;
  std::string pubkey_b64;        // the build setting: Base64 of the public key file
  std::string other_pubkey_b64;  // a second, unrelated key
};

// Standard Base64 with padding, as the pubkey setting expects. A 4-byte file encodes one full
// group of 3 bytes, then the single leftover byte yields two characters plus "==".
std::string base64_of_file(const fs::path& p) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string in = slurp(p), out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v =
        (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += "=";
  }
  return out;
}

// Signs content with the secret key; legacy makes an "Ed" signature.
std::string minisign_sign(const fs::path& secret, const std::string& content, bool legacy = false,
                          const std::string& trusted_comment = "release") {
  const fs::path dir = secret.parent_path();
  // The counter gives each call its own payload file in the key folder, so one signature file
  // never overwrites another.
  static std::atomic<int> counter{0};
  const fs::path file = dir / ("payload-" + std::to_string(counter++));
  spit(file, content);
  // -t sets the trusted comment, which the tests later alter to check that it is covered by the
  // signature.
  run_or_die("minisign -S -s " + shell_quote(secret) + " -m " + shell_quote(file) + " -x " +
             shell_quote(file.string() + ".minisig") + " -t " +
             shell_quote(fs::path(trusted_comment)) + (legacy ? " -l" : ""));
  return slurp(file.string() + ".minisig");
}

class Loopback {
 public:
  Loopback() {
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      ++manifest_hits_;
      // Any non-200 status is sent with no body.
      if (manifest_status_ != 200) {
        res.status = manifest_status_;
        return;
      }
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/release.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      ++archive_hits_;
      res.set_content(archive_, "application/gzip");
    });
    // Announces the whole length, sends half, then drops the connection.
    server_.Get("/truncated.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::string body;
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++archive_hits_;
        body = archive_;
      }
      // The provider announces the full length, writes half on its first call, then returns false
      // to abort. The client sees a connection that closes before Content-Length bytes arrive.
      res.set_content_provider(body.size(), "application/gzip",
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(body.data(), body.size() / 2);
                                 return false;
                               });
    });
    // Binding before listening yields a free port at once. The loop then waits up to 10 s for the
    // server thread to start accepting.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
  }
  ~Loopback() {
    // stop() must come first, because listen_after_bind blocks the thread until the server stops.
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void set_manifest(std::string json, int status = 200) {
    std::lock_guard<std::mutex> lock(mu_);
    manifest_ = std::move(json);
    manifest_status_ = status;
  }
  void set_archive(std::string bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    archive_ = std::move(bytes);
  }
  int manifest_hits() const {
    std::lock_guard<std::mutex> lock(mu_);
    return manifest_hits_;
  }
  int archive_hits() const {
    std::lock_guard<std::mutex> lock(mu_);
    return archive_hits_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards every field below, because handlers run on server threads while tests read and write
  // from the main thread.
  mutable std::mutex mu_;
  std::string manifest_, archive_;
  int manifest_status_ = 200;
  int manifest_hits_ = 0, archive_hits_ = 0;
};

// Builds a manifest with one platform entry. Passing a different platform leaves the test platform
// without a release.
std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature, const std::string& platform = kPlatform) {
  nlohmann::json doc = {
      {"version", version},
      {"notes", "Fixes"},
      {"pub_date", "2026-03-01T12:00:00Z"},
      {"platforms", {{platform, {{"url", url}, {"signature", signature}}}}},
  };
  return doc.dump();
}

// Defaulted equality lets EXPECT_EQ compare whole log sequences, and operator<< makes any mismatch
// readable.
struct UpdaterLine {
  LogLevel level;
  std::string message;
  bool operator==(const UpdaterLine&) const = default;
};
std::ostream& operator<<(std::ostream& os, const UpdaterLine& l) {
  return os << log_level_word(l.level) << " " << l.message;
}

class UpdateFlowTest : public ::testing::Test {
 protected:
  // Key pairs are made once for the suite, since each minisign run is a subprocess. -W creates
  // them without a password, so signing needs no prompt.
  static void SetUpTestSuite() {
    keys_ = new Keys;
    keys_->dir = fs::path(test::make_temp_dir("vantrove-keys"));
    keys_->secret = keys_->dir / "release.key";
    keys_->other_secret = keys_->dir / "other.key";
    run_or_die("minisign -G -W -p " + shell_quote(keys_->dir / "release.pub") + " -s " +
               shell_quote(keys_->secret));
    run_or_die("minisign -G -W -p " + shell_quote(keys_->dir / "other.pub") + " -s " +
               shell_quote(keys_->other_secret));
    keys_->pubkey_b64 = base64_of_file(keys_->dir / "release.pub");
    keys_->other_pubkey_b64 = base64_of_file(keys_->dir / "other.pub");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(keys_->dir, ec);
    delete keys_;
    keys_ = nullptr;
  }

  // The endpoint and public key are the settings that the tests vary. The other BuildConfig fields
  // stay fixed.
  AppHandle app(std::string endpoint, std::string pubkey) const {
    BuildConfig config{"https://app.vantrove.test",
                       "https://api.vantrove.test/functions/v1/crm-api", std::move(endpoint),
                       std::move(pubkey), "feedback@vantrove.test"};
    return AppHandle::create(config, home_.paths());
  }
  AppHandle app() const { return app(server_.url("/latest.json"), keys_->pubkey_b64); }

  // Runs the check with a deadline, so that a hang fails the test run.
  void run_check(const AppHandle& a, const fs::path& target) {
    // On timeout the process exits at once. Returning would destroy the std::async future, whose
    // destructor blocks until the hung task finishes.
    auto done = std::async(std::launch::async, [&] { run_update_check(a, target, kPlatform); });
    if (done.wait_for(60s) != std::future_status::ready) {
      std::fprintf(stderr, "run_update_check did not finish within 60 s\n");
      std::_Exit(1);
    }
  }

  std::vector<UpdaterLine> updater_lines() const {
    std::vector<UpdaterLine> out;
    for (const auto& l : log_.lines()) {
      // rfind with position 0 is a prefix test, so only lines that begin with "[updater]" count.
      if (l.message.rfind("[updater]", 0) == 0) out.push_back({l.level, l.message});
    }
    return out;
  }

  // Serves a release of version with the given archive, signed by key.
  void publish(const std::string& version, const std::string& archive, const std::string& signature,
               const std::string& path = "/release.tar.gz") {
    // The archive is stored before the manifest that points to it.
    server_.set_archive(archive);
    server_.set_manifest(manifest_json(version, server_.url(path), signature));
  }

  fs::path install_executable(const std::string& content) const {
    // Places the installed executable in its own folder under the temporary home, so tree() can
    // show any leftovers beside it.
    fs::path exe = fs::path(home_.path()) / "opt" / "vantrove" / "vantrove-desktop";
    spit(exe, content);
    fs::permissions(exe, fs::perms(0755));
    return exe;
  }

  static Keys* keys_;
  TempHome home_;
  Loopback server_;
  LogCapture log_;
};
Keys* UpdateFlowTest::keys_ = nullptr;

// The full log for a successful update, with the running version as 0.1.10.
const std::vector<UpdaterLine> kInstalledLines = {
    {LogLevel::Info, "[updater] new version available: 0.1.10 → 0.2.0"},
    {LogLevel::Info, "[updater] download complete — install staged"},
    {LogLevel::Info, "[updater] installed; new version takes effect on next launch"},
};

TEST_F(UpdateFlowTest, NewerReleaseReplacesTheExecutable) {
  const fs::path exe = install_executable("old build");
  const std::string archive = tar_gz({{"vantrove-desktop", 'f', "new build", 0755}});
  publish("0.2.0", archive, minisign_sign(keys_->secret, archive));

  run_check(app(), exe);

  EXPECT_EQ(updater_lines(), kInstalledLines);
  EXPECT_EQ(slurp(exe), "new build");
  // The executable bit from the archive entry mode 0755 survives the install.
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Nothing is left beside the installed copy.
  EXPECT_EQ(tree(exe.parent_path()),
            (std::map<std::string, std::string>{{"vantrove-desktop", "new build"}}));
}

TEST_F(UpdateFlowTest, NewerReleaseSwapsTheBundle) {
  const fs::path apps = fs::path(home_.path()) / "Applications";
  const fs::path bundle = apps / "Vantrove.app";
  spit(bundle / "Contents/MacOS/vantrove-desktop", "old build");
  spit(bundle / "Contents/Resources/only-in-old", "stale");
  // Entries use a "./" prefix and include a symbolic link and a hard link, so the bundle is
  // rebuilt with both link kinds.
  const std::string archive = tar_gz({
      {"./Vantrove.app/", 'd'},
      {"./Vantrove.app/Contents/", 'd'},
      {"./Vantrove.app/Contents/MacOS/", 'd'},
      {"./Vantrove.app/Contents/MacOS/vantrove-desktop", 'f', "new build", 0755},
      {"./Vantrove.app/Contents/Info.plist", 'f', "<plist/>"},
      {"./Vantrove.app/Contents/Frameworks/Current", 'l', "../MacOS"},
      {"./Vantrove.app/Contents/Info-copy.plist", 'h', "./Vantrove.app/Contents/Info.plist"},
  });
  // The legacy signature form is accepted as well.
  publish("0.2.0", archive, minisign_sign(keys_->secret, archive, /*legacy=*/true));

  // The target is found from an executable inside the bundle.
  const fs::path target = install_target_for_executable(bundle / "Contents/MacOS/vantrove-desktop");
  // The Contents/MacOS executable maps up to the .app folder, which is replaced as a whole.
  ASSERT_EQ(target, bundle);
  run_check(app(), target);

  EXPECT_EQ(updater_lines(), kInstalledLines);
  // only-in-old is gone, so the old bundle is replaced, not merged. Frameworks/ exists only
  // because the link inside it needed a parent.
  EXPECT_EQ(tree(apps), (std::map<std::string, std::string>{
                            {"Vantrove.app/", ""},
                            {"Vantrove.app/Contents/", ""},
                            {"Vantrove.app/Contents/MacOS/", ""},
                            {"Vantrove.app/Contents/MacOS/vantrove-desktop", "new build"},
                            {"Vantrove.app/Contents/Info.plist", "<plist/>"},
                            {"Vantrove.app/Contents/Info-copy.plist", "<plist/>"},
                            {"Vantrove.app/Contents/Frameworks/", ""},
                            {"Vantrove.app/Contents/Frameworks/Current", "->../MacOS"},
                        }));
}

TEST_F(UpdateFlowTest, SameOrOlderVersionLogsNothing) {
  const fs::path exe = install_executable("old build");
  const std::string archive = tar_gz({{"vantrove-desktop", 'f', "new build", 0755}});
  const std::string signature = minisign_sign(keys_->secret, archive);
  // Covers an equal version, an older one, a pre-release of the current one and the current one
  // with build metadata. None ranks above 0.1.10.
  for (const char* version : {"0.1.10", "0.1.9", "0.1.10-rc.1", "0.1.10+build.2"}) {
    publish(version, archive, signature);
    run_check(app(), exe);
    EXPECT_EQ(updater_lines(), std::vector<UpdaterLine>{}) << version;
  }
  // Each of the four checks fetches the manifest, but none fetches the archive.
  EXPECT_EQ(server_.manifest_hits(), 4);
  EXPECT_EQ(server_.archive_hits(), 0);
  EXPECT_EQ(slurp(exe), "old build");
}

TEST_F(UpdateFlowTest, FailedCheckLogsNothingVisible) {
  const fs::path exe = install_executable("old build");
  // A loopback port with nobody listening: bound once, then closed.
  int closed_port = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    closed_port = ntohs(addr.sin_port);
    ::close(fd);
  }
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(closed_port) + "/latest.json";
  run_check(app(unreachable, keys_->pubkey_b64), exe);

  // Next come a 404, a body that is not JSON, and a newer release for another platform only. Each
  // must end quietly.
  server_.set_manifest("", 404);
  run_check(app(), exe);
  server_.set_manifest("{not json");
  run_check(app(), exe);
  // Newer, but no release for this platform.
  server_.set_manifest(
      manifest_json("0.2.0", server_.url("/release.tar.gz"), "x", "darwin-aarch64"));
  run_check(app(), exe);

  // This checks every captured line, not only updater lines. gtest evaluates the streamed front()
  // only on failure, when at least one line exists.
  EXPECT_EQ(log_.lines().size(), 0u) << log_.messages().front();
  EXPECT_EQ(server_.archive_hits(), 0);
  EXPECT_EQ(slurp(exe), "old build");
}

TEST_F(UpdateFlowTest, MissingOrUnusableSettingsLogInitWarning) {
  const fs::path exe = install_executable("old build");
  struct Case {
    std::string endpoint, pubkey, reason;
  };
  // Each case breaks one setting: an empty key, an empty endpoint, a non-http scheme, a key that
  // is not Base64, and valid Base64 that is not a minisign key.
  const std::vector<Case> cases = {
      {server_.url("/latest.json"), "", "no update public key configured"},
      {"", keys_->pubkey_b64, "no update endpoint configured"},
      {"file:///etc/latest.json", keys_->pubkey_b64, "update endpoint is not an http(s) URL"},
      {server_.url("/latest.json"), "not base64!",
       "invalid update public key: public key is not valid Base64"},
      {server_.url("/latest.json"), "aGVsbG8=",  // "hello"
       "invalid update public key: public key is not a minisign Ed25519 key"},
  };
  for (const auto& c : cases) {
    log_.clear();
    run_check(app(c.endpoint, c.pubkey), exe);
    EXPECT_EQ(updater_lines(),
              (std::vector<UpdaterLine>{
                  {LogLevel::Warn,
                   "[updater] init failed (likely missing pubkey or endpoint): " + c.reason}}));
  }
  // A failed init stops the check before any manifest request.
  EXPECT_EQ(server_.manifest_hits(), 0);
}

TEST_F(UpdateFlowTest, RejectedDownloadLeavesInstalledCopyUntouched) {
  const std::string good = tar_gz({{"vantrove-desktop", 'f', "new build", 0755}});
  const std::string good_sig = minisign_sign(keys_->secret, good);
  const std::string other = tar_gz({{"vantrove-desktop", 'f', "evil build", 0755}});
  const std::string escaping = tar_gz({{"../outside", 'f', "evil"}});
  std::string altered_comment = good_sig;
  // The marker "\ntrusted comment: " is 18 characters long, so the offset lands on the comment
  // text. Replacing 7 characters turns "release" into "RELEASE".
  altered_comment.replace(altered_comment.find("\ntrusted comment: ") + 18, 7, "RELEASE");

  struct Case {
    const char* name;
    std::string archive, signature, path;
    std::string error;  // the text after "[updater] install failed: "
  };
  // The two download cases match only the "download: " prefix. The last case is validly signed, so
  // its rejection must come from the archive check.
  const std::vector<Case> cases = {
      {"signature of other content", other, good_sig, "/release.tar.gz",
       "signature verification failed"},
      {"signed by another key", good, minisign_sign(keys_->other_secret, good), "/release.tar.gz",
       "signature was made with another key"},
      {"trusted comment altered", good, altered_comment, "/release.tar.gz",
       "trusted comment signature verification failed"},
      {"not a signature", good, "garbage", "/release.tar.gz",
       "signature is not in minisign format"},
      {"truncated download", good, good_sig, "/truncated.tar.gz", "download: "},
      {"missing archive", good, good_sig, "/no-such.tar.gz", "download: "},
      {"signed archive escaping its folder", escaping, minisign_sign(keys_->secret, escaping),
       "/release.tar.gz", "archive entry outside the application: ../outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    const fs::path exe = install_executable("old build");
    publish("0.2.0", c.archive, c.signature, c.path);
    // A fresh executable is written for each case, so every case starts from "old build".
    run_check(app(), exe);

    auto lines = updater_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), kInstalledLines.front());
    EXPECT_EQ(lines.back().level, LogLevel::Warn);
    EXPECT_EQ(lines.back().message.rfind("[updater] install failed: " + c.error, 0), 0u)
        << lines.back().message;
    // The first line still announces 0.2.0, but the line that announces installation must never
    // appear.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kInstalledLines.back()), 0);
    EXPECT_EQ(tree(exe.parent_path()),
              (std::map<std::string, std::string>{{"vantrove-desktop", "old build"}}));
    // exe.parent_path().parent_path() is home/opt, the folder that "../outside" would reach from
    // the install folder.
    EXPECT_FALSE(fs::exists(exe.parent_path().parent_path() / "outside"));
  }
}

// Archive checks, straight against the installer (the archive counts as
// verified here): nothing is written outside the staging folder and the
// installed bundle stays as it was.
TEST(UpdateInstall, RejectsUnsafeOrMismatchedArchives) {
  // The bundle under test holds one executable. Every case must leave exactly this tree.
  TempHome home;
  const fs::path apps = fs::path(home.path()) / "Applications";
  const fs::path bundle = apps / "Vantrove.app";
  spit(bundle / "Contents/MacOS/vantrove-desktop", "old build");

  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string error;
  };
  // For chained links, a/b resolves to Vantrove.app, so a/b/.. resolves to Applications, above the
  // bundle.
  const std::vector<Case> cases = {
      {"absolute path",
       {{"/tmp/vantrove-evil", 'f', "x"}},
       "archive entry outside the application"},
      {"dot-dot inside",
       {{"Vantrove.app/../../evil", 'f', "x"}},
       "archive entry outside the application"},
      {"absolute link", {{"Vantrove.app/l", 'l', "/etc"}}, "archive link leaves the application"},
      {"link out of the bundle",
       {{"Vantrove.app/l", 'l', "../../evil"}},
       "archive link leaves the application"},
      // Each link alone stays inside; together c resolves above the bundle.
      {"chained links",
       {{"Vantrove.app/a/", 'd'},
        {"Vantrove.app/a/b", 'l', ".."},
        {"Vantrove.app/c", 'l', "a/b/.."}},
       "archive link leaves the application"},
      {"write through a link",
       {{"Vantrove.app/l", 'l', ".."}, {"Vantrove.app/l/evil", 'f', "x"}},
       "extract "},
      {"hard link out",
       {{"Vantrove.app/h", 'h', "../evil"}},
       "archive link leaves the application"},
      {"named pipe", {{"Vantrove.app/p", 'p'}}, "archive entry of unsupported type"},
      {"two items",
       {{"Vantrove.app/x", 'f', "x"}, {"Other.app/y", 'f', "y"}},
       "archive holds more than one top-level item"},
      {"file for a bundle",
       {{"vantrove-desktop", 'f', "x"}},
       "archive does not hold an application bundle"},
      {"folder without .app",
       {{"Vantrove/x", 'f', "x"}},
       "archive does not hold an application bundle"},
      {"empty", {}, "archive is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = fs::path(home.path()) / "a.tar.gz";
    spit(archive, tar_gz(c.entries));
    // Starts as an error so the variable exists before the staging scope fills it.
    Status result = make_error("not run");
    {
      auto staging = StagingDir::create_next_to(bundle);
      ASSERT_TRUE(staging) << staging.error();
      result = install_archive(archive, bundle, staging.value());
    }
    ASSERT_FALSE(result);
    // Only the prefix of the error is fixed, so details may follow it.
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    EXPECT_EQ(tree(apps), (std::map<std::string, std::string>{
                              {"Vantrove.app/", ""},
                              {"Vantrove.app/Contents/", ""},
                              {"Vantrove.app/Contents/MacOS/", ""},
                              {"Vantrove.app/Contents/MacOS/vantrove-desktop", "old build"},
                          }));
    EXPECT_FALSE(fs::exists(home.path() + "/evil"));
    // "/tmp/vantrove-evil" is the absolute-path case's own entry name, so this checks that it
    // never reached the real file system.
    EXPECT_FALSE(fs::exists("/tmp/vantrove-evil"));
  }
}

TEST(UpdateInstall, TargetIsTheEnclosingBundleOrTheExecutable) {
  // An executable inside a .app bundle maps to the bundle. Any other executable maps to itself.
  EXPECT_EQ(
      install_target_for_executable("/Applications/Vantrove.app/Contents/MacOS/vantrove-desktop"),
      fs::path("/Applications/Vantrove.app"));
  EXPECT_EQ(install_target_for_executable("/opt/vantrove/bin/vantrove-desktop"),
            fs::path("/opt/vantrove/bin/vantrove-desktop"));
  auto exe = current_executable_path();
  ASSERT_TRUE(exe);
  // Compared by file identity, because the two paths may be spelled differently.
  EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
}

}  // namespace
}  // namespace vantrove
