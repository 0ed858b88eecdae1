#include "shell/deep_link_intake.hpp"

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/events.hpp"
#include "shell/managed_state.hpp"
#include "shell/window_control.hpp"
#include "url/url.hpp"

namespace quor::shell {

namespace {

// The serialised URLs of the payload, or nothing when any part of it is not a valid URL text.
std::optional<std::vector<std::string>> read_urls(const std::string& payload_json) {
  const auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  urls.reserve(payload.size());
  for (const auto& element : payload) {
    if (!element.is_string()) return std::nullopt;
    auto parsed = url::parse(element.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    urls.push_back(parsed->href());
  }
  return urls;
}

}  // namespace

void on_deep_link_urls(platform::App& app, const std::string& payload_json) {
  const auto urls = read_urls(payload_json);
  if (!urls) return;  // dropped whole, without a word
  for (const auto& link : *urls) {
    if (!link.starts_with(join_prefix)) continue;
    if (auto pending = app.lookup_state<PendingJoin>()) {
      // False when poisoned: an earlier holder left with an exception mid-update, so what it
      // holds is not trusted and stays as it is. The window and the page still hear of the link.
      (void)pending->replace(link);
    }
    show_main_window(app);
    (void)app.emit_event_text(event_join, link);
  }
}

}  // namespace quor::shell
