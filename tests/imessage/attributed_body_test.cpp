/*
 * Table-driven checks for extract_attributed_body_text, which pulls message text out of a
 * serialized attributedBody blob, and for message_body_text, which chooses a row's display body
 * from its text column or, failing that, from the blob. Each table pairs an input with either the
 * expected text or, when the text is absent, the expected AttributedBodyError. The round-trip test
 * builds blobs with synthetic::attributed_body_for and requires the exact original string back.
 */
#include "imessage/attributed_body.h"

#include <gtest/gtest.h>

#include "imessage/synthetic_schema.h"

namespace vantrove {
namespace {

using E = AttributedBodyError;

// Builds a binary string from byte values so that embedded 0x00 bytes and values above 0x7F
// survive intact; constructing from a C string literal would stop at the first NUL.
std::string bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

TEST(ImessageAttributedBody, ExtractionCases) {
  const struct {
    const char* name;
    std::string blob;
    std::optional<std::string> text;  // absent: failure with `error`
    // Read only when text is absent; successful cases leave it value-initialized as E{}.
    E error;
  } cases[] = {
      {"short text", bytes({0x01, 0x2B, 0x05, 'H', 'e', 'l', 'l', 'o', 0x86, 0x84, 0x92}), "Hello",
       E{}},
      {"end marker ends the buffer", bytes({0x01, 0x2B, 0x05, 'H', 'e', 'l', 'l', 'o', 0x86, 0x84}),
       std::nullopt, E::end_marker_missing},
      {"first end marker wins",
       bytes({0x01, 0x2B, 0x05, 'H', 'e', 'l', 'l', 'o', 0x86, 0x84, 0x86, 0x84}), "Hello", E{}},
      {"leading bytes skipped, first start marker used",
       bytes({0x00, 0x01, 0x01, 0x2B, 0x02, 'h', 'i', 0x01, 0x2B, 0x86, 0x84, 0x00}), "hi\x01+",
       E{}},
      {"invalid UTF-8 drops three characters",
       bytes({0x01, 0x2B, 0x81, 0x90, 0x00, 'a', 'a', 'a', 0x86, 0x84, 0x00}), "aaa", E{}},
      {"invalid byte inside the text becomes U+FFFD",
       bytes({0x01, 0x2B, 0x81, 0x04, 0x00, 'a', 0xFF, 'b', 0x86, 0x84, 0x00}),
       "a\xEF\xBF\xBD"
       "b",
       E{}},
      {"characters are counted, not bytes", bytes({0x01, 0x2B, 0xC3, 0xA9, 'x', 0x86, 0x84, 0x00}),
       "x", E{}},
      {"empty blob", "", std::nullopt, E::prefix_too_short},
      {"only the start marker", bytes({0x01, 0x2B}), std::nullopt, E::prefix_too_short},
      {"one byte after the marker, no end search", bytes({0x01, 0x2B, 0x05}), std::nullopt,
       E::prefix_too_short},
      {"one byte blob", bytes({0x01}), std::nullopt, E::start_marker_missing},
      {"no start marker", bytes({0x04, 0x0B, 's', 't', 0x2B, 0x01}), std::nullopt,
       E::start_marker_missing},
      {"end marker at index 0 is not searched", bytes({0x01, 0x2B, 0x86, 0x84, 'a', 'b', 0x00}),
       std::nullopt, E::end_marker_missing},
      {"prefix only between the markers", bytes({0x01, 0x2B, 0x05, 0x86, 0x84, 0x00}), std::nullopt,
       E::prefix_too_short},
      {"invalid text with too few characters",
       bytes({0x01, 0x2B, 0x81, 0x90, 0x00, 0x86, 0x84, 0x00}), std::nullopt, E::prefix_too_short},
  };
  // Text is compared for every case, so each failure case must also yield nullopt text; ok() and
  // the error code are checked only for failures.
  for (const auto& c : cases) {
    const AttributedBodyResult r = extract_attributed_body_text(c.blob);
    EXPECT_EQ(r.text, c.text) << c.name;
    if (!c.text) {
      EXPECT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error, c.error) << c.name;
    }
  }
}

TEST(ImessageAttributedBody, RecoversTextFromArchivedBodies) {
  // Short (one-byte length) and long (0x81 + 16-bit length) strings, with
  // multi-byte characters.
  const std::string texts[] = {
      "ok",
      "Caf\xC3\xA9 \xF0\x9F\x98\x80 at 5?",
      std::string(127, 'a'),
      std::string(128, 'b'),
      "Long note: " + std::string(300, 'x') + " \xE2\x9C\x93 done",
  };
  // Each sample must come back byte for byte, including the 127- and 128-byte strings and the
  // 300-plus byte note, so both length forms named above are decoded.
  for (const auto& t : texts) {
    const auto r = extract_attributed_body_text(synthetic::attributed_body_for(t));
    EXPECT_EQ(r.text, t) << t.size();
  }
}

// Precedence rules: a non-blank text column wins and is trimmed without touching the blob;
// otherwise the blob is extracted and trimmed. A blank or failed extraction yields nullopt, and
// whitespace includes the multi-byte character in the second case.
TEST(ImessageAttributedBody, BodySelection) {
  const std::string hello = synthetic::attributed_body_for("  from blob ");
  const struct {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> blob;
    std::optional<std::string> body;
  } cases[] = {
      {"text trimmed, blob not looked at", "  hi  ", std::string("garbage"), "hi"},
      {"white-space text falls through to the blob", " \n\xC2\xA0", hello, "from blob"},
      {"absent text uses the blob", std::nullopt, hello, "from blob"},
      {"white-space extraction is no body", std::nullopt, synthetic::attributed_body_for("   "),
       std::nullopt},
      {"failed extraction is no body", "", std::string("\x01\x2B"), std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  // A fresh MessageRow per case keeps earlier fields from leaking; only text and attributed_body
  // are set.
  for (const auto& c : cases) {
    MessageRow row;
    row.text = c.text;
    row.attributed_body = c.blob;
    EXPECT_EQ(message_body_text(row), c.body) << c.name;
  }
}

}  // namespace
}  // namespace vantrove
