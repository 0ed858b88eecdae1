#include "platform/app.hpp"

#include <algorithm>
#include <thread>

namespace quor::platform {

App::App() = default;

App::~App() {
  if (pools_) pools_->shutdown();
}

TaskPools& App::pools() {
  // Created on first use, as the shell's first spawn needs it.
  std::call_once(pools_once_, [this] {
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    pools_ = std::make_unique<TaskPools>(cores, 64);
  });
  return *pools_;
}

bool App::dispatch_window_event(const Window& w, WindowEvent event) {
  for (const auto& handler : window_event_handlers_) handler(*this, w, event);
  return event.close_prevented;
}

}  // namespace quor::platform
