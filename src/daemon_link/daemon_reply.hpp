// One daemon exchange's answer as the page receives it.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace quor::daemon_link {

struct DaemonReply {
  std::uint16_t status = 0;
  std::string body;  // everything after the first blank line

  bool operator==(const DaemonReply&) const = default;
};

// {"status": ..., "body": ...} with the keys in this order.
nlohmann::ordered_json to_json(const DaemonReply& reply);
// The same, taking the body over rather than copying it.
nlohmann::ordered_json to_json(DaemonReply&& reply);

}  // namespace quor::daemon_link
