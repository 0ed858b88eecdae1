// Round trip of daemon_request through the dispatcher (task pool, blocking pool, answer)
// against a loopback server, next to the plain socket round trip and call_daemon alone.
// Prints the overhead ratios at the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/dispatch_command.hpp"
#include "daemon_link/daemon_exchange.hpp"
#include "platform/memory/memory_app.hpp"
#include "support/loopback_server.hpp"

namespace {

using namespace quor;

constexpr std::string_view answer = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"ok\":true,\"version\":\"1\"}";

// One connection at a time, answered on the accepting thread: the benchmark calls one after
// the other, and no thread is left behind per connection.
testing::FixedThreadsServer& server() {
  static testing::FixedThreadsServer instance(1, [] { return std::string(answer); });
  return instance;
}

const std::string request = daemon_link::daemon_request_text("GET", "/status", std::nullopt);

// The least a client can do: connect, write, read to the end, close.
void BM_RawSocketRoundTrip(benchmark::State& state) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server().port());
  char buffer[4096];
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) state.SkipWithError("connect");
    testing::send_all(fd, request);
    std::size_t total = 0;
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) total += static_cast<std::size_t>(got);
    ::close(fd);
    if (total != answer.size()) state.SkipWithError("short answer");
  }
}
BENCHMARK(BM_RawSocketRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CallDaemon(benchmark::State& state) {
  daemon_link::DaemonEndpoint endpoint;
  endpoint.port = server().port();
  for (auto _ : state) {
    auto reply = daemon_link::call_daemon("GET", "/status", std::nullopt, endpoint);
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_CallDaemon)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DaemonRequestThroughDispatcher(benchmark::State& state) {
  platform::memory::MemoryApp app;
  commands::CommandOptions options;
  options.daemon.port = server().port();
  const platform::Json args = {{"method", "GET"}, {"path", "/status"}};
  for (auto _ : state) {
    std::promise<platform::Result<platform::Json>> answered;
    auto result = answered.get_future();
    platform::Invoke call{"daemon_request", args,
                          platform::Responder([&answered](platform::Result<platform::Json> r) {
                            answered.set_value(std::move(r));
                          })};
    commands::dispatch_command_with(app, call, options);
    const auto reply = result.get();
    if (!reply) state.SkipWithError(reply.error().c_str());
  }
}
BENCHMARK(BM_DaemonRequestThroughDispatcher)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A thousand calls at once against a daemon that holds each exchange 100 ms: the blocking pool
// must carry them 64 at a time, about 1.6 s in all.
void BM_ThousandCallsHeld100ms(benchmark::State& state) {
  testing::FixedThreadsServer held(128, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return std::string(answer);
  });
  platform::memory::MemoryApp app;
  commands::CommandOptions options;
  options.daemon.port = held.port();
  const platform::Json args = {{"method", "GET"}, {"path", "/status"}};
  for (auto _ : state) {
    std::vector<std::future<platform::Result<platform::Json>>> answers;
    for (int n = 0; n < 1000; ++n) {
      auto answered = std::make_shared<std::promise<platform::Result<platform::Json>>>();
      answers.push_back(answered->get_future());
      platform::Invoke call{"daemon_request", args,
                            platform::Responder([answered](platform::Result<platform::Json> r) {
                              answered->set_value(std::move(r));
                            })};
      commands::dispatch_command_with(app, call, options);
    }
    for (auto& a : answers)
      if (!a.get()) state.SkipWithError("a call failed");
  }
}
BENCHMARK(BM_ThousandCallsHeld100ms)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The console output as usual, plus each benchmark's real time per iteration for the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto time_of = [&](const char* name) {
    const auto it = reporter.times.find(name);
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  const double raw = time_of("BM_RawSocketRoundTrip");
  const double exchange = time_of("BM_CallDaemon");
  const double dispatched = time_of("BM_DaemonRequestThroughDispatcher");
  if (raw > 0 && exchange > 0) std::printf("call_daemon / raw socket round trip:        %.2f\n", exchange / raw);
  if (raw > 0 && dispatched > 0) std::printf("daemon_request dispatched / raw round trip: %.2f\n", dispatched / raw);
  if (const double held = time_of("BM_ThousandCallsHeld100ms"); held > 0)
    std::printf("1,000 daemon_request calls held 100 ms each: %.0f ms (under 2,000 wanted)\n", held);
  return 0;
}
