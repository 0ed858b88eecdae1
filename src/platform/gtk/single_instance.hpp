// One running instance per user: a Unix stream socket in a directory only the user can
// enter, guarded by a lock file beside it. The process that holds the lock listens; a later
// launch hands its arguments and working directory over the socket and ends.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/unique_fd.hpp"
#include "platform/types.hpp"

namespace quor::platform::gtk {

struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const LaunchMessage&) const = default;
};

// $XDG_RUNTIME_DIR when it is a directory of ours closed to others, else a 0700 directory
// of ours under the temporary folder. Fails when that one is not ours or open to others.
Result<std::filesystem::path> instance_directory();

// The first instance: holds the lock and the listening socket.
class PrimaryInstance {
 public:
  using OnLaunch = std::function<void(LaunchMessage)>;

  PrimaryInstance(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path);
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // Starts the listener thread; every later launch of the same user reaches on_launch on it.
  Result<> listen(OnLaunch on_launch);
  // Stops listening, removes the socket and drops the lock (before the process is replaced).
  void release();

 private:
  void serve();
  // Appends what has arrived; false once the client is done (or the text is not a message).
  static bool read_available(int connection, std::string& text);
  void finish(int connection, const std::string& text);

  UniqueFd lock_;
  UniqueFd listener_;
  UniqueFd wake_read_, wake_write_;
  std::filesystem::path socket_path_;
  OnLaunch on_launch_;
  std::thread thread_;
};

// This launch was handed to the running instance.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<PrimaryInstance>, HandedOver>;

// Becomes the first instance, or hands `mine` to the one that runs. `name` names the socket
// and the lock file in `directory`.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& directory, std::string_view name,
                                            const LaunchMessage& mine,
                                            std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace quor::platform::gtk
