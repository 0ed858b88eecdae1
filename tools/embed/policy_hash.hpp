// The content-security-policy hash of a script: "'sha256-" + base64 of the digest + "'".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quor::embed {

inline constexpr std::size_t policy_hash_length = 53;

std::string policy_hash(std::span<const std::uint8_t> bytes);

}  // namespace quor::embed
