/*
 * Builds the page's status and body object; the rvalue overload moves the body instead of copying
 * it.
 */
#include "daemon_link/daemon_reply.hpp"

namespace quor::daemon_link {

nlohmann::ordered_json to_json(const DaemonReply& reply) {
  nlohmann::ordered_json out;
  out["status"] = reply.status;
  out["body"] = reply.body;
  return out;
}

nlohmann::ordered_json to_json(DaemonReply&& reply) {
  nlohmann::ordered_json out;
  out["status"] = reply.status;
  out["body"] = std::move(reply.body);
  return out;
}

}  // namespace quor::daemon_link
