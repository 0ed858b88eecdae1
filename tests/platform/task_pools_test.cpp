#include "platform/tasks/task_pools.hpp"

#include <future>
#include <latch>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quor::platform {
namespace {

using namespace std::chrono_literals;

TEST(TaskPools, BlockingWorkResumesTheTaskWithItsResult) {
  TaskPools pools(1, 2);
  std::promise<int> done;
  pools.spawn([&]() -> Task<void> {
    auto r = co_await pools.spawn_blocking([] { return 41 + 1; });
    done.set_value(r.value());
  });
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 42);
}

// With one task thread, a task that awaits blocking work must not hold that thread: a second
// task has to run meanwhile, here to release the first one's blocking work.
TEST(TaskPools, AwaitingBlockingWorkLeavesTheTaskThreadFree) {
  TaskPools pools(1, 2);
  std::latch released(1);
  std::promise<void> done;
  pools.spawn([&]() -> Task<void> {
    auto r = co_await pools.spawn_blocking([&] { released.wait(); });
    EXPECT_TRUE(r.has_value());
    done.set_value();
  });
  pools.spawn([&]() -> Task<void> {
    released.count_down();
    co_return;
  });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TaskPools, AbnormalEndIsReportedAsTextNamingTheTask) {
  TaskPools pools(1, 1);
  struct Case {
    std::function<void()> work;
    std::string suffix;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("daemon socket vanished"); }, " panicked with message \"daemon socket vanished\""},
      {[] { throw 7; }, " panicked"},
      {[] { throw TaskCancelled{}; }, " was cancelled"},
  };
  for (const auto& c : cases) {
    std::promise<std::string> text;
    pools.spawn([&]() -> Task<void> {
      auto r = co_await pools.spawn_blocking(c.work);
      text.set_value(r ? "no failure" : r.error());
    });
    auto f = text.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    const std::string got = f.get();
    EXPECT_TRUE(got.starts_with("task ")) << got;
    EXPECT_TRUE(got.ends_with(c.suffix)) << got;
  }
}

TEST(TaskPools, FailureTextsFormat) {
  EXPECT_EQ(task_failure_text(3, std::make_exception_ptr(std::runtime_error("x"))), "task 3 panicked with message \"x\"");
  EXPECT_EQ(task_failure_text(3, std::make_exception_ptr(TaskCancelled{})), "task 3 was cancelled");
}

}  // namespace
}  // namespace quor::platform
