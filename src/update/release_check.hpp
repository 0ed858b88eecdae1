// What makes a downloaded archive installable: a signature by the trusted key whose trusted
// comment names exactly this version and platform. Shared by the service and the install
// step that runs with administrator rights, which checks again with its own compiled-in key.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "update/minisign.hpp"

namespace quor::update {

std::expected<void, std::string> check_release(std::span<const std::uint8_t> archive, std::string_view signature,
                                               const PublicKey& key, std::string_view version_text);

}  // namespace quor::update
