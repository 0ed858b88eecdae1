#include "platform/gtk/gtk_application.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <variant>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "platform/gtk/asset_scheme.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/program_path.hpp"
#include "url/url.hpp"
#include "update/install_tree.hpp"
#include "update/own_program.hpp"

namespace quor::platform::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* app_folder = "quorvalemint";
constexpr const char* fallback_instance_name = "quorvalemint";
constexpr std::string_view deep_link_scheme = "quor";

// Whatever the parser reads as a URL of our scheme, in any case.
bool is_deep_link(const std::string& arg) {
  const auto parsed = url::parse(arg);
  return parsed && parsed->scheme() == deep_link_scheme;
}

// glibc gives every thread that allocates an arena of its own; the pools' threads and WebKit's
// each keep one mostly empty. Two serve a dashboard as well; bench/desktop_bench.js showed from
// nothing to 4.5 MiB less PSS across this process and its web processes, on a loaded machine.
// The web processes take the setting from the environment they inherit; a value the user set
// is kept.
constexpr const char* malloc_arenas_env = "MALLOC_ARENA_MAX";
constexpr int malloc_arenas = 2;

// Called before any thread starts: the environment is not safe to change later.
void limit_malloc_arenas() {
  if (std::getenv(malloc_arenas_env) != nullptr) return;
  mallopt(M_ARENA_MAX, malloc_arenas);
  g_setenv(malloc_arenas_env, std::to_string(malloc_arenas).c_str(), FALSE);
}

// The script engine starts a thread per core to mark its heap and three to compile, each with its
// own stack and allocation caches; the page's heap is about a megabyte, which one marker and one
// compiler serve as well. Measured: 0.8 MiB less Private_Dirty in the web process, start and
// summon no slower. The engine reads these from the environment the web processes inherit (and
// this process, for the page's messages); a value the user set is kept.
constexpr std::pair<const char*, const char*> lean_script_engine[] = {
    {"JSC_numberOfGCMarkers", "1"},
    {"JSC_maxNumberOfWorklistThreads", "1"},
};

// Called before any thread starts, as above.
void limit_script_engine_threads() {
  for (const auto& [name, value] : lean_script_engine) g_setenv(name, value, FALSE);
}


fs::path current_directory() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path("/") : cwd;
}

// The window stays open all day on one small page, so the web process is asked, at each of its
// memory checks, to give back what its caches hold once it holds more than a few MiB of its own;
// only past most of the limit does it drop more (code, decoded data), and it is never killed.
// Measured: about 4 MiB less Private_Dirty at rest; a check every two minutes costs 0.04 % of a
// core less, hidden, than WebKit's half-minute one, for the same memory.
constexpr guint web_memory_limit_mib = 100;
constexpr double web_memory_release_share = 0.08;
constexpr double web_memory_strict_share = 0.9;
constexpr double web_memory_check_seconds = 120;

WebKitMemoryPressureSettings* lean_memory_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, web_memory_limit_mib);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, web_memory_release_share);
  webkit_memory_pressure_settings_set_strict_threshold(settings, web_memory_strict_share);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, web_memory_check_seconds);
  return settings;
}

// WebKit loads every module of this folder beside the program into the page's web process
// (web_process/ in the sources); only the program's own folder is looked in.
constexpr const char* web_process_modules = "web-process";

void load_web_process_modules(WebKitWebContext* context) {
  const auto self = update::own_program();
  if (!self) return;
  const fs::path folder = self->parent_path() / web_process_modules;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

// The page's own data and cache folders; WebKit writes nothing elsewhere.
GObjectPtr<WebKitWebContext> make_web_context() {
  const fs::path data = fs::path(g_get_user_data_dir()) / app_folder / "webview";
  const fs::path cache = fs::path(g_get_user_cache_dir()) / app_folder / "webview";
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                       cache.c_str(), nullptr));
  WebKitMemoryPressureSettings* memory = lean_memory_settings();
  auto context = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                                       "memory-pressure-settings", memory, nullptr)));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  load_web_process_modules(context.get());
  return context;
}

std::optional<fs::path> program_at_start(const char* argv0, const fs::path& cwd) {
  const char* path = std::getenv("PATH");
  return resolve_program_path(argv0 ? argv0 : "", cwd, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

}  // namespace

GtkApp::GtkApp(int argc, char** argv)
    : argc_(argc), argv_(argv), start_cwd_(current_directory()) {
  limit_malloc_arenas();
  limit_script_engine_threads();
  // After a restart the web processes of the image before end as our children.
  (void)reap_inherited_children();
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
  program_ = program_at_start(argc > 0 ? argv[0] : nullptr, start_cwd_);
}

GtkApp::~GtkApp() {
  stop_tasks();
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

  loop_ = g_main_loop_new(nullptr, FALSE);
  // Queued first, so deep links of a launch that arrives meanwhile find the setup's listener.
  post_to_main([this] { run_setup(); });
  if (instance_) {
    if (auto listening = instance_->listen([this](LaunchMessage m) { on_second_launch(std::move(m)); });
        !listening)
      return std::unexpected(listening.error());
  }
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
        std::make_unique<MainWindow>(web_context_.get(), def, context_->default_window_icon_rgba, std::move(callbacks),
                                     page_start_calls());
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
  // An installed program restarts through its stable entry, which an update has just moved
  // to the new version; a program run from elsewhere runs its own file again.
  std::optional<fs::path> program = program_;
  if (const auto self = update::own_program())
    if (const auto layout = update::layout_of(*self)) {
      auto restart = update::restart_program(*layout);
      if (restart.note) std::fprintf(stderr, "quor updater: %s\n", restart.note->c_str());
      program = std::move(restart.program);
    }
  if (!program) {
    std::fputs("quor tray: restart failed: the program's path is unknown\n", stderr);
    std::_Exit(101);
  }
  // The launch's links reached the page once; the new process must not deliver them again.
  std::vector<std::string> args;
  for (const auto& a : args_)
    if (args.empty() || !is_deep_link(a)) args.push_back(a);
  std::fflush(nullptr);
  const std::string error = exec_program(*program, args);
  std::fprintf(stderr, "quor tray: restart failed: %s: %s\n", program->c_str(), error.c_str());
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
  // The intake serialises what it takes.
  Json urls = Json::array();
  for (const auto& a : args)
    if (is_deep_link(a)) urls.push_back(a);
  if (!urls.empty()) deliver_app_event(deep_link_event, urls.dump());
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
          case WindowRequest::show:
            window->show(std::exchange(activation_token_, {}));
            return {};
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

// ---- entry ----

std::unique_ptr<App> create_app(int argc, char** argv) { return std::make_unique<GtkApp>(argc, argv); }

}  // namespace quor::platform::gtk
