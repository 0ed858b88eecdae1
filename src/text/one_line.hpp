// Outside text (a manifest's version or address, a server's error) made safe for a log line:
// a control character in it could end the line early and forge the next one.
#pragma once

#include <string>
#include <string_view>

namespace quor::text {

// C0 controls and DEL become \xHH, C1 controls (U+0080 to U+009F) \u00HH; the rest is kept.
std::string one_line(std::string_view text);

}  // namespace quor::text
