// Where the daemon keeps its configuration, shared with this application (read only).
#pragma once

#include <filesystem>

namespace quor::daemon_link {

// QUOR_DATA_DIR when set, UTF-8 and not empty; else HOME, then USERPROFILE, joined with
// ".quorvalemint". Read from the environment afresh on every call.
std::filesystem::path data_dir();

std::filesystem::path config_json_path();

}  // namespace quor::daemon_link
