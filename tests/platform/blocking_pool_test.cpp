#include "platform/tasks/blocking_pool.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace quor::platform {
namespace {

using namespace std::chrono_literals;

// Work that holds its thread until the test opens the gate, counting how many hold at once.
class Gate {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    ++holding_;
    peak_ = std::max(peak_, holding_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --holding_;
    ++done_;
    changed_.notify_all();
  }
  // Generous: only a broken pool keeps a test waiting this long.
  bool wait_until(std::function<bool(int holding, int done)> ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return ready(holding_, done_); });
  }
  void open() {
    std::scoped_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int peak() {
    std::scoped_lock lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int holding_ = 0;
  int peak_ = 0;
  int done_ = 0;
  bool open_ = false;
};

bool eventually(const std::function<bool()>& check) {
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (check()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return check();
}

TEST(BlockingPool, StartsNoThreadBeforeWorkArrives) {
  BlockingPool pool(8);
  EXPECT_EQ(pool.threads(), 0u);
}

TEST(BlockingPool, GrowsToItsCeilingForWorkThatWaitsAndQueuesTheRest) {
  BlockingPool pool(4);
  Gate gate;
  for (int i = 0; i < 10; ++i) pool.post([&] { gate.hold(); });
  ASSERT_TRUE(gate.wait_until([](int holding, int) { return holding == 4; }));
  EXPECT_EQ(pool.threads(), 4u);
  gate.open();
  ASSERT_TRUE(gate.wait_until([](int, int done) { return done == 10; }));
  EXPECT_EQ(gate.peak(), 4) << "never more at once than the ceiling";
}

TEST(BlockingPool, WorkOneAfterTheOtherReusesOneThread) {
  BlockingPool pool(8);
  for (int i = 0; i < 20; ++i) {
    std::promise<std::thread::id> ran;
    pool.post([&] { ran.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    // Once its work has returned the thread waits for more; the next post must find it.
    ASSERT_TRUE(eventually([&] { return pool.idle_threads() == 1u; }));
    EXPECT_EQ(pool.threads(), 1u);
  }
}

TEST(BlockingPool, LetsIdleThreadsGoAndStartsAgainWhenWorkComes) {
  BlockingPool pool(4, 20ms);
  Gate gate;
  for (int i = 0; i < 4; ++i) pool.post([&] { gate.hold(); });
  ASSERT_TRUE(gate.wait_until([](int holding, int) { return holding == 4; }));
  gate.open();
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0u; })) << pool.threads() << " threads still held";

  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
}

TEST(BlockingPool, JoinRunsTheQueuedWorkFirst) {
  std::atomic<int> ran{0};
  BlockingPool pool(2);
  for (int i = 0; i < 50; ++i) pool.post([&] { ++ran; });
  pool.join();
  EXPECT_EQ(ran.load(), 50);
  EXPECT_EQ(pool.threads(), 0u);
}

// As the pools' shutdown relies on: queued work never starts after a stop, running work ends,
// and what the queued work owns is released with the pool.
TEST(BlockingPool, StopLeavesQueuedWorkUnstartedAndReleasesItWithThePool) {
  auto owned = std::make_shared<int>(7);
  std::atomic<bool> late_ran{false};
  Gate gate;
  {
    BlockingPool pool(1);
    pool.post([&] { gate.hold(); });
    ASSERT_TRUE(gate.wait_until([](int holding, int) { return holding == 1; }));
    pool.post([&late_ran, owned] { late_ran = true; });
    pool.stop();
    gate.open();
    pool.join();
    EXPECT_FALSE(late_ran.load());
    EXPECT_EQ(owned.use_count(), 2) << "the queued work is kept until the pool goes";
  }
  EXPECT_EQ(owned.use_count(), 1);
}

}  // namespace
}  // namespace quor::platform
