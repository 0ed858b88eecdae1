// libFuzzer target for the deep-link payload handler on the in-memory application: a payload
// is taken whole or dropped whole; every join link is parked, shown and sent in its
// serialised form, which reads back as itself; nothing else reaches the page.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/memory/memory_app.hpp"
#include "shell/deep_link_intake.hpp"
#include "shell/events.hpp"
#include "shell/managed_state.hpp"
#include "shell/window_control.hpp"
#include "url/url.hpp"

namespace {

using namespace quor;

void check(bool condition) {
  if (!condition) std::abort();
}

// The join links the payload should give, or none when it must be dropped.
std::optional<std::vector<std::string>> expected_joins(const std::string& payload) {
  const auto value = nlohmann::json::parse(payload, nullptr, false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> joins;
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    const auto parsed = url::parse(element.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    std::string href = parsed->href();
    if (href.starts_with(shell::join_prefix)) joins.push_back(std::move(href));
  }
  return joins;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  // One application for the run, as the program has one; each input starts it afresh.
  static platform::memory::MemoryApp& app = *[] {
    auto* a = new platform::memory::MemoryApp;
    a->add_window(shell::main_window_label);
    a->manage_state(std::make_shared<shell::PendingJoin>());
    return a;
  }();
  static const auto pending = app.lookup_state<shell::PendingJoin>();
  app.clear_events();
  (void)pending->take();

  shell::on_deep_link_urls(app, payload);

  const auto joins = expected_joins(payload);
  std::vector<platform::memory::RecordedEvent> expected;
  for (const auto& link : joins.value_or(std::vector<std::string>{})) {
    // What is sent reads back as itself, so the page and a later parse agree on it.
    const auto again = url::parse(link);
    check(again.has_value() && again->href() == link);
    expected.push_back({shell::event_shown, "null"});
    expected.push_back({shell::event_join, nlohmann::json(link).dump()});
  }
  check(app.events() == expected);
  const auto parked = pending->take();
  if (joins && !joins->empty()) check(parked == joins->back());
  else check(!parked.has_value());
  return 0;
}
