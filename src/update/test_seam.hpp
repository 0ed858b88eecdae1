// Where a test build (the CMake option QUOR_UPDATE_TEST_SEAM) takes its endpoint, key, CA,
// version and pkexec from a file in its own tree. In every other build this changes nothing.
#pragma once

#include <filesystem>

#include "platform/types.hpp"

namespace quor::update {

struct ServiceConfig;

platform::Result<> apply_test_seam(ServiceConfig& config, const std::filesystem::path& version_tree);

}  // namespace quor::update
