/*
 * Checks the lossy UTF-8 decoder, validity and character counting, white-space trimming, origin
 * comparison, URL splitting, form decoding and the debug rendering of an optional string, each
 * against fixed input and output pairs.
 */
#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/url.h"

namespace vantrove {
namespace {

// Each ill-formed maximal subpart becomes one three-byte replacement, so the count follows
// subparts, not bytes: the truncated sequence gives one replacement, while the two stray
// continuation bytes give two.
TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"\x81\x90", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated 3-byte sequence: one subpart
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // F0 80 is ill-formed at 80
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"a\xC3\xA9z", "a\xC3\xA9z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  // The four-byte sequence counts as one character and the letter as another, so the result is 2,
  // not the byte length 5.
  EXPECT_EQ(utf8_char_count("\xF0\x9F\x98\x80" "a"), 2u);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("  hi \n"), "hi");
  EXPECT_EQ(trim_unicode("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(trim_unicode(" \t "), "");
  EXPECT_EQ(trim_unicode("a b"), "a b");
}

TEST(Url, ComparesWholeOrigins) {
  // Host letter case and the default port 443 are ignored, while a longer host, another scheme or
  // an explicit other port each break the match.
  EXPECT_TRUE(same_origin("https://app.example.com/x?y", "https://APP.example.com:443/"));
  EXPECT_FALSE(same_origin("https://app.example.com.evil.net/", "https://app.example.com"));
  EXPECT_FALSE(same_origin("http://app.example.com/", "https://app.example.com"));
  EXPECT_FALSE(same_origin("https://app.example.com:8443/", "https://app.example.com"));
  auto p = parse_url("https://h.example/__vantrove_native/set-token?t=a%2Bb+c#frag");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->path, "/__vantrove_native/set-token");
  EXPECT_EQ(p->query, "t=a%2Bb+c");
  EXPECT_EQ(p->fragment, "frag");
}

TEST(Url, FormDecoding) {
  // Repeated keys stay separate pairs in input order, a key without '=' gets an empty value, and
  // an undecodable percent escape becomes a replacement, giving five pairs.
  auto pairs = form_decode("t=a%2Bb+c&x&years=5&years=7&bad=%FF");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"t", "a+b c"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"x", ""}));
  EXPECT_EQ(pairs[4].second, "\xEF\xBF\xBD");
}

TEST(DebugForm, EscapesLikeAStringLiteral) {
  std::string v = "http://x/\"q\"\\\n";
  EXPECT_EQ(debug_optional_string(nullptr), "None");
  EXPECT_EQ(debug_optional_string(&v), "Some(\"http://x/\\\"q\\\"\\\\\\n\")");
}

}  // namespace
}  // namespace vantrove
