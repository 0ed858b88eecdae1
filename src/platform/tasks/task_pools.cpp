#include "platform/tasks/task_pools.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace quor::platform {

std::string task_failure_text(std::uint64_t task_id, std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const TaskCancelled&) {
    return fmt::format("task {} was cancelled", task_id);
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message \"{}\"", task_id, e.what());
  } catch (...) {
  }
  return fmt::format("task {} panicked", task_id);
}

TaskPools::TaskPools(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(task_threads), blocking_(blocking_threads) {}

TaskPools::~TaskPools() { shutdown(); }

void TaskPools::spawn(std::function<Task<void>()> make_task) {
  const std::uint64_t id = next_id();
  asio::co_spawn(tasks_, std::move(make_task), [id](std::exception_ptr error) {
    if (error) std::fprintf(stderr, "quor tray: %s\n", task_failure_text(id, error).c_str());
  });
}

void TaskPools::shutdown() {
  tasks_.stop();
  blocking_.stop();
  tasks_.join();
  blocking_.join();
  if (manual_clock_) manual_clock_->drop_sleepers();
}

}  // namespace quor::platform
