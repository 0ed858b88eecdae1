#include "platform/tasks/manual_clock.hpp"

#include <vector>

namespace quor::platform {

ManualClock::duration ManualClock::now() const {
  std::scoped_lock lock(mutex_);
  return now_;
}

void ManualClock::advance(duration by) {
  std::vector<std::function<void()>> due;
  {
    std::scoped_lock lock(mutex_);
    now_ += by;
    while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
      due.push_back(std::move(sleepers_.begin()->second));
      sleepers_.erase(sleepers_.begin());
    }
  }
  changed_.notify_all();
  for (auto& wake : due) wake();
}

std::size_t ManualClock::sleepers() const {
  std::scoped_lock lock(mutex_);
  return sleepers_.size();
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sleepers_.size() >= count; });
}

void ManualClock::add_sleeper(duration after, std::function<void()> wake) {
  {
    std::scoped_lock lock(mutex_);
    sleepers_.emplace(now_ + after, std::move(wake));
  }
  changed_.notify_all();
}

void ManualClock::drop_sleepers() {
  std::multimap<duration, std::function<void()>> dropped;
  {
    std::scoped_lock lock(mutex_);
    dropped.swap(sleepers_);
  }
  changed_.notify_all();
}

}  // namespace quor::platform
