#include "shell/deep_link_intake.hpp"

namespace quor::shell {

// Filled in with the URL parser.
void on_deep_link_urls(platform::App&, const std::string&) {}

}  // namespace quor::shell
