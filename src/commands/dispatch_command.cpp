#include "commands/dispatch_command.hpp"

namespace quor::commands {

// Filled in with the command surface.
bool dispatch_command(platform::App&, platform::Invoke&) { return false; }

}  // namespace quor::commands
