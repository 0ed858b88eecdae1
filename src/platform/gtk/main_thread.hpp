// Carries work to the GLib main thread: posted (fire and forget, in order) or run with the
// caller waiting for the result.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace quor::platform::gtk {

// Names the calling thread as the one that runs the GTK main loop.
void claim_main_thread();
// Whether the calling thread is the GTK main thread.
bool on_main_thread();

// Queues the work on the main loop; posts from one thread run in the order posted.
void post_to_main(std::function<void()> work);

// Runs the work on the main thread and gives its result; directly when already there.
template <class F, class R = std::invoke_result_t<F&>>
R run_on_main(F work) {
  if (on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main([promise, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future.get();
}

}  // namespace quor::platform::gtk
