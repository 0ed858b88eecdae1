/*
 * Routes each page call to one of eight native handlers through a fixed table searched in order by
 * exact name. Handlers that touch only local state answer on the delivering thread. daemon_request
 * and start_daemon spawn a task that moves their blocking work to the blocking pool and answers
 * from there. Arguments are checked in order, and the first error rejects the call before any work
 * starts.
 */
#include "commands/dispatch_command.hpp"

#include <array>
#include <string_view>

#include "commands/blocking_command.hpp"
#include "commands/open_external.hpp"
#include "daemon_link/config_json.hpp"
#include "daemon_link/launch_agent.hpp"
#include "shell/managed_state.hpp"
#include "shell/tray_menu.hpp"
#include "shell/window_control.hpp"

namespace quor::commands {
namespace {

using platform::App;
using platform::Invoke;
using platform::Json;
using platform::Result;

// The first argument error rejects the call; true when there was one.
template <class T>
bool rejected(const Invoke& call, const Result<T>& arg) {
  // A present argument returns false without touching the responder. Only an argument error
  // answers the call, so the caller must stop at once on true or the call would be answered twice.
  if (arg) return false;
  call.responder.reject(arg.error());
  return true;
}

// Turns a void outcome into the page's answer: success resolves with JSON null, and failure
// rejects with the outcome's own text.
void answer_null(const Invoke& call, const std::expected<void, std::string>& outcome) {
  if (outcome) call.responder.resolve(nullptr);
  else call.responder.reject(outcome.error());
}

// ---- the two task commands ----

// The arguments are taken inside the task, so that even a rejection leaves the delivering
// thread at once.
platform::Task<void> daemon_request_task(App& app, Invoke call, daemon_link::DaemonEndpoint endpoint) {
  // These are checked in this order, so a call missing both method and path is rejected for method
  // alone.
  auto method = platform::required_string_arg(call, "method");
  if (rejected(call, method)) co_return;
  auto path = platform::required_string_arg(call, "path");
  if (rejected(call, path)) co_return;
  auto body = platform::optional_string_arg(call, "body");
  if (rejected(call, body)) co_return;
  // Named, not a temporary of the co_await expression (see TaskPools::spawn_blocking).
  auto exchange = [method = std::move(*method), path = std::move(*path), body = std::move(*body),
                   endpoint = std::move(endpoint)]() -> Result<Json> {
    // This runs on a blocking-pool thread and reads only the values moved into the lambda, never
    // the Invoke.
    auto reply = daemon_link::call_daemon(method, path, body, endpoint);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // The rvalue to_json overload moves the reply's body into the JSON instead of copying it.
    return daemon_link::to_json(std::move(*reply));
  };
  co_await answer_from_blocking_pool(app, call.responder, std::move(exchange));
}

void daemon_request(App& app, Invoke& call, const CommandOptions& options) {
  // The Invoke and options.daemon are copied into the task, so the options need not outlive the
  // call. app is captured by reference, so the App must outlive every task it spawns.
  app.spawn_task([&app, call, endpoint = options.daemon] { return daemon_request_task(app, call, endpoint); });
}

void start_daemon(App& app, Invoke& call, const CommandOptions&) {
  // Only the responder is captured because the command takes no arguments; a successful kickstart
  // answers null.
  app.spawn_task([&app, responder = call.responder] {
    return answer_from_blocking_pool(app, responder, []() -> Result<Json> {
      if (auto started = daemon_link::kickstart_daemon(); !started) return std::unexpected(std::move(started.error()));
      return Json(nullptr);
    });
  });
}

// ---- the in-place commands ----

void read_daemon_token(App&, Invoke& call, const CommandOptions&) {
  // This reads config.json on the delivering thread; a missing file resolves with configFound
  // false instead of rejecting.
  auto reply = daemon_link::read_daemon_token();
  if (reply) call.responder.resolve(daemon_link::to_json(*reply));
  else call.responder.reject(std::move(reply.error()));
}

void open_external(App&, Invoke& call, const CommandOptions&) {
  auto url = platform::required_string_arg(call, "url");
  if (rejected(call, url)) return;
  answer_null(call, commands::open_external(*url));
}

void set_tray_summary(App& app, Invoke& call, const CommandOptions&) {
  auto summary = platform::required_string_arg(call, "summary");
  if (rejected(call, summary)) return;
  auto lede = platform::optional_string_arg(call, "lede");
  if (rejected(call, lede)) return;
  auto next_report = platform::optional_string_arg(call, "nextReport");
  if (rejected(call, next_report)) return;
  // All three arguments are checked before the tray is touched, so a bad nextReport leaves the
  // tray as it was.
  answer_null(call, shell::set_tray_summary(app, *summary, *lede, *next_report));
}

void hide_window(App& app, Invoke& call, const CommandOptions&) {
  // Does not come back when an installed update is waiting; the call stays unanswered then.
  shell::hide_main_window(app);
  call.responder.resolve(nullptr);
}

void take_pending_join(App& app, Invoke& call, const CommandOptions&) {
  // If no PendingJoin is registered, the call is rejected as a setup error. A registered
  // PendingJoin with no link resolves null.
  const auto pending = app.lookup_state<shell::PendingJoin>();
  if (!pending) {
    call.responder.reject(platform::state_not_managed_text(call.command, "pending"));
    return;
  }
  // A poisoned lock gives none and leaves the link where it is.
  auto link = pending->take();
  call.responder.resolve(link ? Json(std::move(*link)) : Json(nullptr));
}

void tray_shortcut(App&, Invoke& call, const CommandOptions&) {
  // This never rejects, because load_tray_shortcut falls back to the default text on every read or
  // parse failure.
  call.responder.resolve(daemon_link::load_tray_shortcut());
}

// One table row holds the name the page sends and a plain function pointer, which keeps the whole
// table constexpr.
struct Command {
  std::string_view name;
  void (*run)(App&, Invoke&, const CommandOptions&);
};

constexpr std::array<Command, 8> commands_by_name{{
    {"daemon_request", daemon_request},
    {"read_daemon_token", read_daemon_token},
    {"start_daemon", start_daemon},
    {"open_external", open_external},
    {"set_tray_summary", set_tray_summary},
    {"hide_window", hide_window},
    {"take_pending_join", take_pending_join},
    {"tray_shortcut", tray_shortcut},
}};

}  // namespace

// Linear search over eight rows where the first match wins. Names compare byte for byte, so
// "Hide_Window" matches nothing and returns false with the responder untouched.
bool dispatch_command_with(App& app, Invoke& call, const CommandOptions& options) {
  for (const auto& command : commands_by_name) {
    if (command.name != call.command) continue;
    command.run(app, call, options);
    return true;
  }
  return false;
}

bool dispatch_command(App& app, Invoke& call) {
  static const CommandOptions defaults;
  return dispatch_command_with(app, call, defaults);
}

}  // namespace quor::commands
