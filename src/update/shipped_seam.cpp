// The shipped build: the compiled-in key, endpoint and version, and the system's CA store.
#include "update/test_seam.hpp"

namespace quor::update {

platform::Result<> apply_test_seam(ServiceConfig&, const std::filesystem::path&) { return {}; }

}  // namespace quor::update
