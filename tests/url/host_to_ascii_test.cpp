// The shared host-to-ASCII cases that IdnaTestV2 may not hold: old browser test pages, the
// URL Standard's own domain rules, and Punycode edge cases.
#include <gtest/gtest.h>

#include "host_cases.hpp"

namespace quor::url {
namespace {

TEST(HostToAscii, EveryCaseOfTheSharedDataGivesTheExpectedHost) { testing::run_host_cases("toascii.json"); }

}  // namespace
}  // namespace quor::url
