/*
 * Hashes the script bytes with SHA-256 and wraps the standard base64 of the digest in the quoted
 * policy-source form.
 */
#include "policy_hash.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace quor::embed {

std::string policy_hash(std::span<const std::uint8_t> bytes) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  // The 32-byte digest takes 44 base64 characters plus a terminator, so the result has 8 + 44 + 1
  // = 53 characters.
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text.data()) + "'";
}

}  // namespace quor::embed
