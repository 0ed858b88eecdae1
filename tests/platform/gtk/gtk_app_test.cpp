// The desktop backend in process: one real application with its window and web view runs
// on a loop thread for the whole suite; the tests drive it from the test thread, as the
// shell's tasks do, and read the page through the probes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_app.hpp"
#include "test_context.hpp"

namespace quor::platform::gtk {
namespace {

using namespace std::chrono_literals;

// Written by handlers on the loop thread and read by tests on the test thread; every field is
// touched only under mutex.
struct Recorded {
  std::mutex mutex;
  std::vector<std::string> native_payloads;
  int close_requests = 0;
  int start_calls = 0;  // how often "counted" reached the native side
};

// SetUp creates the app, installs the handlers and starts the loop on its own thread. It then
// waits for the setup hook and for the test page before any test runs. TearDown asks for exit code
// 0, joins the loop and checks that result.
class BackendEnvironment : public ::testing::Environment {
 public:
  // Static so free helper functions reach the app and the record. They are set in SetUp and valid
  // until TearDown resets the app.
  static inline App* app = nullptr;
  static inline Recorded* recorded = nullptr;

  void SetUp() override {
    // Static writable arrays give create_app an argc/argv pair that stays valid for the whole
    // process.
    static char name[] = "quor-gtk-test";
    static char* argv[] = {name, nullptr};
    app_ = create_app(1, argv);
    app = app_.get();
    recorded = &recorded_;
    // Answers four test commands and returns false for any other name. The bridge cases show such
    // a name coming back to the page as command_not_found_text.
    app_->set_invoke_handler([](App&, Invoke& call) {
      if (call.command == "echo") {
        call.responder.resolve(call.args);
      } else if (call.command == "fail") {
        call.responder.reject("boom");
      } else if (call.command == "counted") {
        std::scoped_lock lock(recorded->mutex);
        call.responder.resolve(++recorded->start_calls);
      } else if (call.command == "later") {
        // Answered from another thread, as the daemon commands are.
        std::thread([r = call.responder] {
          std::this_thread::sleep_for(20ms);
          r.resolve("done");
        }).detach();
      } else {
        return false;
      }
      return true;
    });
    // Registers "counted" as a call made at each page start. The reload test shows the page's
    // first call to it is answered by that earlier result.
    app_->add_page_start_call("counted");
    // Only close requests matter here. Each is counted, then the close is prevented and the window
    // is hidden, so it stays alive for later tests.
    app_->add_window_event_handler([](App& a, const Window& w, WindowEvent& e) {
      if (e.kind != WindowEvent::Kind::close_requested) return;
      {
        std::scoped_lock lock(recorded->mutex);
        ++recorded->close_requests;
      }
      a.prevent_close(e);
      (void)a.send_window_message(w, WindowRequest::hide);
    });
    // Native listener for test:ping. It stores the payload text as delivered, which the events
    // test expects to be the JSON encoding of the string.
    app_->listen_event("test:ping", [](App&, const std::string& payload) {
      std::scoped_lock lock(recorded->mutex);
      recorded->native_payloads.push_back(payload);
    });
    std::promise<void> ready;
    auto started = ready.get_future();
    // The hook fulfils the promise, telling SetUp the loop has reached setup.
    app_->set_setup_hook([&ready](App&) -> Result<> {
      ready.set_value();
      return {};
    });
    // The loop runs until request_exit, and its result is kept for TearDown to check.
    loop_ = std::thread([this] { result_ = app_->run_app_loop(testing::test_context()); });
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready) << "the loop did not start";
    // Tests start only once the document is complete and its script has set appRan.
    wait_for_page();
  }

  void TearDown() override {
    (void)app_->request_exit(0);
    loop_.join();
    ASSERT_TRUE(result_.has_value()) << result_.error();
    EXPECT_EQ(*result_, 0);
    // The app is destroyed only after the loop thread has been joined.
    app_.reset();
  }

 private:
  // Polls every 50 ms for up to 30 s. A failed page call counts as not ready.
  static void wait_for_page() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto ready = run_page_function(*app, "main", "return document.readyState === 'complete' && !!window.appRan;");
      if (ready && *ready == true) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the test page did not load";
  }

  std::unique_ptr<App> app_;
  Recorded recorded_;
  std::thread loop_;
  Result<int> result_ = 0;
};

// Registered during static initialisation, so gtest runs SetUp once before the first test and
// TearDown after the last; gtest owns the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new BackendEnvironment);

App& app() { return *BackendEnvironment::app; }

// Runs body as a function in the main window's page. On error it records a non-fatal failure and
// returns null Json, so the test goes on.
Json page(const std::string& body) {
  auto value = run_page_function(app(), "main", body);
  EXPECT_TRUE(value.has_value()) << value.error();
  return value.value_or(Json());
}

// Polls the page until the expression holds.
bool page_until(const std::string& expression, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The expression is wrapped in !!() so any truthy value compares equal to true. Polls every 20
    // ms until the limit.
    if (page("return !!(" + expression + ");") == true) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A failed query counts as hidden.
bool visible() { return app().window_is_visible(Window{"main"}).value_or(false); }

// Waits until the window's mapped state, read apart from the visibility flag, equals wanted. A
// failed read is taken as the opposite of wanted so it never ends the wait early. Polls every 20
// ms for up to 5 s.
bool mapped_until(bool wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (window_is_mapped(app(), "main").value_or(!wanted) == wanted) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// ---- the bridge ----

struct BridgeCase {
  const char* name;
  const char* call;  // a promise-valued expression in the page
  Json expected;     // {ok, value} or {ok, error}
};

class BridgeCall : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(BridgeCall, AnswersAsTheCommandDid) {
  const BridgeCase& c = GetParam();
  // Wraps the call so a rejection becomes a value, and records typeof e so rejections are checked
  // to be plain strings.
  const Json answer = page(std::string("try { return { ok: true, value: await ") + c.call +
                           " }; } catch (e) { return { ok: false, type: typeof e, error: e }; }");
  Json expected = c.expected;
  // Expected rejections get type "string", matching what the page reports for a text reason.
  if (expected["ok"] == false) expected["type"] = "string";
  // Compared as values: the page's key order is its own.
  EXPECT_EQ(nlohmann::json::parse(answer.dump()), nlohmann::json::parse(expected.dump()));
}

// Own commands resolve or reject as the handler does. A wrong-case own name is not found, and a
// plugin command outside the grant is not allowed. A plugin command with no built-in handler is
// not found, and appVersion resolves the version. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Calls, BridgeCall,
    ::testing::Values(
        BridgeCase{"own_command", "quorBridge.invoke('echo', { a: 1, b: ['x'] })",
                   {{"ok", true}, {"value", {{"a", 1}, {"b", {"x"}}}}}},
        BridgeCase{"no_arguments", "quorBridge.invoke('echo')", {{"ok", true}, {"value", Json::object()}}},
        BridgeCase{"rejected_with_text", "quorBridge.invoke('fail', {})", {{"ok", false}, {"error", "boom"}}},
        BridgeCase{"answered_from_another_thread", "quorBridge.invoke('later', {})", {{"ok", true}, {"value", "done"}}},
        BridgeCase{"unknown_own_name", "quorBridge.invoke('HIDE_WINDOW', {})",
                   {{"ok", false}, {"error", command_not_found_text("HIDE_WINDOW")}}},
        BridgeCase{"builtin_not_granted", "quorBridge.invoke('plugin:window|hide', {})",
                   {{"ok", false}, {"error", command_not_allowed_text("plugin:window|hide")}}},
        BridgeCase{"updater_not_granted", "quorBridge.invoke('plugin:updater|check', {})",
                   {{"ok", false}, {"error", command_not_allowed_text("plugin:updater|check")}}},
        BridgeCase{"granted_but_not_built_in", "quorBridge.invoke('plugin:app|name', {})",
                   {{"ok", false}, {"error", command_not_found_text("plugin:app|name")}}},
        BridgeCase{"version_query", "quorBridge.appVersion()", {{"ok", true}, {"value", "0.2.1"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Assigning the global and its invoke member both fail: the object stays frozen, the global keeps
// its identity, and invoke is still a function.
TEST(Bridge, IsOneFrozenGlobalThePageCannotReplace) {
  EXPECT_EQ(page("const before = window.quorBridge; window.quorBridge = {}; "
                 "try { quorBridge.invoke = null; } catch (e) {} "
                 "return [Object.isFrozen(quorBridge), window.quorBridge === before, typeof quorBridge.invoke];"),
            Json({true, true, "function"}));
}

// 50 calls in flight at once. Even indexes are answered later from another thread and odd ones
// echo their index, so every result must match its own call.
TEST(Bridge, ManyCallsInFlightEachGetTheirOwnAnswer) {
  EXPECT_EQ(page("const all = await Promise.all([...Array(50).keys()].map((i) => "
                 "i % 2 ? quorBridge.invoke('echo', { i }) : quorBridge.invoke('later', {}))); "
                 "return all.every((v, i) => i % 2 ? v.i === i : v === 'done');"),
            true);
}

// Read under the shared mutex because the loop thread's handler writes the count.
int start_calls() {
  std::scoped_lock lock(BackendEnvironment::recorded->mutex);
  return BackendEnvironment::recorded->start_calls;
}

// A reload must make the native side run "counted" once before the page asks. The page's first
// call then gets that stored answer (before+1). Its next two calls, one with an empty object and
// one with arguments, each reach the handler, ending at before+3.
TEST(Bridge, SendsTheStartCallAsEachDocumentLoadsAndHandsItToThePagesFirstCall) {
  const int before = start_calls();
  // setTimeout lets page() return its value before the document goes away.
  page("setTimeout(() => location.reload(), 0); return null;");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (start_calls() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(start_calls(), before + 1) << "the new document sent no start call of its own";
  ASSERT_TRUE(page_until("document.readyState === 'complete' && window.appRan", 30s));
  // The page asks only now, yet its first call is answered by the one sent at the start; later
  // calls, and calls with arguments, go to the native side each time.
  EXPECT_EQ(page("return [await quorBridge.invoke('counted'), await quorBridge.invoke('counted', {}), "
                 "await quorBridge.invoke('counted', { again: true })];"),
            Json({before + 1, before + 2, before + 3}));
  EXPECT_EQ(start_calls(), before + 3);
}

// On about:blank both bridge calls are refused as not allowed; appVersion is refused under
// plugin:app|version. The test then goes back to the app page so later tests find it there.
TEST(Bridge, RefusesEveryCallOfAPageThatIsNotOurs) {
  page("setTimeout(() => { location.href = 'about:blank'; }, 0); return null;");
  ASSERT_TRUE(page_until("location.href === 'about:blank' && document.readyState === 'complete'"));
  EXPECT_EQ(page("try { await quorBridge.invoke('echo', {}); return 'ran'; } catch (e) { return e; }"),
            command_not_allowed_text("echo"));
  EXPECT_EQ(page("try { await quorBridge.appVersion(); return 'ran'; } catch (e) { return e; }"),
            command_not_allowed_text("plugin:app|version"));
  page("setTimeout(() => { location.href = 'quor-app://localhost/index.html'; }, 0); return null;");
  ASSERT_TRUE(page_until("document.readyState === 'complete' && window.appRan"));
}

// A page on loopback that would load if the view let the page go there.
class LoopbackPage {
 public:
  // Binds loopback port 0 so the kernel picks a free port, which getsockname reads back.
  LoopbackPage() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // A 100 ms poll timeout lets the thread see stop_ between connections; the destructor's
        // join waits at most about that long.
        if (::poll(&p, 1, 100) <= 0) {
          if (stop_) return;
          continue;
        }
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // Counts each accepted connection; the navigation test expects none.
        ++requests_;
        char buffer[4096];
        (void)!::recv(c, buffer, sizeof buffer, 0);
        // A minimal HTTP reply whose body, "elsewhere", is the 9 bytes Content-Length declares.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\n"
                                  "Connection: close\r\n\r\nelsewhere";
        (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~LoopbackPage() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Tries both a top-level navigation and window.open to the loopback site. After a second the view
// is still on the app page with its script state, and the server saw no request.
TEST(Bridge, TheViewDoesNotLeaveOurPagesForAnotherSite) {
  LoopbackPage elsewhere;
  page("setTimeout(() => { location.href = '" + elsewhere.url("/top") + "'; }, 0); window.open('" +
       elsewhere.url("/popup") + "'); return null;");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(page("return [location.href, !!window.appRan];"), Json({"quor-app://localhost/index.html", true}));
  EXPECT_EQ(elsewhere.requests(), 0);
}

// ---- events ----

TEST(Events, ReachPageListenersOfTheirNameAndNativeListeners) {
  // Two page listeners; the unlisten function of the first is kept on window.
  page("window.got = []; window.other = []; "
       "window.stopPing = await quorBridge.listen('test:ping', (e) => got.push(e)); "
       "await quorBridge.listen('test:other', (e) => other.push(e.payload)); return null;");
  // The payload holds a quote, a closing script tag and U+2028, which would break text pasted into
  // script source; it must arrive unchanged.
  ASSERT_TRUE(app().emit_event_text("test:ping", "hello \"</script>\u2028").has_value());
  // An event without payload reaches the page as null.
  ASSERT_TRUE(app().emit_event("test:other").has_value());
  ASSERT_TRUE(page_until("window.other.length === 1"));
  EXPECT_EQ(page("return got.map((e) => [e.event, e.payload]);"),
            Json::array({Json::array({"test:ping", "hello \"</script>\u2028"})}));
  EXPECT_EQ(page("return other;"), Json::array({nullptr}));

  // Once unlistened, a handler hears nothing more; the other listener shows delivery went on.
  page("await stopPing(); return null;");
  // A second round after unlisten. test:other still reaches its listener, so waiting for its
  // second delivery shows events kept flowing.
  ASSERT_TRUE(app().emit_event_text("test:ping", "again").has_value());
  ASSERT_TRUE(app().emit_event("test:other").has_value());
  ASSERT_TRUE(page_until("window.other.length === 2"));
  // Still one: the ping sent after unlisten was not delivered to the page.
  EXPECT_EQ(page("return got.length;"), 1);

  std::scoped_lock lock(BackendEnvironment::recorded->mutex);
  // The native listener got both pings, since unlisten only removed the page handler. Each payload
  // is the JSON text of the string.
  EXPECT_EQ(BackendEnvironment::recorded->native_payloads,
            (std::vector<std::string>{Json("hello \"</script>\u2028").dump(), Json("again").dump()}));
}

// ---- serving ----

TEST(Serving, PageRunsItsScriptUnderThePolicyThatBlocksInlineScript) {
  EXPECT_EQ(page("return [location.href, !!window.appRan, window.inlineRan === undefined, isSecureContext];"),
            Json({"quor-app://localhost/index.html", true, true, true}));
}

TEST(Serving, EachFileCarriesItsTypeAndOnlyThePageItsPolicy) {
  // For each path it records status, content type, whether a content-security-policy header is
  // present, and whether the body is the test page.
  const Json answers = page(
      "const out = {}; for (const p of ['/app.js', '/style.css', '/index.html', '/no-such-file', '/App.js', '/%61pp.js', '/%2561pp.js']) { "
      "const r = await fetch(p); const body = await r.text(); "
      "out[p] = [r.status, r.headers.get('content-type'), !!r.headers.get('content-security-policy'), "
      "body.includes('test page')]; } return out;");
  EXPECT_EQ(answers["/app.js"], Json({200, "text/javascript", false, false}));
  EXPECT_EQ(answers["/style.css"], Json({200, "text/css", false, false}));
  EXPECT_EQ(answers["/index.html"], Json({200, "text/html", true, true}));
  // An unknown path and a wrong-case name both get the page itself, with status 200 and its
  // policy; lookup is case-sensitive.
  EXPECT_EQ(answers["/no-such-file"], Json({200, "text/html", true, true}));
  EXPECT_EQ(answers["/App.js"], Json({200, "text/html", true, true}));
  // Decoded once: an escaped letter is the letter, an escaped percent sign stays one.
  EXPECT_EQ(answers["/%61pp.js"], Json({200, "text/javascript", false, false}));
  // %2561 decodes once to %61, which names no file, so the page is served.
  EXPECT_EQ(answers["/%2561pp.js"], Json({200, "text/html", true, true}));
}

// ---- the web process ----

// The environment of this process's web process, as the engine in it read it at its start.
std::map<std::string, std::string> web_process_environment() {
  std::map<std::string, std::string> env;
  // Looks for a process whose name, between parentheses in stat, contains "WebKitWebProces"
  // (process names are cut to 15 characters) and whose parent is this process. It returns that
  // process's environment, or an empty map if none matches.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name may contain spaces or parentheses, so the last ')' marks its end; state and parent
    // pid follow after ") ".
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent != ::getpid()) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    // environ holds NUL-separated NAME=value pairs; an entry without '=' is skipped.
    for (std::string pair; std::getline(environ, pair, '\0');)
      if (const auto eq = pair.find('='); eq != std::string::npos) env[pair.substr(0, eq)] = pair.substr(eq + 1);
    return env;
  }
  return env;
}

// Waits for the page so the web process exists before it is looked up.
TEST(WebProcess, RunsTheScriptEngineOnOneMarkerAndOneCompilerThreadUnlessTheUserChoseOtherwise) {
  ASSERT_TRUE(page_until("window.appRan"));
  const auto env = web_process_environment();
  ASSERT_FALSE(env.empty()) << "no web process of ours";
  const auto value = [&env](const std::string& name) { return env.contains(name) ? env.at(name) : std::string(); };
  // Set to 1 when the user had not chosen a value.
  EXPECT_EQ(value("JSC_numberOfGCMarkers"), "1");
  // The test's run sets this one, as a user would.
  EXPECT_EQ(value("JSC_maxNumberOfWorklistThreads"), "2");
}

// ---- the window ----

TEST(Window, CloseRequestGoesToTheHandlersWhichHideIt) {
  // The window is shown and mapped first, so the close request has something to hide.
  ASSERT_TRUE(app().send_window_message(Window{"main"}, WindowRequest::show).has_value());
  ASSERT_TRUE(mapped_until(true));
  const int before = [] {
    std::scoped_lock lock(BackendEnvironment::recorded->mutex);
    return BackendEnvironment::recorded->close_requests;
  }();
  // The close request must reach the handler exactly once, unmap and hide the window, and leave it
  // alive with its page.
  ASSERT_TRUE(send_close_request(app(), "main").has_value());
  EXPECT_TRUE(mapped_until(false));
  EXPECT_FALSE(visible());
  {
    std::scoped_lock lock(BackendEnvironment::recorded->mutex);
    EXPECT_EQ(BackendEnvironment::recorded->close_requests, before + 1);
  }
  // Still alive: the window can come back with its page.
  ASSERT_TRUE(app().get_window("main").has_value());
  EXPECT_EQ(page("return !!window.appRan;"), true);
}

// show and hide return after the change: visible() reflects it at once, while mapping on screen is
// polled.
TEST(Window, ShowAndHideFromOtherThreadsWaitForTheResult) {
  const Window main{"main"};
  ASSERT_TRUE(app().send_window_message(main, WindowRequest::show).has_value());
  EXPECT_TRUE(visible());
  EXPECT_TRUE(mapped_until(true));
  EXPECT_TRUE(app().send_window_message(main, WindowRequest::set_focus).has_value());
  ASSERT_TRUE(app().send_window_message(main, WindowRequest::hide).has_value());
  EXPECT_FALSE(visible());
  EXPECT_TRUE(mapped_until(false));
  // Focusing a hidden window is an error.
  EXPECT_FALSE(app().send_window_message(main, WindowRequest::set_focus).has_value());

  // Four threads each send 25 requests at the same time as the others; none may fail.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // (i + t) % 2 alternates show and hide within a thread and shifts each thread by one, so
        // threads ask for opposite states.
        const auto r = (i + t) % 2 ? WindowRequest::show : WindowRequest::hide;
        if (!app().send_window_message(main, r)) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(app().send_window_message(main, WindowRequest::hide).has_value());
  EXPECT_FALSE(visible());
}

// An unknown label is an error for lookup, messages and visibility alike, rather than a default
// value.
TEST(Window, UnknownLabelsAreNotFound) {
  EXPECT_FALSE(app().get_window("settings").has_value());
  EXPECT_FALSE(app().send_window_message(Window{"settings"}, WindowRequest::show).has_value());
  EXPECT_FALSE(app().window_is_visible(Window{"settings"}).has_value());
}

}  // namespace
}  // namespace quor::platform::gtk
