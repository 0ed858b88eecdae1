#include "platform/memory/memory_app.hpp"

#include <algorithm>
#include <variant>

#include "platform/accelerator.hpp"

namespace quor::platform::memory {

MemoryApp::MemoryApp(std::vector<std::string> args) : args_(std::move(args)) {}

void MemoryApp::fail(Op op, std::string text) {
  std::scoped_lock lock(mutex_);
  failures_[op] = std::move(text);
}

void MemoryApp::fail_menu_item(std::string id, std::string text) {
  std::scoped_lock lock(mutex_);
  menu_item_failures_[std::move(id)] = std::move(text);
}

void MemoryApp::heal(Op op) {
  std::scoped_lock lock(mutex_);
  failures_.erase(op);
}

std::optional<std::string> MemoryApp::failure(Op op) const {
  const auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

// ---- driving ----

void MemoryApp::add_window(std::string label) {
  std::scoped_lock lock(mutex_);
  windows_.try_emplace(std::move(label));
}

void MemoryApp::remove_window(const std::string& label) {
  std::scoped_lock lock(mutex_);
  windows_.erase(label);
}

void MemoryApp::set_window_state(const std::string& label, WindowState state) {
  std::scoped_lock lock(mutex_);
  windows_[label] = state;
}

bool MemoryApp::request_close(const std::string& label) {
  const bool prevented =
      dispatch_window_event(Window{label}, WindowEvent{WindowEvent::Kind::close_requested, false});
  if (!prevented) {
    std::scoped_lock lock(mutex_);
    windows_.erase(label);
  }
  return prevented;
}

void MemoryApp::choose_menu_item(const std::string& tray_id, const std::string& item_id) {
  MenuEventHandler handler;
  {
    std::scoped_lock lock(mutex_);
    const auto it = trays_.find(tray_id);
    if (it == trays_.end()) return;
    handler = it->second.builder.on_menu_event;
  }
  if (handler) handler(*this, item_id);
}

void MemoryApp::press_shortcut(const Shortcut& shortcut, ShortcutState state) {
  ShortcutHandler handler;
  bool registered = false;
  {
    std::scoped_lock lock(mutex_);
    if (shortcut_plugin_) handler = shortcut_plugin_->handler;
    registered = std::ranges::any_of(shortcuts_, [&](const Shortcut& s) { return s == shortcut; });
  }
  if (handler && registered) handler(*this, shortcut, ShortcutEvent{shortcut.id, state});
}

void MemoryApp::second_launch(std::vector<std::string> args, std::string cwd) {
  for (const auto& plugin : plugins())
    if (const auto* single = std::get_if<SingleInstancePlugin>(&plugin); single && single->on_second_instance)
      single->on_second_instance(*this, args, cwd);
}

void MemoryApp::deliver_event(const std::string& name, const std::string& payload_json) {
  std::vector<EventHandler> handlers;
  {
    std::scoped_lock lock(mutex_);
    auto [first, last] = listeners_.equal_range(name);
    for (auto it = first; it != last; ++it) handlers.push_back(it->second);
  }
  for (const auto& h : handlers) h(*this, payload_json);
}

void MemoryApp::hold_shortcut_elsewhere(const Shortcut& shortcut) {
  std::scoped_lock lock(mutex_);
  held_elsewhere_.push_back(shortcut);
}

bool MemoryApp::invoke(Invoke& call) {
  const auto& handler = invoke_handler();
  return handler && handler(*this, call);
}

// ---- reading ----

std::optional<WindowState> MemoryApp::window_state(const std::string& label) const {
  std::scoped_lock lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<RecordedEvent> MemoryApp::events() const {
  std::scoped_lock lock(mutex_);
  return events_;
}

void MemoryApp::clear_events() {
  std::scoped_lock lock(mutex_);
  events_.clear();
}

std::optional<TrayState> MemoryApp::tray(const std::string& id) const {
  std::scoped_lock lock(mutex_);
  const auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second;
}

std::optional<int> MemoryApp::exit_code() const {
  std::scoped_lock lock(mutex_);
  return exit_code_;
}

int MemoryApp::restarts() const {
  std::scoped_lock lock(mutex_);
  return restarts_;
}

std::optional<ActivationPolicy> MemoryApp::activation_policy() const {
  std::scoped_lock lock(mutex_);
  return policy_;
}

std::vector<Shortcut> MemoryApp::registered_shortcuts() const {
  std::scoped_lock lock(mutex_);
  return shortcuts_;
}

bool MemoryApp::shortcut_plugin_added() const {
  std::scoped_lock lock(mutex_);
  return shortcut_plugin_.has_value();
}

std::size_t MemoryApp::listener_count(const std::string& name) const {
  std::scoped_lock lock(mutex_);
  return listeners_.count(name);
}

std::optional<std::string> MemoryApp::setup_failure() const {
  std::scoped_lock lock(mutex_);
  return setup_failure_;
}

std::vector<std::string> MemoryApp::plugin_order() const {
  std::vector<std::string> names;
  for (const auto& plugin : plugins()) {
    names.push_back(std::visit(
        [](const auto& p) -> std::string {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, SingleInstancePlugin>) return "single-instance";
          else if constexpr (std::is_same_v<P, DeepLinkPlugin>) return "deep-link";
          else return "updater";
        },
        plugin));
  }
  return names;
}

// ---- the platform operations ----

Result<int> MemoryApp::run_app_loop_impl(embedded::AppContext context) {
  {
    std::scoped_lock lock(mutex_);
    if (auto f = failure(Op::build)) return std::unexpected(*f);
    for (const auto& def : context.windows)
      if (def.create) windows_[def.label] = WindowState{def.visible, false};
    context_ = std::move(context);
  }
  // The loop has started and the windows exist: the setup hook runs once.
  if (const auto& hook = setup_hook()) {
    if (auto done = hook(*this); !done) {
      std::scoped_lock lock(mutex_);
      setup_failure_ = done.error();
      exit_code_ = 101;
      return 101;
    }
  }
  std::scoped_lock lock(mutex_);
  return exit_code_.value_or(0);
}

std::optional<Window> MemoryApp::get_window_impl(std::string_view label) {
  std::scoped_lock lock(mutex_);
  if (!windows_.contains(std::string(label))) return std::nullopt;
  return Window{std::string(label)};
}

Result<> MemoryApp::send_window_message_impl(const Window& w, WindowRequest r) {
  std::scoped_lock lock(mutex_);
  const Op op = r == WindowRequest::show ? Op::show : r == WindowRequest::hide ? Op::hide : Op::set_focus;
  if (auto f = failure(op)) return std::unexpected(*f);
  const auto it = windows_.find(w.label);
  if (it == windows_.end()) return std::unexpected("window not found");
  switch (r) {
    case WindowRequest::show: it->second.visible = true; break;
    case WindowRequest::hide: it->second = WindowState{false, false}; break;
    case WindowRequest::set_focus:
      if (!it->second.visible) return std::unexpected("window is not visible");
      for (auto& [label, state] : windows_) state.focused = false;
      it->second.focused = true;
      break;
  }
  return {};
}

Result<bool> MemoryApp::window_is_visible_impl(const Window& w) {
  std::function<void()> hook;
  {
    std::scoped_lock lock(mutex_);
    hook = before_visibility_query_;
  }
  if (hook) hook();
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::is_visible)) return std::unexpected(*f);
  const auto it = windows_.find(w.label);
  if (it == windows_.end()) return std::unexpected("window not found");
  return it->second.visible;
}

Result<bool> MemoryApp::window_is_focused_impl(const Window& w) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::is_focused)) return std::unexpected(*f);
  const auto it = windows_.find(w.label);
  if (it == windows_.end()) return std::unexpected("window not found");
  return it->second.focused;
}

Result<> MemoryApp::set_activation_policy_impl(ActivationPolicy p) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::activation_policy)) return std::unexpected(*f);
  policy_ = p;
  return {};
}

void MemoryApp::restart_app_impl() {
  int n = 0;
  {
    std::scoped_lock lock(mutex_);
    n = ++restarts_;
  }
  throw ProcessReplaced{n};
}

Result<> MemoryApp::request_exit_impl(int code) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::request_exit)) return std::unexpected(*f);
  exit_code_ = code;
  return {};
}

void MemoryApp::exit_now_impl(int code) {
  {
    std::scoped_lock lock(mutex_);
    exit_code_ = code;
  }
  throw ProcessExited{code};
}

Result<> MemoryApp::emit_event_impl(std::string_view name, std::string payload_json) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::emit)) return std::unexpected(*f);
  events_.push_back(RecordedEvent{std::string(name), std::move(payload_json)});
  return {};
}

void MemoryApp::listen_event_impl(std::string name, EventHandler handler) {
  std::scoped_lock lock(mutex_);
  listeners_.emplace(std::move(name), std::move(handler));
}

Result<MenuItem> MemoryApp::new_menu_item_impl(std::string id, std::string text, bool enabled) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::new_menu_item)) return std::unexpected(*f);
  if (const auto it = menu_item_failures_.find(id); it != menu_item_failures_.end())
    return std::unexpected(it->second);
  return MenuItem{MenuItem::Kind::item, std::move(id), std::move(text), enabled};
}

Result<MenuItem> MemoryApp::new_separator_impl() {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::new_separator)) return std::unexpected(*f);
  return MenuItem{MenuItem::Kind::separator, {}, {}, true};
}

Result<Menu> MemoryApp::new_menu_impl(std::vector<MenuItem> items) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::new_menu)) return std::unexpected(*f);
  return Menu{std::move(items)};
}

Result<> MemoryApp::build_tray_icon_impl(TrayBuilder builder) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::build_tray_icon)) return std::unexpected(*f);
  TrayState state{builder, builder.menu, builder.tooltip};
  trays_[builder.id] = std::move(state);
  return {};
}

std::optional<Tray> MemoryApp::find_tray_impl(std::string_view id) {
  std::scoped_lock lock(mutex_);
  if (!trays_.contains(std::string(id))) return std::nullopt;
  return Tray{std::string(id)};
}

Result<> MemoryApp::tray_set_menu_impl(const Tray& t, Menu menu) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::tray_set_menu)) return std::unexpected(*f);
  const auto it = trays_.find(t.id);
  if (it == trays_.end()) return std::unexpected("tray not found");
  it->second.menu = std::move(menu);
  return {};
}

Result<> MemoryApp::tray_set_tooltip_impl(const Tray& t, std::string text) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::tray_set_tooltip)) return std::unexpected(*f);
  const auto it = trays_.find(t.id);
  if (it == trays_.end()) return std::unexpected("tray not found");
  it->second.tooltip = std::move(text);
  return {};
}

Result<Image> MemoryApp::decode_icon_impl(std::span<const std::uint8_t> png) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::decode_icon)) return std::unexpected(*f);
  // Pixels are not needed in memory; the size stands for the picture.
  return Image{32, 32, std::vector<std::uint8_t>(png.begin(), png.end())};
}

Result<> MemoryApp::add_shortcut_plugin_impl(GlobalShortcutPlugin plugin) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::add_shortcut_plugin)) return std::unexpected(*f);
  shortcut_plugin_ = std::move(plugin);
  return {};
}

Result<Shortcut> MemoryApp::parse_shortcut_impl(std::string_view accelerator) {
  {
    std::scoped_lock lock(mutex_);
    if (auto f = failure(Op::parse_shortcut)) return std::unexpected(*f);
  }
  return parse_accelerator(accelerator);
}

Result<> MemoryApp::register_shortcut_impl(const Shortcut& s) {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::register_shortcut)) return std::unexpected(*f);
  if (!shortcut_plugin_) return std::unexpected("the global shortcut plugin is not added");
  if (std::ranges::any_of(held_elsewhere_, [&](const Shortcut& h) { return h == s; }))
    return std::unexpected("the key combination is held by another program");
  shortcuts_.push_back(s);
  return {};
}

class MemoryApp::ScriptedUpdater final : public Updater {
 public:
  explicit ScriptedUpdater(MemoryApp& app) : app_(app) {}
  ~ScriptedUpdater() override {
    std::scoped_lock lock(app_.mutex_);
    --app_.updater_counts_.alive;
  }

  Result<std::optional<UpdateOffer>> check_update() override {
    std::scoped_lock lock(app_.mutex_);
    ++app_.updater_counts_.checks;
    if (auto f = app_.failure(Op::check_update)) return std::unexpected(*f);
    return app_.update_script_.offer;
  }

  Result<> download_and_install_update(const UpdateOffer&) override {
    std::function<void()> during;
    {
      std::scoped_lock lock(app_.mutex_);
      ++app_.updater_counts_.installs;
      during = app_.update_script_.during_install;
    }
    if (during) during();
    std::scoped_lock lock(app_.mutex_);
    if (auto f = app_.failure(Op::install_update)) return std::unexpected(*f);
    return {};
  }

 private:
  MemoryApp& app_;
};

Result<std::unique_ptr<Updater>> MemoryApp::build_updater_impl() {
  std::scoped_lock lock(mutex_);
  if (auto f = failure(Op::build_updater)) return std::unexpected(*f);
  ++updater_counts_.built;
  ++updater_counts_.alive;
  return std::make_unique<ScriptedUpdater>(*this);
}

void MemoryApp::script_updates(UpdateScript script) {
  std::scoped_lock lock(mutex_);
  update_script_ = std::move(script);
}

void MemoryApp::before_visibility_query(std::function<void()> hook) {
  std::scoped_lock lock(mutex_);
  before_visibility_query_ = std::move(hook);
}

MemoryApp::UpdaterCounts MemoryApp::updater_counts() const {
  std::scoped_lock lock(mutex_);
  return updater_counts_;
}

}  // namespace quor::platform::memory
