#include "api/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vantrove {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Detaches the easy handle from the multi handle before either is freed.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

CURLcode global_init_once() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

struct Exchange {
  CURL* easy = nullptr;
  std::string body;
  bool head_done = false;
  bool status_rejected = false;  // non-2xx: the transfer was aborted at the end of the head
  long status = 0;
  Clock::time_point head_done_at;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (ex->head_done) return n;  // trailers
  const std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  long code = 0;
  curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code <= 199) return n;  // interim head; the final one follows
  ex->head_done = true;
  ex->head_done_at = Clock::now();
  ex->status = code;
  if (!is_success(code)) {
    // Stop here: the body of a failed answer is never read, however large or slow.
    ex->status_rejected = true;
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->body.append(data, size * count);
  return size * count;
}

// The peer decides what comes back in bodies and curl messages; make sure the
// credential can never travel on in an error text.
std::string redact(std::string text, const std::string& secret) {
  if (secret.size() < 4) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "<redacted>");
  }
  return text;
}

Result<nlohmann::json> perform(const JsonPost& request) {
  if (const CURLcode rc = global_init_once(); rc != CURLE_OK) {
    return make_error(fmt::format("HTTP client init failed: {}", curl_easy_strerror(rc)));
  }
  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) return make_error("HTTP client init failed");
  CURL* h = easy.get();

  const std::string authorization = "Authorization: Bearer " + request.bearer_token;
  curl_slist* raw = nullptr;
  // Exactly the two program headers; "Expect:" and "Accept:" with no value
  // remove the ones curl would otherwise add by itself.
  for (const char* header :
       {authorization.c_str(), "Content-Type: application/json", "Expect:", "Accept:"}) {
    curl_slist* next = curl_slist_append(raw, header);
    if (next == nullptr) {
      curl_slist_free_all(raw);
      return make_error("HTTP client init failed: out of memory");
    }
    raw = next;
  }
  HeaderList headers(raw);

  Exchange ex;
  ex.easy = h;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(1, request.timeout.count()));

  bool setup_ok = true;
  auto set = [&](CURLcode rc) { setup_ok = setup_ok && rc == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
  set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_PROXY, ""));  // environment proxies never see the token
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_POST, 1L));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size())));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex));
  if (!setup_ok) {
    return make_error(fmt::format("HTTP client init failed: {}",
                                  errbuf[0] != '\0' ? errbuf : "unsupported option"));
  }
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return make_error("HTTP client init failed");
  }
  Attachment attachment(multi.get(), h);

  // Driven by hand so that the limit can restart once the head is in.
  const Clock::time_point started = Clock::now();
  const auto limit = std::chrono::milliseconds(timeout_ms);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (const CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      return make_error(curl_multi_strerror(mc));
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done = true;
        result = msg->data.result;
      }
    }
    if (done) break;
    const Clock::time_point deadline = (ex.head_done ? ex.head_done_at : started) + limit;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return make_error(
          fmt::format("operation timed out after {} ms while {}", timeout_ms,
                      ex.head_done ? "reading the response body" : "waiting for the response"));
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 1, 1000));
    if (const CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
        mc != CURLM_OK) {
      return make_error(curl_multi_strerror(mc));
    }
  }

  if (ex.status_rejected) {
    return make_error(fmt::format("{} HTTP {}", request.status_prefix, status_text(ex.status)));
  }
  if (result != CURLE_OK) {
    return make_error(redact(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result),
                             request.bearer_token));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) {
    return make_error(fmt::format("{} HTTP {}", request.status_prefix, status_text(status)));
  }
  try {
    return nlohmann::json::parse(ex.body);
  } catch (const nlohmann::json::exception& e) {
    return make_error(redact(e.what(), request.bearer_token));
  }
}

}  // namespace

Result<nlohmann::json> post_json(const JsonPost& request) {
  try {
    return perform(request);
  } catch (const std::exception& e) {  // allocation failure; never let it escape
    return make_error(e.what());
  }
}

std::optional<std::string_view> reason_phrase(long status) {
  // IANA HTTP Status Code Registry; unassigned, "(Unused)" and temporary
  // entries have no phrase.
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

std::string status_text(long status) {
  const auto phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase ? *phrase : "<unknown status code>");
}

}  // namespace vantrove
