// The pool for work that waits on the outside world (sockets, child processes). It starts a
// thread when work arrives and none is free, up to a ceiling, and lets a thread go after it has
// stood idle for a while: an idle dashboard holds no threads for exchanges it is not making.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace quor::platform {

class BlockingPool {
 public:
  static constexpr std::chrono::milliseconds default_idle_release{10'000};

  explicit BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_release = default_idle_release);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the work and starts a thread for it when no idle one will take it. Throws
  // std::system_error, with nothing queued, when a needed thread cannot be started.
  void post(std::move_only_function<void()> work);

  // No queued work starts after this; work already running finishes.
  void stop();
  // Lets the threads finish the queued work (none after a stop) and waits for them to end.
  void join();

  // Threads alive at this moment, idle ones included, and the idle ones alone.
  std::size_t threads() const;
  std::size_t idle_threads() const;

 private:
  using Threads = std::list<std::thread>;
  void work_loop(Threads::iterator self);
  void join_retired();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_release_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_ended_;
  std::deque<std::move_only_function<void()>> queue_;
  Threads running_;
  Threads retired_;  // ended threads, joined by the next post or join
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool joining_ = false;
};

}  // namespace quor::platform
