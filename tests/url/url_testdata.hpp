// The URL Standard's shared conformance data, read from the directory the build names.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace quor::url::testing {

// Null when the file is missing or is not JSON; the caller fails with the path.
inline nlohmann::json load_testdata(const std::string& name) {
  std::ifstream in(std::string(QUOR_URL_TESTDATA_DIR) + "/" + name, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, false);
}

inline std::string testdata_path(const std::string& name) { return std::string(QUOR_URL_TESTDATA_DIR) + "/" + name; }

}  // namespace quor::url::testing
