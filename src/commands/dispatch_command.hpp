// The eight native commands the page calls, dispatched by their exact names.
#pragma once

#include "daemon_link/daemon_exchange.hpp"
#include "platform/app.hpp"

namespace quor::commands {

// What the commands reach outside the process. The application uses the defaults; tests
// point daemon_request at their own loopback server.
struct CommandOptions {
  daemon_link::DaemonEndpoint daemon;
};

// Answers the call exactly once and gives true for the eight names; false for any other,
// leaving the responder to the bridge.
bool dispatch_command(platform::App& app, platform::Invoke& call);
bool dispatch_command_with(platform::App& app, platform::Invoke& call, const CommandOptions& options);

}  // namespace quor::commands
