// daemon_request and start_daemon: tasks on the task pool, blocking work on the blocking pool.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "commands/blocking_command.hpp"
#include "support/loopback_server.hpp"

namespace quor::commands {
namespace {

using namespace std::chrono_literals;
using platform::Json;
using platform::Result;
using testing::CommandTest;
using quor::testing::LoopbackServer;

// Success as JSON text and failure as "rejected: " plus the error, so both compare as one string.
std::string dumped(const Result<Json>& answer) { return answer ? answer->dump() : "rejected: " + answer.error(); }

class TaskCommandTest : public CommandTest {
 protected:
  // Aims the fixture's daemon options at a test server, with a 10 s read timeout.
  void point_at(std::uint16_t port) {
    options.daemon.port = port;
    options.daemon.read_timeout = 10s;
  }
};

TEST_F(TaskCommandTest, DaemonRequestResolvesWithStatusThenBody) {
  // A non-2xx status from the daemon is not a rejection: status and body pass through as a
  // resolved answer.
  LoopbackServer server("HTTP/1.0 403 Forbidden\r\nContent-Type: application/json\r\n\r\n{\"error\":\"bad token\"}");
  point_at(server.port());
  const auto call = invoke("daemon_request", {{"method", "POST"}, {"path", "/config?token=x"}, {"body", "{}"}});
  EXPECT_TRUE(call.handled);
  EXPECT_EQ(dumped(call.wait()), R"({"status":403,"body":"{\"error\":\"bad token\"}"})");
  ASSERT_EQ(server.requests().size(), 1u);
  // The request goes out as HTTP/1.0 with path and query unchanged and the body after a
  // Content-Length header.
  EXPECT_TRUE(server.requests()[0].starts_with("POST /config?token=x HTTP/1.0\r\n"));
  EXPECT_TRUE(server.requests()[0].ends_with("Content-Length: 2\r\n\r\n{}"));
}

TEST_F(TaskCommandTest, DaemonRequestArguments) {
  struct Case {
    const char* name;
    Json args;
    std::string answer;  // "sent" when the request reached the daemon
  };
  // A missing or null body sends an empty one with Content-Length 0. Arguments are checked method
  // first, so an empty object names method; the last two cases pass the argument checks and are
  // refused before any connection.
  const Case cases[] = {
      {"body missing", {{"method", "GET"}, {"path", "/status"}}, "sent"},
      {"body null", {{"method", "GET"}, {"path", "/status"}, {"body", nullptr}}, "sent"},
      {"method missing", {{"path", "/status"}}, "rejected: command daemon_request is missing its argument method"},
      {"method first", Json::object(), "rejected: command daemon_request is missing its argument method"},
      {"path missing", {{"method", "GET"}}, "rejected: command daemon_request is missing its argument path"},
      {"path a number", {{"method", "GET"}, {"path", 1}},
       "rejected: command daemon_request: argument path must be a string, not a number"},
      {"method an array", {{"method", Json::array()}, {"path", "/"}},
       "rejected: command daemon_request: argument method must be a string, not an array"},
      {"body an object", {{"method", "POST"}, {"path", "/config"}, {"body", Json::object()}},
       "rejected: command daemon_request: argument body must be a string or null, not an object"},
      {"method checked by the exchange", {{"method", "get"}, {"path", "/status"}}, "rejected: method get not allowed"},
      {"path checked by the exchange", {{"method", "GET"}, {"path", "/a b"}}, "rejected: bad path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case keeps request and connection counts per case.
    LoopbackServer server("HTTP/1.0 200 OK\r\n\r\n{}");
    point_at(server.port());
    const auto answer = invoke("daemon_request", c.args).wait();
    if (c.answer == "sent") {
      EXPECT_EQ(dumped(answer), R"({"status":200,"body":"{}"})");
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_TRUE(server.requests()[0].ends_with("Content-Length: 0\r\n\r\n"));
    } else {
      EXPECT_EQ(dumped(answer), c.answer);
      // A rejected call must not have opened any connection.
      EXPECT_EQ(server.connections(), 0u);
    }
  }
}

TEST_F(TaskCommandTest, DaemonRequestRejectsWhenTheDaemonIsDown) {
  // Holds a port on which, as the expected text shows, connecting is refused.
  const quor::testing::BoundSocket nobody(false);
  point_at(nobody.port());
  EXPECT_EQ(dumped(invoke("daemon_request", {{"method", "GET"}, {"path", "/status"}}).wait()),
            "rejected: daemon unreachable: " + std::string(std::strerror(ECONNREFUSED)));
}

TEST_F(TaskCommandTest, TenCallsAtOnceEachGetTheirOwnAnswer) {
  constexpr int calls = 10;
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 0;
  // No answer leaves until all ten requests are in: the calls must be in flight together.
  LoopbackServer server([&](const std::string& request) {
    std::unique_lock lock(mutex);
    ++arrived;
    all_in.notify_all();
    // Each handler waits up to 20 s for all ten to arrive, so answers only flow once every call is
    // in flight.
    all_in.wait_for(lock, 20s, [&] { return arrived == calls; });
    // For "GET /n/3 HTTP/1.0" the path runs from offset 4 to the next space, giving /n/3; from
    // offset 3 that gives 3, so the answer is status 203 with body /n/3.
    const auto path = request.substr(4, request.find(' ', 4) - 4);
    const int n = std::stoi(path.substr(3));
    return "HTTP/1.0 " + std::to_string(200 + n) + " OK\r\n\r\n" + path;
  });
  point_at(server.port());

  std::vector<testing::Call> pending_calls;
  for (int n = 0; n < calls; ++n)
    pending_calls.push_back(invoke("daemon_request", {{"method", "GET"}, {"path", "/n/" + std::to_string(n)}}));
  for (int n = 0; n < calls; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(dumped(pending_calls[static_cast<std::size_t>(n)].wait()),
              R"({"status":)" + std::to_string(200 + n) + R"(,"body":"/n/)" + std::to_string(n) + "\"}");
  }
  // Each call opened a connection of its own.
  EXPECT_EQ(server.connections(), static_cast<std::size_t>(calls));
  std::scoped_lock lock(mutex);
  EXPECT_EQ(arrived, calls);
}

// The blocking pool starts its threads on demand, yet still carries 64 exchanges at once, as
// many as it always held: a thousand calls, each held by the daemon 100 ms once 64 are open
// together, all get their answers, and never more than 64 are open at a time.
TEST_F(TaskCommandTest, AThousandHeldCallsRunSixtyFourAtATime) {
  constexpr int calls = 1000;
  constexpr int at_once = 64;
  std::mutex mutex;
  std::condition_variable changed;
  int open = 0;
  int peak = 0;
  // 72 server threads, more than the 64 expected, so any cap observed is the client pool's and not
  // the server's.
  quor::testing::FixedThreadsServer server(at_once + 8, [&] {
    std::unique_lock lock(mutex);
    peak = std::max(peak, ++open);
    changed.notify_all();
    // Each handler holds until 64 have been open at once, then 100 ms more; with the pool carrying
    // 64, later calls start only as earlier ones close.
    changed.wait_for(lock, 60s, [&] { return peak >= at_once; });
    lock.unlock();
    std::this_thread::sleep_for(100ms);
    lock.lock();
    --open;
    return std::string("HTTP/1.0 200 OK\r\n\r\nheld");
  });
  point_at(server.port());
  options.daemon.read_timeout = 120s;  // a slow machine is no failure here; the count of answers is

  std::vector<testing::Call> pending_calls;
  for (int n = 0; n < calls; ++n) pending_calls.push_back(invoke("daemon_request", {{"method", "GET"}, {"path", "/held"}}));
  int answered = 0;
  // Each matching answer adds one; a wrong or timed-out answer adds nothing.
  for (const auto& call : pending_calls) answered += dumped(call.wait()) == R"({"status":200,"body":"held"})";
  EXPECT_EQ(answered, calls);
  std::scoped_lock lock(mutex);
  // Exactly 64: the pool reached 64 open exchanges and never went past them.
  EXPECT_EQ(peak, at_once);
}

TEST_F(TaskCommandTest, DaemonRequestLeavesTheDeliveringThreadAtOnce) {
  // The daemon answers only after the dispatcher has returned.
  std::mutex mutex;
  std::condition_variable released;
  bool returned = false;
  LoopbackServer server([&](const std::string&) {
    std::unique_lock lock(mutex);
    // The handler keeps its answer back until the test has seen invoke return.
    released.wait_for(lock, 20s, [&] { return returned; });
    return std::string("HTTP/1.0 200 OK\r\n\r\nlate");
  });
  point_at(server.port());
  const auto call = invoke("daemon_request", {{"method", "GET"}, {"path", "/status"}});
  EXPECT_TRUE(call.handled);
  // Unanswered right after invoke: the exchange runs on the task pool, and the dispatching thread
  // left before the daemon replied.
  EXPECT_FALSE(call.answered());
  {
    std::scoped_lock lock(mutex);
    returned = true;
  }
  released.notify_all();
  EXPECT_EQ(dumped(call.wait()), R"({"status":200,"body":"late"})");
}

TEST_F(TaskCommandTest, StartDaemon) {
  struct Case {
    const char* name;
    bool plist;
    const char* kickstart_exit;
    std::string answer;
  };
  // A failed kickstart still answers null when the plist exists; without the plist the call
  // rejects with not-installed.
  const Case cases[] = {
      {"kickstarted", true, "0", "null"},
      {"loaded after a failed kickstart", true, "1", "null"},
      {"not installed", false, "0",
       "rejected: not-installed: quor's always-on layer has not been set up on this Mac"},
  };
  // A fake id printing 501, and a fake launchctl per case that exits with the case's code for
  // kickstart and 0 for anything else.
  install("id", "echo 501\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Library is removed each time, so only the cases that write the plist find the LaunchAgents
    // file.
    std::filesystem::remove_all(home.path() / "Library");
    if (c.plist) home.write("Library/LaunchAgents/dev.quorvalemint.daemon.plist", "<plist/>");
    install("launchctl", std::string("case \"$1\" in kickstart) exit ") + c.kickstart_exit + ";; esac\nexit 0\n");
    const auto call = invoke("start_daemon", {{"ignored", true}});
    EXPECT_TRUE(call.handled);
    EXPECT_EQ(dumped(call.wait()), c.answer);
  }
}

TEST_F(TaskCommandTest, AbnormalEndOfTheBlockingWorkRejectsWithTheTaskPoolsText) {
  struct Case {
    std::function<Result<Json>()> work;
    const char* pattern;
  };
  // A std::exception becomes a panic with its message, any other thrown value a panic without one,
  // and TaskCancelled a cancellation; a returned error passes through unchanged. Task numbers
  // vary, hence \d+.
  const Case cases[] = {
      {[]() -> Result<Json> { throw std::runtime_error("boom"); }, R"(task \d+ panicked with message "boom")"},
      {[]() -> Result<Json> { throw 42; }, R"(task \d+ panicked)"},
      {[]() -> Result<Json> { throw platform::TaskCancelled{}; }, R"(task \d+ was cancelled)"},
      {[]() -> Result<Json> { return std::unexpected(std::string("plain failure")); }, "plain failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto answer = promise->get_future();
    platform::Responder responder([promise](Result<Json> r) { promise->set_value(std::move(r)); });
    // The blocking work runs through answer_from_blocking_pool inside a spawned task, and its
    // outcome reaches the test through the responder.
    app.spawn_task([this, responder, work = c.work] { return answer_from_blocking_pool(app, responder, work); });
    // A 30 s bound, so a responder that never fires fails the test instead of hanging it.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    const auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::regex_match(result.error(), std::regex(c.pattern))) << result.error();
  }
}

}  // namespace
}  // namespace quor::commands
