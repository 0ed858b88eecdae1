#include "update/release_check.hpp"

#include <fmt/format.h>

#include "update/manifest.hpp"

namespace quor::update {

std::expected<void, std::string> check_release(std::span<const std::uint8_t> archive, std::string_view signature,
                                               const PublicKey& key, std::string_view version_text) {
  auto trusted = verify_signature(archive, signature, key);
  if (!trusted) return std::unexpected(trusted.error());
  const std::string expected = trusted_comment_for(version_text, this_platform);
  if (*trusted != expected)
    return std::unexpected(
        fmt::format("the signature vouches for \"{}\", not for \"{}\"", *trusted, expected));
  return {};
}

}  // namespace quor::update
