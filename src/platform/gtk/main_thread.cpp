#include "platform/gtk/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace quor::platform::gtk {
namespace {

std::atomic<std::thread::id> main_thread_id{};

}  // namespace

void claim_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quor::platform::gtk
