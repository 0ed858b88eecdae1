// The install where the prefix is not ours to write: pkexec runs this same program's install
// step with administrator rights. The step trusts nothing it is handed: it reads the archive
// and the signature into memory, checks them against its own compiled-in key and installs
// into the tree it runs from, never into a place named by its caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded/semver.hpp"
#include "platform/types.hpp"

namespace quor::update {

// The argument that starts the install step instead of the application.
inline constexpr std::string_view install_step_argument = "--install-update";

platform::Result<> install_as_administrator(const std::filesystem::path& pkexec, const std::filesystem::path& program,
                                            std::span<const std::uint8_t> archive, const std::string& signature,
                                            const std::string& version_text);

// The install step: `args` are what follows install_step_argument (archive file, signature
// file, version). Gives the process's exit status; errors go to standard error.
int run_install_step(const std::vector<std::string>& args, const nlohmann::json& settings,
                     const embedded::SemVer& own_version);

}  // namespace quor::update
