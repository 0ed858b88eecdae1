// The single-instance socket with real sockets and lock files in a temporary directory.
#include "platform/gtk/single_instance.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <future>
#include <mutex>
#include <thread>

namespace quor::platform::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quor-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result<InstanceClaim> claim(const LaunchMessage& m, std::chrono::milliseconds patience = 2s) {
    return claim_single_instance(dir_, "test.app", m, patience);
  }

  fs::path dir_;
};

std::unique_ptr<PrimaryInstance> primary_of(Result<InstanceClaim> c) {
  if (!c || !std::holds_alternative<std::unique_ptr<PrimaryInstance>>(*c)) return nullptr;
  return std::move(std::get<std::unique_ptr<PrimaryInstance>>(*c));
}

TEST_F(SingleInstance, SecondLaunchHandsItsArgumentsAndDirectoryToTheFirst) {
  auto first = primary_of(claim({{"quor"}, "/"}));
  ASSERT_NE(first, nullptr);
  std::promise<LaunchMessage> heard;
  ASSERT_TRUE(first->listen([&](LaunchMessage m) { heard.set_value(std::move(m)); }).has_value());

  const LaunchMessage second{{"/usr/bin/quor", "quor://join/abc?x=1", "--hidden", "ü \"quoted\""}, "/home/someone"};
  auto claimed = claim(second);
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*claimed));
  auto message = heard.get_future();
  ASSERT_EQ(message.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(message.get(), second);

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "test.app.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SingleInstance, AfterTheFirstEndsTheNextLaunchIsFirstAgain) {
  auto first = primary_of(claim({{"quor"}, "/"}));
  ASSERT_NE(first, nullptr);
  first.reset();
  EXPECT_FALSE(fs::exists(dir_ / "test.app.sock"));
  EXPECT_NE(primary_of(claim({{"quor"}, "/"})), nullptr);
}

TEST_F(SingleInstance, StaleSocketOfAnEndedInstanceIsReplaced) {
  // A socket file left behind by an instance that was killed: bound, nobody listening.
  const fs::path path = dir_ / "test.app.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(path));

  auto first = primary_of(claim({{"quor"}, "/"}, 200ms));
  ASSERT_NE(first, nullptr);
  std::promise<void> heard;
  ASSERT_TRUE(first->listen([&](LaunchMessage) { heard.set_value(); }).has_value());
  auto second = claim({{"quor"}, "/"});
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  EXPECT_EQ(heard.get_future().wait_for(5s), std::future_status::ready);
}

TEST_F(SingleInstance, ARaceOfLaunchesHasExactlyOneFirst) {
  constexpr int launches = 8;
  std::vector<std::future<Result<InstanceClaim>>> claims;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  for (int i = 0; i < launches; ++i)
    claims.push_back(std::async(std::launch::async, [&, start] {
      start.wait();
      return claim({{"quor"}, "/"}, 5s);
    }));
  go.set_value();

  // The first one listens as soon as it exists, so the others can hand over.
  std::vector<std::unique_ptr<PrimaryInstance>> firsts;
  std::atomic<int> heard{0};
  int handed = 0;
  std::mutex mutex;
  for (auto& c : claims) {
    auto result = c.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    if (auto* p = std::get_if<std::unique_ptr<PrimaryInstance>>(&*result)) {
      std::scoped_lock lock(mutex);
      ASSERT_TRUE((*p)->listen([&](LaunchMessage) { ++heard; }).has_value());
      firsts.push_back(std::move(*p));
    } else {
      ++handed;
    }
  }
  EXPECT_EQ(firsts.size(), 1u);
  EXPECT_EQ(handed, launches - 1);
}

TEST_F(SingleInstance, AHolderThatNeverAnswersIsAnErrorNotAnotherInstance) {
  // Someone holds the lock but no socket answers: the launch must not become a second first.
  const int lock = ::open((dir_ / "test.app.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto claimed = claim({{"quor"}, "/"}, 200ms);
  EXPECT_FALSE(claimed.has_value());
  ::close(lock);
}

TEST_F(SingleInstance, BadMessagesAreDroppedAndTheListenerGoesOn) {
  auto first = primary_of(claim({{"quor"}, "/"}));
  ASSERT_NE(first, nullptr);
  std::promise<LaunchMessage> heard;
  ASSERT_TRUE(first->listen([&](LaunchMessage m) { heard.set_value(std::move(m)); }).has_value());
  for (const char* junk : {"not json", "{\"args\": [1], \"cwd\": \"/\"}", "{\"args\": []}"}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir_ / "test.app.sock").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_GT(::send(fd, junk, std::strlen(junk), 0), 0);
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    EXPECT_EQ(::recv(fd, &ack, 1, 0), 0) << junk;
    ::close(fd);
  }
  const LaunchMessage good{{"quor", "quor://join/x"}, "/tmp"};
  auto claimed = claim(good);
  ASSERT_TRUE(claimed.has_value());
  auto message = heard.get_future();
  ASSERT_EQ(message.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(message.get(), good);
}

TEST_F(SingleInstance, DrippingClientsHoldNeitherTheListenerNorTheLaunchesAfterThem) {
  auto first = primary_of(claim({{"quor"}, "/"}));
  ASSERT_NE(first, nullptr);
  std::promise<LaunchMessage> heard;
  ASSERT_TRUE(first->listen([&](LaunchMessage m) { heard.set_value(std::move(m)); }).has_value());

  // Each sends the start of a message, then a byte every 500 ms for 8 s, unless cut off.
  std::atomic<int> cut_off{0};
  std::vector<std::thread> drippers;
  for (int i = 0; i < 3; ++i) {
    drippers.emplace_back([&] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, (dir_ / "test.app.sock").c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
      const auto end = std::chrono::steady_clock::now() + 8s;
      (void)::send(fd, "{\"args\": [", 10, MSG_NOSIGNAL);
      while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
        if (::send(fd, " ", 1, MSG_NOSIGNAL) < 0) {
          ++cut_off;
          break;
        }
      }
      ::close(fd);
    });
  }
  std::this_thread::sleep_for(200ms);

  const LaunchMessage good{{"quor", "quor://join/x"}, "/tmp"};
  auto claimed = claim(good);
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*claimed));
  auto message = heard.get_future();
  // Served one after another, the drippers would hold it for their whole 8 s each.
  ASSERT_EQ(message.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(message.get(), good);
  for (auto& t : drippers) t.join();
  EXPECT_EQ(cut_off.load(), 3) << "a dripping client was read past its deadline";
}

// ---- where the socket lives ----

class InstanceDirectory : public SingleInstance {
 protected:
  void SetUp() override {
    SingleInstance::SetUp();
    saved_runtime_ = std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR")) : std::nullopt;
    saved_tmp_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    restore("XDG_RUNTIME_DIR", saved_runtime_);
    restore("TMPDIR", saved_tmp_);
    SingleInstance::TearDown();
  }
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) ::setenv(name, v->c_str(), 1);
    else ::unsetenv(name);
  }
  fs::path fallback() const { return dir_ / ("quorvalemint-" + std::to_string(::geteuid())); }

  std::optional<std::string> saved_runtime_, saved_tmp_;
};

TEST_F(InstanceDirectory, UsesAPrivateRuntimeDirectory) {
  const fs::path runtime = dir_ / "run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(instance_directory(), Result<fs::path>(runtime));
}

TEST_F(InstanceDirectory, FallsBackToAPrivateFolderOfOursWhenTheRuntimeDirectoryIsMissingOrOpen) {
  const fs::path open_runtime = dir_ / "open";
  ASSERT_EQ(::mkdir(open_runtime.c_str(), 0755), 0);
  ::chmod(open_runtime.c_str(), 0755);
  for (const char* runtime : {static_cast<const char*>(nullptr), "relative/run", open_runtime.c_str()}) {
    if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    auto chosen = instance_directory();
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    EXPECT_EQ(*chosen, fallback());
    struct stat st {};
    ASSERT_EQ(::lstat(chosen->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST_F(InstanceDirectory, RefusesAFallbackFolderOthersCanEnterOrThatIsALink) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(::mkdir(fallback().c_str(), 0777), 0);
  ::chmod(fallback().c_str(), 0777);
  EXPECT_FALSE(instance_directory().has_value());
  fs::remove(fallback());

  const fs::path elsewhere = dir_ / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  fs::create_directory_symlink(elsewhere, fallback());
  EXPECT_FALSE(instance_directory().has_value());
}

}  // namespace
}  // namespace quor::platform::gtk
