# Writes INPUT's bytes as a C++ array into OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated: the Brotli-compressed placeholder page.\n#include <cstddef>\nnamespace vantrove {\nextern const unsigned char kWebShimBrotli[] = {${bytes}};\nextern const std::size_t kWebShimBrotliSize = ${size};\n}\n")
