/*
 * Parses minisign public keys and signature files, then checks a downloaded file against them with
 * libsodium. Key and signature text is split into lines, each Base64 payload is decoded to an
 * exact byte count, and fields are copied out at fixed offsets. verify_minisign_file parses the
 * signature and requires its key id to match the key. It then verifies the Ed25519 signature over
 * either a streamed BLAKE2b digest or the whole file, and last the global signature over the
 * signature bytes plus the trusted comment. libsodium is initialised before each use.
 */
#include "app/update_signature.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace vantrove {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 0 on first success and 1 when already initialised, so accepting any
// non-negative value lets every caller run it repeatedly.
bool ensure_sodium() {
  return sodium_init() >= 0;
}

// Splits on '\n' and drops one trailing '\r', so CRLF files parse alike. Inner empty lines are
// kept, but a final newline adds no empty line: "a\r\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == text.npos ? text.npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == text.npos) break;
    start = nl + 1;
  }
  return lines;
}

// Decodes standard Base64 (with padding) into exactly `expected` bytes.
bool decode_base64_exact(std::string_view b64, std::uint8_t* out, std::size_t expected) {
  if (!ensure_sodium()) return false;
  // Decoded Base64 is never longer than its text, so this buffer always fits; the extra byte keeps
  // it non-empty for empty input.
  std::vector<unsigned char> buf(b64.size() + 1);
  std::size_t len = 0;
  // No ignore set, so any white space inside the payload fails. The length check then rejects
  // payloads that decode to too few or too many bytes.
  if (sodium_base642bin(buf.data(), buf.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != expected) {
    return false;
  }
  std::memcpy(out, buf.data(), expected);
  return true;
}

}  // namespace

// Walks the bytes last to first so the most significant byte prints first: bytes 01 02 … 08 give
// "0807060504030201". Two digits plus a terminator fit in the three-char buffer.
std::string minisign_key_id_hex(const MinisignKeyId& id) {
  // minisign reads the id as a little-endian 64-bit number.
  std::string out;
  char digits[3];
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    out += digits;
  }
  return out;
}

// The key line is the first line that is neither empty nor an untrusted comment, so the comment
// line is optional and later lines are ignored.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  std::string_view key_line;
  for (auto line : split_lines(file_text)) {
    if (line.empty() || line.substr(0, kUntrustedPrefix.size()) == kUntrustedPrefix) continue;
    key_line = line;
    break;
  }
  if (key_line.empty()) return make_error("public key has no key line");
  // 42 bytes: two algorithm bytes, eight id bytes and 32 key bytes. Only the "Ed" algorithm is
  // accepted.
  std::uint8_t raw[2 + 8 + 32];
  if (!decode_base64_exact(key_line, raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'd') {
    return make_error("public key is not a minisign Ed25519 key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw + 2, 8);
  std::memcpy(key.key.data(), raw + 10, 32);
  return key;
}

// The setting is decoded twice: this outer Base64 yields the key file's text, which
// parse_minisign_public_key then decodes again for the key line.
Result<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view base64_text) {
  if (!ensure_sodium()) return make_error("libsodium could not be initialised");
  std::vector<unsigned char> buf(base64_text.size() + 1);
  std::size_t len = 0;
  // White space around or inside the setting is tolerated.
  if (sodium_base642bin(buf.data(), buf.size(), base64_text.data(), base64_text.size(), " \t\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return make_error("public key is not valid Base64");
  }
  return parse_minisign_public_key(
      std::string_view(reinterpret_cast<const char*>(buf.data()), len));
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  auto lines = split_lines(file_text);
  // Lines beyond the fourth are ignored. The trusted prefix includes its trailing space, which is
  // stripped from the stored comment.
  if (lines.size() < 4 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    return make_error("signature is not in minisign format");
  }
  // 74 bytes: algorithm, eight-byte key id and 64-byte signature.
  std::uint8_t raw[2 + 8 + 64];
  if (!decode_base64_exact(lines[1], raw, sizeof raw)) {
    return make_error("signature is not in minisign format");
  }
  MinisignSignature sig;
  if (raw[0] == 'E' && raw[1] == 'D') {
    sig.prehashed = true;
  } else if (raw[0] == 'E' && raw[1] == 'd') {
    sig.prehashed = false;
  } else {
    return make_error("unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw + 2, 8);
  std::memcpy(sig.signature.data(), raw + 10, 64);
  // This exact text, without the prefix, is what the global signature covers.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (!decode_base64_exact(lines[3], sig.global_signature.data(), 64)) {
    return make_error("signature is not in minisign format");
  }
  return sig;
}

Status verify_minisign_file(const MinisignPublicKey& key, std::string_view sig_file_text,
                            const std::filesystem::path& file) {
  if (!ensure_sodium()) return make_error("libsodium could not be initialised");
  auto parsed = parse_minisign_signature(sig_file_text);
  if (!parsed) return make_error(parsed.error());
  const MinisignSignature& sig = parsed.value();
  // Checked before reading the file so a wrong key is reported by id, not as a bare verification
  // failure.
  if (sig.key_id != key.key_id) {
    return make_error("signature was made with another key (key id " +
                      minisign_key_id_hex(sig.key_id) + ", expected " +
                      minisign_key_id_hex(key.key_id) + ")");
  }

  std::ifstream in(file, std::ios::binary);
  if (!in) return make_error("cannot read the downloaded archive");
  int verified = -1;
  // Streams the file in 64 KiB chunks into a 64-byte BLAKE2b digest, so large archives are not
  // held in memory.
  if (sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(1 << 16);
    // The last, partial read sets eof and fail, but gcount still holds its bytes, so they are
    // hashed before the loop ends.
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (in.gcount() > 0) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<unsigned long long>(in.gcount()));
      }
    }
    // bad() separates a real read error from the normal end of file that ended the loop.
    if (in.bad()) return make_error("cannot read the downloaded archive");
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    verified =
        crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    // Legacy signatures cover the raw bytes, so the whole file is read into memory.
    std::vector<unsigned char> content((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    if (in.bad()) return make_error("cannot read the downloaded archive");
    verified = crypto_sign_verify_detached(sig.signature.data(), content.data(), content.size(),
                                           key.key.data());
  }
  if (verified != 0) return make_error("signature verification failed");

  // The message is the 64 signature bytes followed by the trusted comment bytes.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return make_error("trusted comment signature verification failed");
  }
  return ok_status();
}

}  // namespace vantrove
