// UTF-8 as the URL Standard reads it: decoded with replacement, never rejected.
#pragma once

#include <string>
#include <string_view>

namespace quor::url::detail {

// The Encoding Standard's "UTF-8 decode without BOM", re-encoded: each maximal invalid
// subpart becomes U+FFFD and a leading byte-order mark is kept.
std::string scrub_utf8(std::string_view bytes);

bool is_ascii(std::string_view text);

}  // namespace quor::url::detail
