// The application object as the shell sees it: every window, tray, event, plugin and task
// service, named by the roles the shell uses. Each public operation is a non-virtual entry
// that forwards to a backend's *_impl, so the in-memory backend of the tests and the desktop
// backend differ only behind this line.
//
// Window and tray requests may come from any thread: a backend carries them out on its main
// thread and the caller waits for the result.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "embedded/app_context.hpp"
#include "platform/invoke.hpp"
#include "platform/tasks/task_pools.hpp"
#include "platform/types.hpp"
#include "platform/updater.hpp"

namespace quor::platform {

using WindowEventHandler = std::function<void(App&, const Window&, WindowEvent&)>;
using SetupHook = std::function<Result<>(App&)>;

class App {
 public:
  App();
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- assembly, before the loop runs ----
  void add_plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }
  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
  void set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }
  void add_window_event_handler(WindowEventHandler handler) {
    window_event_handlers_.push_back(std::move(handler));
  }
  // A command, without arguments, that every start of the page calls first: a backend may send it
  // as the document starts loading and hand its answer to the page's first such call.
  void add_page_start_call(std::string command) { page_start_calls_.push_back(std::move(command)); }

  // Builds the application from the configuration and runs the event loop on the calling
  // thread. Gives the loop's exit code when it ends, or the error when building fails.
  Result<int> run_app_loop(embedded::AppContext context) { return run_app_loop_impl(std::move(context)); }

  // ---- managed state: at most one value per type ----
  template <class T>
  void manage_state(std::shared_ptr<T> value) {
    std::scoped_lock lock(state_mutex_);
    states_.try_emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> lookup_state() const {
    std::scoped_lock lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // ---- windows and application services ----
  std::optional<Window> get_window(std::string_view label) { return get_window_impl(label); }
  Result<> send_window_message(const Window& w, WindowRequest r) { return send_window_message_impl(w, r); }
  Result<bool> window_is_visible(const Window& w) { return window_is_visible_impl(w); }
  Result<bool> window_is_focused(const Window& w) { return window_is_focused_impl(w); }
  void prevent_close(WindowEvent& event) { event.close_prevented = true; }
  Result<> set_activation_policy(ActivationPolicy p) { return set_activation_policy_impl(p); }
  // Ends this process and starts the program anew from its stable entry on disk (where an
  // update has just put the new version), with the inherited environment and the launch's
  // arguments except its links, which were delivered once already.
  [[noreturn]] void restart_app() {
    restart_app_impl();
    std::unreachable();
  }
  // Asks the event loop to end with the code.
  Result<> request_exit(int code) { return request_exit_impl(code); }
  // Runs the application's clean-up and ends the process at once.
  [[noreturn]] void exit_now(int code) {
    exit_now_impl(code);
    std::unreachable();
  }
  // The process's command-line arguments, the program path first.
  const std::vector<std::string>& args() const { return args_impl(); }

  // ---- events to every listener, the page included ----
  Result<> emit_event(std::string_view name) { return emit_event_impl(name, "null"); }
  Result<> emit_event_text(std::string_view name, std::string_view text) {
    return emit_event_impl(name, Json(std::string(text)).dump());
  }
  void listen_event(std::string name, EventHandler handler) {
    listen_event_impl(std::move(name), std::move(handler));
  }

  // ---- tray and menus ----
  Result<MenuItem> new_menu_item(std::string id, std::string text, bool enabled) {
    return new_menu_item_impl(std::move(id), std::move(text), enabled);
  }
  Result<MenuItem> new_separator() { return new_separator_impl(); }
  Result<Menu> new_menu(std::vector<MenuItem> items) { return new_menu_impl(std::move(items)); }
  Result<> build_tray_icon(TrayBuilder builder) { return build_tray_icon_impl(std::move(builder)); }
  std::optional<Tray> find_tray(std::string_view id) { return find_tray_impl(id); }
  Result<> tray_set_menu(const Tray& t, Menu menu) { return tray_set_menu_impl(t, std::move(menu)); }
  Result<> tray_set_tooltip(const Tray& t, std::string text) { return tray_set_tooltip_impl(t, std::move(text)); }
  Result<Image> decode_icon(std::span<const std::uint8_t> png) { return decode_icon_impl(png); }

  // ---- plugins ----
  Result<> add_plugin_at_runtime(GlobalShortcutPlugin plugin) { return add_shortcut_plugin_impl(std::move(plugin)); }
  Result<Shortcut> parse_shortcut(std::string_view accelerator) { return parse_shortcut_impl(accelerator); }
  Result<> register_shortcut(const Shortcut& s) { return register_shortcut_impl(s); }
  // An updater for one attempt, configured with the endpoint, the key and the version of the
  // configuration the loop was built from; the error text when those cannot be used.
  Result<std::unique_ptr<Updater>> build_updater() { return build_updater_impl(); }

  // ---- tasks ----
  void spawn_task(std::function<Task<void>()> make_task) { pools().spawn(std::move(make_task)); }
  template <class F>
  auto spawn_blocking(F work) {
    return pools().spawn_blocking(std::move(work));
  }
  TaskPools& pools();

 protected:
  // What the backends share: the handlers installed during assembly.
  const std::vector<Plugin>& plugins() const { return plugins_; }
  const InvokeHandler& invoke_handler() const { return invoke_handler_; }
  const SetupHook& setup_hook() const { return setup_hook_; }
  const std::vector<std::string>& page_start_calls() const { return page_start_calls_; }
  // Stops the task pools and frees what they held; a backend calls it first in its
  // destructor, so that no task, nor what a suspended task owns, reaches a half-destroyed backend.
  void stop_tasks() {
    if (pools_) pools_->shutdown();
    pools_.reset();
  }
  // Runs every window-event handler; tells whether one of them prevented a close.
  bool dispatch_window_event(const Window& w, WindowEvent event);

  virtual Result<int> run_app_loop_impl(embedded::AppContext context) = 0;
  virtual std::optional<Window> get_window_impl(std::string_view label) = 0;
  virtual Result<> send_window_message_impl(const Window& w, WindowRequest r) = 0;
  virtual Result<bool> window_is_visible_impl(const Window& w) = 0;
  virtual Result<bool> window_is_focused_impl(const Window& w) = 0;
  virtual Result<> set_activation_policy_impl(ActivationPolicy p) = 0;
  [[noreturn]] virtual void restart_app_impl() = 0;
  virtual Result<> request_exit_impl(int code) = 0;
  [[noreturn]] virtual void exit_now_impl(int code) = 0;
  virtual const std::vector<std::string>& args_impl() const = 0;
  virtual Result<> emit_event_impl(std::string_view name, std::string payload_json) = 0;
  virtual void listen_event_impl(std::string name, EventHandler handler) = 0;
  virtual Result<MenuItem> new_menu_item_impl(std::string id, std::string text, bool enabled) = 0;
  virtual Result<MenuItem> new_separator_impl() = 0;
  virtual Result<Menu> new_menu_impl(std::vector<MenuItem> items) = 0;
  virtual Result<> build_tray_icon_impl(TrayBuilder builder) = 0;
  virtual std::optional<Tray> find_tray_impl(std::string_view id) = 0;
  virtual Result<> tray_set_menu_impl(const Tray& t, Menu menu) = 0;
  virtual Result<> tray_set_tooltip_impl(const Tray& t, std::string text) = 0;
  virtual Result<Image> decode_icon_impl(std::span<const std::uint8_t> png) = 0;
  virtual Result<> add_shortcut_plugin_impl(GlobalShortcutPlugin plugin) = 0;
  virtual Result<Shortcut> parse_shortcut_impl(std::string_view accelerator) = 0;
  virtual Result<> register_shortcut_impl(const Shortcut& s) = 0;
  virtual Result<std::unique_ptr<Updater>> build_updater_impl() = 0;

 private:
  std::vector<Plugin> plugins_;
  InvokeHandler invoke_handler_;
  SetupHook setup_hook_;
  std::vector<WindowEventHandler> window_event_handlers_;
  std::vector<std::string> page_start_calls_;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::any> states_;

  std::once_flag pools_once_;
  std::unique_ptr<TaskPools> pools_;
};

}  // namespace quor::platform
