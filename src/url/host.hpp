// The host parser: IPv6 in brackets, opaque hosts of non-special URLs, and domains with
// their IPv4 forms for special ones. Gives the host already serialised.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quor::url::detail {

std::expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace quor::url::detail
