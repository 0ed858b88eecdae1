#include "shell/update_task.hpp"

namespace quor::shell {

// The check, download and install road lands with the updater service; until then the
// task ends at once and the application runs the version it is.
platform::Task<void> update_loop(platform::App&) { co_return; }

}  // namespace quor::shell
