// The application object of the desktop backend. Window, tray and shortcut work happens on
// the GTK main thread; requests from other threads are carried there and waited for.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/hotkeys/hotkey_host.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/tray/tray_host.hpp"

namespace quor::platform::gtk {

inline constexpr const char* window_not_found = "window not found";
inline constexpr const char* loop_not_running = "the event loop is not running";

class GtkApp final : public App {
 public:
  GtkApp(int argc, char** argv);
  ~GtkApp() override;

  // Main thread only; null when the window does not exist.
  MainWindow* find_window(std::string_view label);
  // Runs the work on the main thread while the loop runs; the fallback otherwise.
  template <class F, class R = std::invoke_result_t<F&>>
  R on_main(F work, R fallback) {
    if (on_main_thread()) return work();
    if (!loop_running_.load()) return fallback;
    return run_on_main(std::move(work));
  }

 protected:
  Result<int> run_app_loop_impl(embedded::AppContext context) override;
  std::optional<Window> get_window_impl(std::string_view label) override;
  Result<> send_window_message_impl(const Window& w, WindowRequest r) override;
  Result<bool> window_is_visible_impl(const Window& w) override;
  Result<bool> window_is_focused_impl(const Window& w) override;
  Result<> set_activation_policy_impl(ActivationPolicy p) override;
  [[noreturn]] void restart_app_impl() override;
  Result<> request_exit_impl(int code) override;
  [[noreturn]] void exit_now_impl(int code) override;
  const std::vector<std::string>& args_impl() const override { return args_; }
  Result<> emit_event_impl(std::string_view name, std::string payload_json) override;
  void listen_event_impl(std::string name, EventHandler handler) override;
  Result<MenuItem> new_menu_item_impl(std::string id, std::string text, bool enabled) override;
  Result<MenuItem> new_separator_impl() override;
  Result<Menu> new_menu_impl(std::vector<MenuItem> items) override;
  Result<> build_tray_icon_impl(TrayBuilder builder) override;
  std::optional<Tray> find_tray_impl(std::string_view id) override;
  Result<> tray_set_menu_impl(const Tray& t, Menu menu) override;
  Result<> tray_set_tooltip_impl(const Tray& t, std::string text) override;
  Result<Image> decode_icon_impl(std::span<const std::uint8_t> png) override;
  Result<> add_shortcut_plugin_impl(GlobalShortcutPlugin plugin) override;
  Result<Shortcut> parse_shortcut_impl(std::string_view accelerator) override;
  Result<> register_shortcut_impl(const Shortcut& s) override;
  Result<std::unique_ptr<Updater>> build_updater_impl() override;

 private:
  Result<> claim_instance();
  void create_windows();
  void run_setup();
  void handle_page_call(const std::string& label, PageCall call);
  Result<Json> run_builtin(const std::string& command, const Json& args);
  void deliver_app_event(const std::string& name, const std::string& payload_json);
  void deliver_deep_links(const std::vector<std::string>& args);
  void on_second_launch(LaunchMessage message);
  void quit_loop();
  // Ends every GTK object on the loop's thread, once the loop is over.
  void close_windows();
  // Drops what must not outlive the process image: the instance socket and its lock.
  void release_instance();
  [[noreturn]] void exec_restart();
  std::string configured_text(const Shortcut& s) const;

  int argc_;
  char** argv_;
  std::vector<std::string> args_;
  std::filesystem::path start_cwd_;
  std::optional<std::filesystem::path> program_;

  std::optional<embedded::AppContext> context_;
  std::unique_ptr<PrimaryInstance> instance_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> loop_running_{false};
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_requested_{false};
  std::optional<std::string> setup_failure_;

  // Main thread only, from here on.
  GObjectPtr<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<MainWindow>, std::less<>> windows_;
  std::map<std::string, int, std::less<>> page_listeners_;
  std::unique_ptr<TrayHost> tray_;
  std::map<std::string, MenuEventHandler, std::less<>> tray_handlers_;
  std::unique_ptr<HotkeyHost> hotkeys_;
  std::optional<GlobalShortcutPlugin> shortcut_plugin_;
  // The desktop's token for the shortcut press being handled, used by the show it leads to.
  std::string activation_token_;

  // Any thread.
  // The texts shortcuts were parsed from, for the lines the hotkey host writes later.
  mutable std::mutex accelerators_mutex_;
  std::map<std::uint32_t, std::string> accelerator_texts_;
  mutable std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;
  std::mutex listeners_mutex_;
  std::multimap<std::string, EventHandler, std::less<>> listeners_;
};

}  // namespace quor::platform::gtk
