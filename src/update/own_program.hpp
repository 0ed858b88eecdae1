// Where this process's program file is, for the updater's install tree and its module.
#pragma once

#include <filesystem>
#include <optional>

namespace quor::update {

// This process's own program file, resolved.
std::optional<std::filesystem::path> own_program();

}  // namespace quor::update
