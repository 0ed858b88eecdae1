// The command side of the native bridge: one call of the page, its arguments and the
// responder that answers it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.hpp"

namespace quor::platform {

// Answers one call of the page exactly once. Copies share the same call, so a responder can
// travel into a task; a second answer is dropped.
class Responder {
 public:
  using Sink = std::function<void(Result<Json>)>;

  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(Json value) const { answer(std::move(value)); }
  void reject(std::string text) const { answer(std::unexpected(std::move(text))); }
  void answer(Result<Json> result) const {
    if (!state_ || state_->answered.exchange(true, std::memory_order_acq_rel)) return;
    if (state_->sink) state_->sink(std::move(result));
  }
  bool answered() const { return state_ && state_->answered.load(std::memory_order_acquire); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string command;
  Json args = Json::object();  // the page's argument object
  Responder responder;
};

// The bridge's argument extraction. Errors name the command and the key.
Result<std::string> required_string_arg(const Invoke& call, std::string_view key);
// A missing key and null both mean none.
Result<std::optional<std::string>> optional_string_arg(const Invoke& call, std::string_view key);

// The bridge's own rejections.
std::string command_not_found_text(std::string_view command);
std::string command_not_allowed_text(std::string_view command);
std::string state_not_managed_text(std::string_view command, std::string_view argument);

// Returns whether the call was handled; an unhandled call still holds its responder.
using InvokeHandler = std::function<bool(App&, Invoke&)>;

}  // namespace quor::platform
