// The asynchronous task pool and the blocking pool. Tasks are coroutines on the task pool;
// work that waits on the outside world goes to the blocking pool, and the awaiting task is
// resumed on the task pool when it ends, so no task thread is held meanwhile.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/tasks/blocking_pool.hpp"
#include "platform/tasks/manual_clock.hpp"

namespace quor::platform {

template <class T = void>
using Task = asio::awaitable<T>;

// The text by which an abnormally ended task is reported: "task 7 panicked with message
// \"boom\"", "task 7 panicked" or "task 7 was cancelled".
std::string task_failure_text(std::uint64_t task_id, std::exception_ptr error);

class TaskPools {
 public:
  // The task pool holds `task_threads` from the start; the blocking pool grows on demand up to
  // `blocking_threads` and lets idle threads go.
  TaskPools(std::size_t task_threads, std::size_t blocking_threads);
  ~TaskPools();
  TaskPools(const TaskPools&) = delete;
  TaskPools& operator=(const TaskPools&) = delete;

  // Runs the task detached on the task pool. An exception that escapes it is reported on
  // standard error as one "quor tray: " line; nothing else waits for it.
  void spawn(std::function<Task<void>()> make_task);

  // Runs `work` on the blocking pool and resumes the awaiting task on the task pool with
  // its result, or with the failure text of the blocking task when it threw.
  template <class F, class R = std::invoke_result_t<F&>>
  Task<std::expected<R, std::string>> spawn_blocking(F work) {
    const std::uint64_t id = next_id();
    auto task_executor = tasks_.get_executor();
    // Named rather than passed as a temporary: g++ 12 destroys a lambda temporary of a
    // co_await expression at the wrong address, which frees garbage when it owns memory.
    auto initiation = [this, id, task_executor, work = std::move(work)](auto handler) mutable {
      blocking_.post([id, task_executor, work = std::move(work), handler = std::move(handler)]() mutable {
        std::expected<R, std::string> result = run_caught<R>(id, work);
        asio::post(task_executor, [handler = std::move(handler),
                                   result = std::move(result)]() mutable {
          std::move(handler)(std::move(result));
        });
      });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(std::expected<R, std::string>)>(
        std::move(initiation), asio::use_awaitable);
  }

  // Stops both pools and waits for their threads; tasks still suspended are dropped.
  void shutdown();

  // Resumes the awaiting task on the task pool after the duration (task_sleep.cpp).
  Task<void> sleep_for(std::chrono::steady_clock::duration duration);
  // From now on sleep_for waits on a clock the caller moves by hand; for tests, before any
  // task sleeps.
  ManualClock& use_manual_clock();

  asio::thread_pool& task_pool() { return tasks_; }
  BlockingPool& blocking_pool() { return blocking_; }

 private:
  template <class R, class F>
  static std::expected<R, std::string> run_caught(std::uint64_t id, F& work) {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        return {};
      } else {
        return work();
      }
    } catch (...) {
      return std::unexpected(task_failure_text(id, std::current_exception()));
    }
  }

  std::uint64_t next_id() { return ids_.fetch_add(1, std::memory_order_relaxed); }

  asio::thread_pool tasks_;
  BlockingPool blocking_;
  std::atomic<std::uint64_t> ids_{1};
  std::unique_ptr<ManualClock> manual_clock_;
};

// Thrown inside a task to end it as cancelled.
struct TaskCancelled {};

}  // namespace quor::platform
