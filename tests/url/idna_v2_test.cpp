// Unicode's own UTS #46 conformance cases, as the URL Standard's data carries them (its
// generator leaves out what URLs answer apart: IPv4-like names, STD3 rules, Bidi).
#include <gtest/gtest.h>

#include "host_cases.hpp"

namespace quor::url {
namespace {

TEST(IdnaV2, EveryCaseOfTheSharedDataGivesTheExpectedHost) { testing::run_host_cases("IdnaTestV2.json"); }

}  // namespace
}  // namespace quor::url
