// Finds the inline script elements of an HTML page, whose contents the policy must hash.
#pragma once

#include <string_view>
#include <vector>

namespace quor::embed {

// The contents of every script element that has any, in document order; script elements
// inside comments are not elements and are skipped.
std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace quor::embed
