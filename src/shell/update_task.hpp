// The periodic self-update.
#pragma once

#include "platform/app.hpp"

namespace quor::shell {

inline constexpr int update_period_seconds = 21'600;

// Spawned once by the setup sequence, detached.
platform::Task<void> update_loop(platform::App& app);

}  // namespace quor::shell
