// Writes the generated C++ source that compiles the configuration, the grant, the page and
// the pictures in as constant data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app_description.hpp"
#include "asset_packer.hpp"
#include "embedded/app_context.hpp"

namespace quor::embed {

struct CompiledInputs {
  const AppDescription& app;
  const std::vector<embedded::GrantEntry>& grant;
  const PackedSet& assets;
  std::span<const std::uint8_t> window_icon_rgba;
  std::span<const std::uint8_t> tray_icon_png;
};

std::string write_source(const CompiledInputs& in);

// A C++ string literal holding exactly the bytes of the text.
std::string cpp_string(std::string_view text);

}  // namespace quor::embed
