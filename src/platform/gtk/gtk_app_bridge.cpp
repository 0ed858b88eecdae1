// The page's calls through the bridge and the events that go back to it.
#include "platform/gtk/gtk_application.hpp"

#include <fmt/format.h>

#include "embedded/permission_check.hpp"
#include "platform/gtk/asset_scheme.hpp"

namespace quor::platform::gtk {
namespace {

constexpr const char* builtin_listen = "plugin:event|listen";
constexpr const char* builtin_unlisten = "plugin:event|unlisten";
constexpr const char* builtin_version = "plugin:app|version";

}  // namespace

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

}  // namespace quor::platform::gtk
