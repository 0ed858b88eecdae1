// Captures what the code under test writes to standard error.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace quor::testing {

class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
  }
  std::string take() {
    taken_ = true;
    std::fflush(stderr);
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

}  // namespace quor::testing
