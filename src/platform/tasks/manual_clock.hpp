// A clock that moves only when told to, so a test runs a task that sleeps for hours in no
// time: TaskPools::sleep_for waits on it once a test has put it in place.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

namespace quor::platform {

class ManualClock {
 public:
  using duration = std::chrono::steady_clock::duration;

  ManualClock() = default;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // Time since the clock was made.
  duration now() const;
  // Moves the time on and wakes every sleeper whose time has come, earliest first.
  void advance(duration by);
  std::size_t sleepers() const;
  // Blocks (for real) until `count` tasks sleep on the clock or the time-out passes.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const;

  // Called by the task pools: `wake` runs once the clock reaches now + `after`.
  void add_sleeper(duration after, std::function<void()> wake);
  // Forgets every sleeper without waking it; the pools do it when they stop.
  void drop_sleepers();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  duration now_{};
  std::multimap<duration, std::function<void()>> sleepers_;
};

}  // namespace quor::platform
