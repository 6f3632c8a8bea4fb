/*
 * Decompresses the embedded Brotli page on the first call and gives every caller a reference to
 * the same cached string.
 */
#include "app/web_shim.h"

#include <brotli/decode.h>

#include <cstddef>
#include <vector>

namespace vantrove {
extern const unsigned char kWebShimBrotli[];
extern const std::size_t kWebShimBrotliSize;

const std::string& web_shim_index_html() {
  // A function-local static, so decoding runs once and concurrent first callers wait for it.
  static const std::string page = [] {
    std::string out;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::size_t avail_in = kWebShimBrotliSize;
    const uint8_t* next_in = kWebShimBrotli;
    std::vector<uint8_t> buf(16384);
    BrotliDecoderResult r;
    // Each pass drains up to 16384 bytes into out, and repeats only while the decoder asks for
    // more output room.
    do {
      std::size_t avail_out = buf.size();
      uint8_t* next_out = buf.data();
      r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    return out;
  }();
  return page;
}

}  // namespace vantrove
