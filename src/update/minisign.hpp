// Signatures in the minisign format, checked with Ed25519: the key id must match, the
// signature covers the file (or its BLAKE2b-512 hash for the prehashed kind), and the global
// signature covers the signature and the trusted comment, which is what it vouches for.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quor::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The text of a public-key file (a comment line, then the key line), or the base64 form of
// that text as the configuration holds it.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// The key id as minisign prints it: sixteen upper-case hex digits, last byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks the signature file text against the data; gives the trusted comment when it holds.
std::expected<std::string, std::string> verify_signature(std::span<const std::uint8_t> data,
                                                         std::string_view signature_file, const PublicKey& key);

}  // namespace quor::update
