// The bridge's round trip in the real web view: the page awaits 1,000 invokes one after
// another, answered in place or from the task pool as the daemon commands are. Prints the
// median time per call of several runs. Needs a display (bench/desktop_bench.js gives one).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <asio/post.hpp>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/test_context.hpp"

namespace {

using namespace std::chrono_literals;
using quor::platform::App;
using quor::platform::Invoke;

// Each run awaits this many invokes in a row, and its total time is divided by this count to give
// the time per call.
constexpr int calls_per_run = 1000;
constexpr int runs = 7;

// Called only with a non-empty vector, as the caller checks first; with seven runs it sorts a copy
// and takes index 3, the middle value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  static char name[] = "quor-bridge-bench";
  static char* argv[] = {name, nullptr};
  auto app = quor::platform::gtk::create_app(1, argv);
  // "echo" resolves on the calling thread itself, while "pooled" answers later from the task pool,
  // so the two figures show what the pool hop adds.
  app->set_invoke_handler([](App& a, Invoke& call) {
    if (call.command == "echo") {
      call.responder.resolve(call.args);
      return true;
    }
    if (call.command == "pooled") {
      // The responder and args are captured by copy, so the posted job still holds them after this
      // handler has returned.
      asio::post(a.pools().task_pool(), [r = call.responder, args = call.args] { r.resolve(args); });
      return true;
    }
    return false;
  });
  std::promise<void> ready;
  // Resolving this promise lets the main thread wait until the app loop is running before it
  // drives the page.
  app->set_setup_hook([&ready](App&) -> quor::platform::Result<> {
    ready.set_value();
    return {};
  });
  quor::platform::Result<int> ended = 0;
  std::thread loop([&] { ended = app->run_app_loop(quor::platform::gtk::testing::test_context()); });
  ready.get_future().wait();

  auto page = [&](const std::string& body) { return quor::platform::gtk::run_page_function(*app, "main", body); };
  // Polls at most 600 times, 50 ms apart (about 30 s), until the page has loaded and set
  // window.appRan.
  for (int i = 0; i < 600; ++i) {
    if (auto r = page("return document.readyState === 'complete' && !!window.appRan;"); r && *r == true) break;
    std::this_thread::sleep_for(50ms);
  }

  // One run of calls_per_run invokes, awaited one after another; gives microseconds per call.
  auto one_run = [&](const char* command) -> std::optional<double> {
    const auto ms = page(std::string("const t0 = performance.now(); for (let i = 0; i < ") +
                         std::to_string(calls_per_run) + "; i++) await quorBridge.invoke('" + command +
                         "', { i }); return performance.now() - t0;");
    if (!ms || !ms->is_number()) {
      std::fprintf(stderr, "bridge bench: the page failed: %s\n", ms ? ms->dump().c_str() : ms.error().c_str());
      return std::nullopt;
    }
    // The page returns milliseconds for the whole run; for example, 250 ms over 1,000 calls gives
    // 250 * 1000 / 1000 = 250 us per call.
    return ms->get<double>() * 1000.0 / calls_per_run;
  };

  int status = 0;
  // Measures with the window hidden first and then shown, waiting 500 ms after each change before
  // the runs.
  for (const bool shown : {false, true}) {
    using quor::platform::WindowRequest;
    (void)app->send_window_message(quor::platform::Window{"main"}, shown ? WindowRequest::show : WindowRequest::hide);
    std::this_thread::sleep_for(500ms);
    for (const char* command : {"echo", "pooled"}) {
      std::vector<double> per_call_us;
      for (int run = 0; run < runs; ++run) {
        const auto us = one_run(command);
        // A failed run sets the exit status and ends that command's runs, but the runs already
        // done are still reported.
        if (!us) {
          status = 1;
          break;
        }
        per_call_us.push_back(*us);
      }
      if (!per_call_us.empty())
        std::printf("bridge round trip (%s, window %s, %d calls x %d runs): median %.1f us per call\n", command,
                    shown ? "shown" : "hidden", calls_per_run, runs, median(per_call_us));
    }
  }
  (void)app->request_exit(0);
  loop.join();
  return status;
}
