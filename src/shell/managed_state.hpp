// The application's two managed states, the only data of the program shared between threads.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace quor::shell {

// The newest "quor://join/" link not yet taken by the page.
class PendingJoin {
 public:
  // Runs `fn` on the guarded link. A lock whose holder left by an exception is poisoned:
  // from then on `with_lock` gives false without running `fn` and the link stays as it is.
  template <class F>
  bool with_lock(F&& fn) {
    std::scoped_lock lock(mutex_);
    if (poisoned_) return false;
    const int unwinding = std::uncaught_exceptions();
    struct PoisonOnUnwind {
      bool& poisoned;
      int unwinding;
      ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > unwinding) poisoned = true;
      }
    } guard{poisoned_, unwinding};
    fn(link_);
    return true;
  }

  // Replaces the link; false when the lock is poisoned.
  bool replace(std::string link) {
    return with_lock([&](std::optional<std::string>& held) { held = std::move(link); });
  }

  // Moves the link out, leaving none; none too when the lock is poisoned.
  std::optional<std::string> take() {
    std::optional<std::string> out;
    with_lock([&](std::optional<std::string>& held) { out = std::exchange(held, std::nullopt); });
    return out;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<std::string> link_;
};

// Set once an update is installed; whoever exchanges it from true restarts the application.
struct UpdateReady {
  std::atomic<bool> flag{false};

  void mark_installed() { flag.store(true, std::memory_order_release); }
  bool take() { return flag.exchange(false, std::memory_order_acq_rel); }
};
static_assert(sizeof(std::atomic<bool>) == 1, "UpdateReady is one byte wide");

}  // namespace quor::shell
