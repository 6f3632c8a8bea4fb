/*
 * Wraps libcurl's CURLU handle to split a URL into lower-cased scheme and host, port, path, query
 * and fragment, and builds origins and same-origin checks from that parsed form. parse_url holds
 * the handle in a unique_ptr so that every exit path frees it. part copies each libcurl string
 * into a std::string before calling curl_free. form_decode splits a query into name/value pairs
 * and sends each side through form_component, which percent-decodes the text and then repairs its
 * bytes with utf8_lossy.
 */
#include "platform/url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

#include "platform/text.h"

namespace vantrove {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  // A part the URL does not have, such as a missing query, comes back as an error code and maps to
  // nullopt.
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string value(out);
  curl_free(out);
  return value;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_component(std::string_view in) {
  std::string raw;
  raw.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      raw += ' ';
    } else if (c == '%' && i + 2 < in.size() &&
               hexval(in[i + 1]) >= 0 && hexval(in[i + 2]) >= 0) {
      // A "%" not followed by two hex digits is kept literally, so "%2G" stays three characters,
      // while "%41" becomes 'A'.
      raw += static_cast<char>(hexval(in[i + 1]) * 16 + hexval(in[i + 2]));
      i += 2;
    } else {
      raw += c;
    }
  }
  // Decoded escapes can form invalid UTF-8: "%FF" yields the single byte 0xFF, which becomes
  // U+FFFD here.
  return utf8_lossy(raw);
}

}  // namespace

std::string ParsedUrl::origin() const {
  std::string out;
  out.append(scheme).append("://").append(host);
  if (port_given) {
    bool is_default = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
    // Only a port the URL spelled out is shown, and only when it differs from 443 for https or 80
    // for http.
    if (!is_default) out += ":" + std::to_string(port);
  }
  return out;
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string text(url);
  // CURLU_NON_SUPPORT_SCHEME lets schemes libcurl cannot fetch, such as the shell's own, still
  // parse. CURLU_PATH_AS_IS keeps dot segments in the path.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  ParsedUrl p;
  p.scheme = lower(part(u.get(), CURLUPART_SCHEME).value_or(""));
  p.host = lower(part(u.get(), CURLUPART_HOST).value_or(""));
  if (auto port = part(u.get(), CURLUPART_PORT)) {
    p.port_given = true;
    p.port = std::atoi(port->c_str());
  } else if (auto def = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    p.port = std::atoi(def->c_str());
  }
  p.path = part(u.get(), CURLUPART_PATH).value_or("/");
  p.query = part(u.get(), CURLUPART_QUERY).value_or("");
  p.fragment = part(u.get(), CURLUPART_FRAGMENT).value_or("");
  return p;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto pa = parse_url(a), pb = parse_url(b);
  if (!pa || !pb) return false;
  // Two URLs with empty hosts are never treated as the same origin.
  return pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port &&
         !pa->host.empty();
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      // A piece without '=' becomes a name with an empty value.
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      out.emplace_back(form_component(name), form_component(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace vantrove
