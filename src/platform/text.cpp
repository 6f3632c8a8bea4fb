/*
 * Validates, repairs, measures, trims and escapes UTF-8 text. The private decoder utf8_step
 * decides what counts as well-formed for is_valid_utf8, utf8_lossy and trim_unicode, so its
 * byte-range rules govern all three. utf8_char_count and utf8_drop_prefix_chars only look at
 * continuation bits and expect valid input. The two escaping helpers work byte by byte and do no
 * decoding.
 */
#include "platform/text.h"

#include <fmt/format.h>

#include <cstdint>

namespace vantrove {
namespace {

// Length of the well-formed sequence at s[i], or 0 with `bad` set to the
// length of the maximal ill-formed subpart to replace.
std::size_t utf8_step(std::string_view s, std::size_t i, std::size_t& bad, char32_t* cp = nullptr) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Precondition: i < s.size(). bad starts at 1, so a byte that can never start a sequence
  // (0x80–0xC1, 0xF5–0xFF) is replaced on its own.
  bad = 1;
  if (b0 < 0x80) {
    if (cp) *cp = b0;
    return 1;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    // Narrowed second-byte ranges reject overlong forms and surrogates: E0 needs A0–BF, and ED
    // needs 80–9F, because A0–BF after ED would encode U+D800–U+DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    // F0 needs 90–BF to reject overlong forms, and F4 needs 80–8F so that nothing passes U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Input ends mid-sequence: the k bytes already seen form the ill-formed subpart, so a trailing
    // "\xE2\x82" gives bad = 2 and a single U+FFFD.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xBF;
    // Only the first continuation byte gets the narrowed range. An out-of-range byte is not
    // consumed, so E2 41 gives bad = 1 and the 'A' is decoded next.
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
    value = (value << 6) | (b & 0x3F);
  }
  if (cp) *cp = value;
  return need + 1;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    // ASCII fast path
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_step(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    std::size_t n = utf8_step(s, i, bad);
    // Skipping exactly bad bytes turns each maximal ill-formed subpart into one U+FFFD;
    // well-formed sequences are copied byte for byte.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  return out;
}

std::size_t utf8_char_count(std::string_view s) {
  std::size_t count = 0;
  // Counts bytes that are not 10xxxxxx continuation bytes, which matches the code-point count only
  // for valid input.
  for (unsigned char c : s) count += (c & 0xC0) != 0x80;
  return count;
}

std::string_view trim_unicode(std::string_view s) {
  // leading
  std::size_t start = 0, bad = 0;
  while (start < s.size()) {
    char32_t cp = 0;
    std::size_t n = utf8_step(s, start, bad, &cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    start += n;
  }
  // trailing: walk back to the start of each code point
  std::size_t end = s.size();
  while (end > start) {
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    char32_t cp = 0;
    std::size_t n = utf8_step(s, b, bad, &cp);
    // b + n != end catches a lead byte whose sequence does not end exactly at end, such as a stray
    // continuation byte. Trimming stops at the first character that is not white space or not
    // well-formed.
    if (n == 0 || b + n != end || !is_unicode_space(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

bool utf8_drop_prefix_chars(std::string_view s, std::size_t n, std::string& out) {
  std::size_t i = 0, dropped = 0;
  while (dropped < n && i < s.size()) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++dropped;
  }
  // Fails both when the text runs out before n code points and when exactly n exist, since nothing
  // would remain: "ab" with n = 2 ends at i = 2 and returns false.
  if (dropped < n || i >= s.size()) return false;
  out.assign(s.substr(i));
  return true;
}

std::string escape_js_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string debug_optional_string(const std::string* value) {
  if (value == nullptr) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\")";
  return out;
}

}  // namespace vantrove
