// The task runtime's timer: the steady clock, or the manual clock a test put in.
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "platform/tasks/task_pools.hpp"

namespace quor::platform {

Task<void> TaskPools::sleep_for(std::chrono::steady_clock::duration duration) {
  if (ManualClock* clock = manual_clock_.get()) {
    auto executor = tasks_.get_executor();
    auto initiation = [clock, duration, executor](auto handler) {
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      clock->add_sleeper(duration, [executor, shared] {
        asio::post(executor, [shared] { std::move (*shared)(); });
      });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                                 asio::use_awaitable);
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

ManualClock& TaskPools::use_manual_clock() {
  if (!manual_clock_) manual_clock_ = std::make_unique<ManualClock>();
  return *manual_clock_;
}

}  // namespace quor::platform
