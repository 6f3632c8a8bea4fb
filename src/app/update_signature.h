#pragma once
// Verification of minisign signatures (Ed25519 over the file, or over its
// BLAKE2b-512 hash) with libsodium.
//
// Public key file (two lines):
//   untrusted comment: <text>
//   Base64( "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes) )
// Signature file (four lines):
//   untrusted comment: <text>
//   Base64( algorithm (2 bytes) | key id (8 bytes) | signature (64 bytes) )
//   trusted comment: <text>
//   Base64( global signature (64 bytes) )
// Algorithm "ED" signs BLAKE2b-512(file) ("prehashed"); "Ed" signs the file
// itself (legacy). The global signature signs signature | trusted comment
// text, so the trusted comment cannot be altered either.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/result.h"

namespace vantrove {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for legacy "Ed"
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a minisign public key file (comment line optional).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// The build setting form: Base64 of the public key file's text.
Result<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view base64_text);

// The text of a .minisig file.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks that sig_file_text is a valid signature of the file by the key:
// matching key id, file signature and trusted-comment signature.
Status verify_minisign_file(const MinisignPublicKey& key, std::string_view sig_file_text,
                            const std::filesystem::path& file);

// Key id as minisign prints it: 16 upper-case hex digits.
std::string minisign_key_id_hex(const MinisignKeyId& id);

}  // namespace vantrove
