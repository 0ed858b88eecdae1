#include "update/own_program.hpp"

#include <system_error>

namespace quor::update {

std::optional<std::filesystem::path> own_program() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self;
}

}  // namespace quor::update
