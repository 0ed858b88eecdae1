#include "platform/gtk/gtk_application.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <variant>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "embedded/permission_check.hpp"
#include "platform/accelerator.hpp"
#include "platform/gtk/asset_scheme.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/program_path.hpp"

namespace quor::platform::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* app_folder = "quorvalemint";
constexpr const char* fallback_instance_name = "quorvalemint";
constexpr std::string_view deep_link_prefix = "quor:";
constexpr const char* builtin_listen = "plugin:event|listen";
constexpr const char* builtin_unlisten = "plugin:event|unlisten";
constexpr const char* builtin_version = "plugin:app|version";

constexpr const char* window_not_found = "window not found";
constexpr const char* loop_not_running = "the event loop is not running";

fs::path current_directory() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path("/") : cwd;
}

// The page's own data and cache folders; WebKit writes nothing elsewhere.
GObjectPtr<WebKitWebContext> make_web_context() {
  const fs::path data = fs::path(g_get_user_data_dir()) / app_folder / "webview";
  const fs::path cache = fs::path(g_get_user_cache_dir()) / app_folder / "webview";
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                       cache.c_str(), nullptr));
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

std::optional<fs::path> program_at_start(const char* argv0, const fs::path& cwd) {
  const char* path = std::getenv("PATH");
  return resolve_program_path(argv0 ? argv0 : "", cwd, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

}  // namespace

GtkApp::GtkApp(int argc, char** argv)
    : argc_(argc), argv_(argv), start_cwd_(current_directory()) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
  program_ = program_at_start(argc > 0 ? argv[0] : nullptr, start_cwd_);
}

GtkApp::~GtkApp() {
  release_instance();
  if (loop_) g_main_loop_unref(loop_);
}

void GtkApp::close_windows() {
  {
    std::scoped_lock lock(labels_mutex_);
    labels_.clear();
  }
  windows_.clear();
  tray_handlers_.clear();
  tray_.reset();
  hotkeys_.reset();
  web_context_.reset();
  // Let the web processes hear that their views are gone.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

MainWindow* GtkApp::find_window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// ---- the loop ----

Result<> GtkApp::claim_instance() {
  const SingleInstancePlugin* single = nullptr;
  for (const auto& plugin : plugins())
    if (const auto* p = std::get_if<SingleInstancePlugin>(&plugin)) single = p;
  if (!single) return {};
  auto directory = instance_directory();
  if (!directory) return std::unexpected(directory.error());
  const std::string name = context_->identifier.empty() ? fallback_instance_name : context_->identifier;
  auto claim = claim_single_instance(*directory, name, LaunchMessage{args_, start_cwd_.string()});
  if (!claim) return std::unexpected(claim.error());
  if (std::holds_alternative<HandedOver>(*claim)) return std::unexpected(std::string());
  instance_ = std::move(std::get<std::unique_ptr<PrimaryInstance>>(*claim));
  return {};
}

Result<int> GtkApp::run_app_loop_impl(embedded::AppContext context) {
  claim_main_thread();
  context_ = std::move(context);

  // Before anything is put on the screen: a second launch hands over and ends here.
  if (auto claimed = claim_instance(); !claimed) {
    if (claimed.error().empty()) return 0;
    return std::unexpected(claimed.error());
  }

  if (!gtk_init_check(&argc_, &argv_)) return std::unexpected("cannot open the display");

  web_context_ = make_web_context();
  register_asset_scheme(web_context_.get(), *context_);
  tray_ = TrayHost::create([this](const std::string& tray_id, const std::string& item_id) {
    const auto it = tray_handlers_.find(tray_id);
    if (it != tray_handlers_.end() && it->second) it->second(*this, item_id);
  });
  create_windows();

  if (instance_) {
    if (auto listening = instance_->listen([this](LaunchMessage m) { on_second_launch(std::move(m)); });
        !listening)
      return std::unexpected(listening.error());
  }

  loop_ = g_main_loop_new(nullptr, FALSE);
  post_to_main([this] { run_setup(); });
  loop_running_ = true;
  g_main_loop_run(loop_);
  loop_running_ = false;
  // Work posted just before the end still runs, so no waiting caller hangs on it.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  if (restart_requested_) exec_restart();
  close_windows();
  if (setup_failure_) return std::unexpected(fmt::format("setup failed: {}", *setup_failure_));
  return exit_code_.load();
}

void GtkApp::create_windows() {
  for (const auto& def : context_->windows) {
    if (!def.create) continue;
    const std::string label = def.label;
    WindowCallbacks callbacks;
    callbacks.close_requested = [this, label] {
      return dispatch_window_event(Window{label}, WindowEvent{WindowEvent::Kind::close_requested, false});
    };
    callbacks.focus_changed = [this, label](bool focused) {
      (void)dispatch_window_event(
          Window{label}, WindowEvent{focused ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused, false});
    };
    callbacks.page_call = [this, label](PageCall call) { handle_page_call(label, std::move(call)); };
    callbacks.page_replaced = [this] { page_listeners_.clear(); };
    windows_[label] =
        std::make_unique<MainWindow>(web_context_.get(), def, context_->default_window_icon_rgba, std::move(callbacks));
    std::scoped_lock lock(labels_mutex_);
    labels_.insert(label);
  }
}

void GtkApp::run_setup() {
  if (const auto& hook = setup_hook()) {
    if (auto done = hook(*this); !done) {
      setup_failure_ = done.error();
      exit_code_ = 101;
      quit_loop();
      return;
    }
  }
  // The setup hook has installed the deep-link listener by now.
  deliver_deep_links(args_);
}

void GtkApp::quit_loop() {
  if (loop_) g_main_loop_quit(loop_);
}

void GtkApp::release_instance() {
  if (instance_) instance_->release();
}

void GtkApp::exec_restart() {
  release_instance();
  if (!program_) {
    std::fputs("quor tray: restart failed: the program's path is unknown\n", stderr);
    std::_Exit(101);
  }
  std::fflush(nullptr);
  const std::string error = exec_program(*program_, args_);
  std::fprintf(stderr, "quor tray: restart failed: %s: %s\n", program_->c_str(), error.c_str());
  std::_Exit(101);
}

// ---- second launches and deep links ----

void GtkApp::on_second_launch(LaunchMessage message) {
  // Listener thread: the callback belongs on the task pool, deep links on the main thread.
  post_to_main([this, args = message.args] { deliver_deep_links(args); });
  for (const auto& plugin : plugins()) {
    const auto* single = std::get_if<SingleInstancePlugin>(&plugin);
    if (!single || !single->on_second_instance) continue;
    asio::post(pools().task_pool(), [this, handler = single->on_second_instance, message] {
      handler(*this, message.args, message.cwd);
    });
  }
}

void GtkApp::deliver_deep_links(const std::vector<std::string>& args) {
  const bool deep_links_on = std::ranges::any_of(
      plugins(), [](const Plugin& p) { return std::holds_alternative<DeepLinkPlugin>(p); });
  if (!deep_links_on) return;
  Json urls = Json::array();
  for (const auto& a : args)
    if (a.starts_with(deep_link_prefix)) urls.push_back(a);
  if (!urls.empty()) deliver_app_event(deep_link_event, urls.dump());
}

// ---- events ----

void GtkApp::deliver_app_event(const std::string& name, const std::string& payload_json) {
  std::vector<EventHandler> handlers;
  {
    std::scoped_lock lock(listeners_mutex_);
    auto [first, last] = listeners_.equal_range(name);
    for (auto it = first; it != last; ++it) handlers.push_back(it->second);
  }
  for (const auto& h : handlers) h(*this, payload_json);
}

Result<> GtkApp::emit_event_impl(std::string_view name, std::string payload_json) {
  const std::string event(name);
  deliver_app_event(event, payload_json);
  if (!loop_running_ && !on_main_thread()) return std::unexpected(loop_not_running);
  post_to_main([this, event, payload = std::move(payload_json)] {
    const auto it = page_listeners_.find(event);
    if (it == page_listeners_.end() || it->second <= 0) return;
    for (auto& [label, window] : windows_) window->deliver_event(event, payload);
  });
  return {};
}

void GtkApp::listen_event_impl(std::string name, EventHandler handler) {
  std::scoped_lock lock(listeners_mutex_);
  listeners_.emplace(std::move(name), std::move(handler));
}

// ---- the bridge ----

void GtkApp::handle_page_call(const std::string& label, PageCall call) {
  auto reply = call.reply;
  auto answer = [reply](Result<Json> result) {
    const Json out = result ? Json{{"ok", true}, {"value", std::move(*result)}}
                            : Json{{"ok", false}, {"error", std::move(result.error())}};
    std::string text = out.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (on_main_thread()) reply->send(text);
    else post_to_main([reply, text = std::move(text)] { reply->send(text); });
  };

  const Json message = Json::parse(call.message, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    answer(std::unexpected("malformed bridge message"));
    return;
  }
  const std::string command = message["cmd"].get<std::string>();
  Json args = message.contains("args") ? message["args"] : Json::object();

  const bool local = is_asset_url(call.page_uri);
  switch (embedded::route_call(*context_, command, local, label)) {
    case embedded::CallRoute::not_allowed:
      answer(std::unexpected(command_not_allowed_text(command)));
      return;
    case embedded::CallRoute::builtin_allowed:
      answer(run_builtin(command, args));
      return;
    case embedded::CallRoute::own_command:
      break;
  }
  Invoke invoke{command, std::move(args), Responder(answer)};
  const auto& handler = invoke_handler();
  const bool handled = handler && handler(*this, invoke);
  if (!handled) invoke.responder.reject(command_not_found_text(command));
}

Result<Json> GtkApp::run_builtin(const std::string& command, const Json& args) {
  if (command == builtin_version) return Json(context_->version_text);
  if (command == builtin_listen || command == builtin_unlisten) {
    const auto event = args.is_object() ? args.find("event") : args.end();
    if (!args.is_object() || event == args.end() || !event->is_string())
      return std::unexpected(fmt::format("command {} is missing its argument event", command));
    int& count = page_listeners_[event->get<std::string>()];
    if (command == builtin_listen) {
      ++count;
      return args.contains("handler") ? args["handler"] : Json(nullptr);
    }
    if (count > 0) --count;
    return Json(nullptr);
  }
  // Granted, but nothing of the page needs it.
  return std::unexpected(command_not_found_text(command));
}

// ---- windows ----

std::optional<Window> GtkApp::get_window_impl(std::string_view label) {
  std::scoped_lock lock(labels_mutex_);
  if (!labels_.contains(label)) return std::nullopt;
  return Window{std::string(label)};
}

Result<> GtkApp::send_window_message_impl(const Window& w, WindowRequest r) {
  return on_main(
      [&]() -> Result<> {
        MainWindow* window = find_window(w.label);
        if (!window) return std::unexpected(window_not_found);
        switch (r) {
          case WindowRequest::show: window->show(); return {};
          case WindowRequest::hide: window->hide(); return {};
          case WindowRequest::set_focus: return window->focus();
        }
        return {};
      },
      Result<>(std::unexpected(loop_not_running)));
}

Result<bool> GtkApp::window_is_visible_impl(const Window& w) {
  return on_main(
      [&]() -> Result<bool> {
        MainWindow* window = find_window(w.label);
        if (!window) return std::unexpected(window_not_found);
        return window->visible();
      },
      Result<bool>(std::unexpected(loop_not_running)));
}

Result<bool> GtkApp::window_is_focused_impl(const Window& w) {
  return on_main(
      [&]() -> Result<bool> {
        MainWindow* window = find_window(w.label);
        if (!window) return std::unexpected(window_not_found);
        return window->focused();
      },
      Result<bool>(std::unexpected(loop_not_running)));
}

// A desktop without a Dock: the window list shows the window only while it is shown.
Result<> GtkApp::set_activation_policy_impl(ActivationPolicy) { return {}; }

// ---- ending ----

void GtkApp::restart_app_impl() {
  if (on_main_thread() || !loop_running_) exec_restart();
  // The loop ends first, then the main thread replaces the process; this thread waits.
  restart_requested_ = true;
  quit_loop();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

Result<> GtkApp::request_exit_impl(int code) {
  if (!loop_) return std::unexpected(loop_not_running);
  exit_code_ = code;
  quit_loop();
  return {};
}

void GtkApp::exit_now_impl(int code) {
  release_instance();
  std::fflush(nullptr);
  std::_Exit(code);
}

// ---- tray and menus ----

Result<MenuItem> GtkApp::new_menu_item_impl(std::string id, std::string text, bool enabled) {
  return MenuItem{MenuItem::Kind::item, std::move(id), std::move(text), enabled};
}

Result<MenuItem> GtkApp::new_separator_impl() { return MenuItem{MenuItem::Kind::separator, {}, {}, true}; }

Result<Menu> GtkApp::new_menu_impl(std::vector<MenuItem> items) { return Menu{std::move(items)}; }

Result<> GtkApp::build_tray_icon_impl(TrayBuilder builder) {
  return on_main(
      [&]() -> Result<> {
        if (!tray_) return std::unexpected("the status-bar host is not running");
        if (auto built = tray_->build(builder); !built) return built;
        tray_handlers_[builder.id] = builder.on_menu_event;
        return {};
      },
      Result<>(std::unexpected(loop_not_running)));
}

std::optional<Tray> GtkApp::find_tray_impl(std::string_view id) {
  return on_main(
      [&]() -> std::optional<Tray> {
        if (!tray_ || !tray_->has(id)) return std::nullopt;
        return Tray{std::string(id)};
      },
      std::optional<Tray>());
}

Result<> GtkApp::tray_set_menu_impl(const Tray& t, Menu menu) {
  return on_main(
      [&]() -> Result<> {
        if (!tray_) return std::unexpected("the status-bar host is not running");
        return tray_->set_menu(t.id, menu);
      },
      Result<>(std::unexpected(loop_not_running)));
}

Result<> GtkApp::tray_set_tooltip_impl(const Tray& t, std::string text) {
  return on_main(
      [&]() -> Result<> {
        if (!tray_) return std::unexpected("the status-bar host is not running");
        return tray_->set_tooltip(t.id, text);
      },
      Result<>(std::unexpected(loop_not_running)));
}

Result<Image> GtkApp::decode_icon_impl(std::span<const std::uint8_t> png) { return decode_png_rgba(png); }

// ---- the global shortcut ----

Result<> GtkApp::add_shortcut_plugin_impl(GlobalShortcutPlugin plugin) {
  return on_main(
      [&]() -> Result<> {
        auto host = HotkeyHost::create([this](const Shortcut& s, ShortcutState state) {
          if (shortcut_plugin_ && shortcut_plugin_->handler)
            shortcut_plugin_->handler(*this, s, ShortcutEvent{s.id, state});
        });
        if (!host) return std::unexpected(host.error());
        hotkeys_ = std::move(*host);
        shortcut_plugin_ = std::move(plugin);
        return {};
      },
      Result<>(std::unexpected(loop_not_running)));
}

Result<Shortcut> GtkApp::parse_shortcut_impl(std::string_view accelerator) { return parse_accelerator(accelerator); }

Result<> GtkApp::register_shortcut_impl(const Shortcut& s) {
  return on_main(
      [&]() -> Result<> {
        if (!hotkeys_) return std::unexpected("the global shortcut plugin is not added");
        return hotkeys_->register_shortcut(s);
      },
      Result<>(std::unexpected(loop_not_running)));
}

// ---- updates ----

Result<std::optional<UpdateOffer>> GtkApp::check_update_impl() {
  return std::unexpected("the updater is not available in this build");
}

Result<> GtkApp::download_and_install_update_impl(const UpdateOffer&) {
  return std::unexpected("the updater is not available in this build");
}

// ---- entry and probes ----

std::unique_ptr<App> create_app(int argc, char** argv) { return std::make_unique<GtkApp>(argc, argv); }

namespace {

GtkApp* backend(App& app) { return dynamic_cast<GtkApp*>(&app); }

}  // namespace

Result<Json> run_page_function(App& app, std::string_view window_label, std::string body) {
  GtkApp* gtk_app = backend(app);
  if (!gtk_app) return std::unexpected("not the desktop backend");
  if (on_main_thread()) return std::unexpected("run_page_function waits for the main thread");
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  const std::string label(window_label);
  const bool posted = gtk_app->on_main(
      [&]() {
        MainWindow* window = gtk_app->find_window(label);
        if (!window) return false;
        window->run_function(body, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
        return true;
      },
      false);
  if (!posted) return std::unexpected(window_not_found);
  return future.get();
}

Result<> send_close_request(App& app, std::string_view window_label) {
  GtkApp* gtk_app = backend(app);
  if (!gtk_app) return std::unexpected("not the desktop backend");
  const std::string label(window_label);
  return gtk_app->on_main(
      [&]() -> Result<> {
        MainWindow* window = gtk_app->find_window(label);
        if (!window) return std::unexpected(window_not_found);
        window->request_close();
        return {};
      },
      Result<>(std::unexpected(loop_not_running)));
}

Result<bool> window_is_mapped(App& app, std::string_view window_label) {
  GtkApp* gtk_app = backend(app);
  if (!gtk_app) return std::unexpected("not the desktop backend");
  const std::string label(window_label);
  return gtk_app->on_main(
      [&]() -> Result<bool> {
        MainWindow* window = gtk_app->find_window(label);
        if (!window) return std::unexpected(window_not_found);
        return window->mapped();
      },
      Result<bool>(std::unexpected(loop_not_running)));
}

}  // namespace quor::platform::gtk
