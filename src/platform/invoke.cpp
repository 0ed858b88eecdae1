/*
 * Reads string arguments from a page call's JSON args and formats the bridge's error texts; every
 * error names the command and, where there is one, the argument.
 */
#include "platform/invoke.hpp"

#include <fmt/format.h>

namespace quor::platform {
namespace {

const char* json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    // The integer, unsigned and float number kinds all land here.
    default: return "a number";
  }
}

}  // namespace

Result<std::string> required_string_arg(const Invoke& call, std::string_view key) {
  // find is only called on an object; any other args, an array say, count as the key missing.
  const auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  if (!call.args.is_object() || it == call.args.end())
    return std::unexpected(fmt::format("command {} is missing its argument {}", call.command, key));
  if (!it->is_string())
    return std::unexpected(fmt::format("command {}: argument {} must be a string, not {}",
                                       call.command, key, json_type_name(*it)));
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const Invoke& call, std::string_view key) {
  // Unlike the required form, args that are no object mean none here, not an error.
  if (!call.args.is_object()) return std::optional<std::string>{};
  const auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return std::optional<std::string>{};
  // Example: {"path": 5} for command open gives "command open: argument path must be a string or
  // null, not a number".
  if (!it->is_string())
    return std::unexpected(fmt::format("command {}: argument {} must be a string or null, not {}",
                                       call.command, key, json_type_name(*it)));
  return std::optional<std::string>(it->get<std::string>());
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("command {} not found", command);
}

std::string command_not_allowed_text(std::string_view command) {
  return fmt::format("command {} not allowed: the window has no permission for it", command);
}

std::string state_not_managed_text(std::string_view command, std::string_view argument) {
  return fmt::format("command {}: state for argument {} is not managed", command, argument);
}

}  // namespace quor::platform
