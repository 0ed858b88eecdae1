// One HTTPS GET with libcurl: certificate and host verification always on, redirects only to
// https, a bound on the body and on the time. The answer's status is the caller's to judge.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quor::update {

struct FetchRequest {
  std::string url;
  std::string accept;
  std::size_t max_bytes = 0;
  std::chrono::seconds timeout{60};
  // A CA file to trust instead of the system's store; only the tests' service seam sets it.
  std::optional<std::string> ca_file;
};

struct FetchAnswer {
  long status = 0;
  std::vector<std::uint8_t> body;
};

std::expected<FetchAnswer, std::string> https_get(const FetchRequest& request);

}  // namespace quor::update
