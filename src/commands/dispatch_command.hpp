// The eight native commands the page calls, dispatched by their exact names.
#pragma once

#include "platform/app.hpp"

namespace quor::commands {

// Answers the call exactly once and gives true for the eight names; false for any other,
// leaving the responder to the bridge.
bool dispatch_command(platform::App& app, platform::Invoke& call);

}  // namespace quor::commands
