// A deterministic in-memory application for the native tests: windows with visible and
// focused flags, a tray with its menu and tooltip, recorded events, and a failure switch for
// every operation that can fail. Requests run at once on the calling thread under one lock;
// handlers are called without it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace quor::platform::memory {

// Thrown by restart_app, so that a test can see the process being replaced.
struct ProcessReplaced {
  int restarts = 0;
};

// Thrown by exit_now.
struct ProcessExited {
  int code = 0;
};

struct RecordedEvent {
  std::string name;
  std::string payload_json;
  bool operator==(const RecordedEvent&) const = default;
};

// Operations that a test can make fail.
enum class Op {
  build,               // run_app_loop cannot build the application
  show, hide, set_focus,
  is_visible, is_focused,
  activation_policy,
  emit,
  new_menu_item, new_separator, new_menu,
  build_tray_icon, decode_icon,
  tray_set_menu, tray_set_tooltip,
  request_exit,
  add_shortcut_plugin, parse_shortcut, register_shortcut,
  build_updater, check_update, install_update,
};

// What the in-memory updater finds and does. Every check finds `offer` (none: no update); an
// install runs `during_install` first, then fails when Op::install_update is set.
struct UpdateScript {
  std::optional<UpdateOffer> offer;
  std::function<void()> during_install;
};

struct TrayState {
  TrayBuilder builder;
  Menu menu;
  std::string tooltip;
};

struct WindowState {
  bool visible = false;
  bool focused = false;
};

class MemoryApp final : public App {
 public:
  explicit MemoryApp(std::vector<std::string> args = {"quor"});
  ~MemoryApp() override { stop_tasks(); }

  // ---- failure injection ----
  void fail(Op op, std::string text);
  // new_menu_item fails only for the item with this id.
  void fail_menu_item(std::string id, std::string text);
  void heal(Op op);

  // ---- what a test drives ----
  void add_window(std::string label);  // without run_app_loop
  void remove_window(const std::string& label);
  void set_window_state(const std::string& label, WindowState state);
  // A close request of the window, as the window system sends it; gives whether it was refused.
  bool request_close(const std::string& label);
  void choose_menu_item(const std::string& tray_id, const std::string& item_id);
  // Press or release every registered shortcut with this accelerator.
  void press_shortcut(const Shortcut& shortcut, ShortcutState state);
  void second_launch(std::vector<std::string> args, std::string cwd);
  // An application event as a plugin delivers it (for instance deep links).
  void deliver_event(const std::string& name, const std::string& payload_json);
  // Take someone else's shortcut: registering it then fails as taken.
  void hold_shortcut_elsewhere(const Shortcut& shortcut);
  void script_updates(UpdateScript script);
  // Runs at every visibility query, before it is answered and without the lock.
  void before_visibility_query(std::function<void()> hook);

  // ---- what a test reads ----
  std::optional<WindowState> window_state(const std::string& label) const;
  std::vector<RecordedEvent> events() const;
  void clear_events();
  std::optional<TrayState> tray(const std::string& id) const;
  std::optional<int> exit_code() const;
  int restarts() const;
  std::optional<ActivationPolicy> activation_policy() const;
  std::vector<Shortcut> registered_shortcuts() const;
  bool shortcut_plugin_added() const;
  std::size_t listener_count(const std::string& name) const;
  std::optional<std::string> setup_failure() const;
  struct UpdaterCounts {
    int built = 0, checks = 0, installs = 0, alive = 0;
  };
  UpdaterCounts updater_counts() const;
  const embedded::AppContext* context() const { return context_ ? &*context_ : nullptr; }
  std::vector<std::string> plugin_order() const;
  // Call the installed invoke handler as the bridge would; gives the answer when there is one.
  bool invoke(Invoke& call);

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
  class ScriptedUpdater;

  std::optional<std::string> failure(Op op) const;  // with the lock held

  std::vector<std::string> args_;
  mutable std::mutex mutex_;
  std::map<Op, std::string> failures_;
  std::map<std::string, std::string> menu_item_failures_;
  std::map<std::string, WindowState> windows_;
  std::map<std::string, TrayState> trays_;
  std::vector<RecordedEvent> events_;
  std::multimap<std::string, EventHandler> listeners_;
  std::optional<GlobalShortcutPlugin> shortcut_plugin_;
  std::vector<Shortcut> shortcuts_;
  std::vector<Shortcut> held_elsewhere_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  std::optional<ActivationPolicy> policy_;
  std::optional<std::string> setup_failure_;
  std::optional<embedded::AppContext> context_;
  UpdateScript update_script_;
  UpdaterCounts updater_counts_;
  std::function<void()> before_visibility_query_;
};

}  // namespace quor::platform::memory
