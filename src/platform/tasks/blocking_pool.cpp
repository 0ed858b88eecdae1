#include "platform/tasks/blocking_pool.hpp"

#include <iterator>
#include <utility>

namespace quor::platform {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_release)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_release_(idle_release) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
}

void BlockingPool::post(std::move_only_function<void()> work) {
  {
    std::scoped_lock lock(mutex_);
    // Every idle thread takes one queued item; start one more only for work none of them will take.
    if (!stopping_ && !joining_ && queue_.size() + 1 > idle_ && running_.size() < max_threads_) {
      running_.emplace_back();
      const auto self = std::prev(running_.end());
      try {
        // The thread waits for this lock before it looks at its own handle, so it is set by then.
        *self = std::thread([this, self] { work_loop(self); });
      } catch (...) {
        running_.erase(self);
        throw;
      }
    }
    queue_.push_back(std::move(work));
  }
  work_ready_.notify_one();
  join_retired();
}

void BlockingPool::work_loop(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) break;
    if (!queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      work = nullptr;  // whatever the work owned goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (joining_) break;
    ++idle_;
    const bool woken =
        work_ready_.wait_for(lock, idle_release_, [this] { return stopping_ || joining_ || !queue_.empty(); });
    --idle_;
    if (!woken) break;  // idle for the whole release time
  }
  retired_.splice(retired_.end(), running_, self);
  if (running_.empty()) all_ended_.notify_all();
}

void BlockingPool::join_retired() {
  Threads ended;
  {
    std::scoped_lock lock(mutex_);
    ended.swap(retired_);
  }
  for (auto& thread : ended) thread.join();
}

void BlockingPool::stop() {
  {
    std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
}

void BlockingPool::join() {
  {
    std::unique_lock lock(mutex_);
    joining_ = true;
    work_ready_.notify_all();
    all_ended_.wait(lock, [this] { return running_.empty(); });
  }
  join_retired();
}

std::size_t BlockingPool::threads() const {
  std::scoped_lock lock(mutex_);
  return running_.size();
}

std::size_t BlockingPool::idle_threads() const {
  std::scoped_lock lock(mutex_);
  return idle_;
}

}  // namespace quor::platform
