// An in-memory application set up as app_main leaves it (dashboard window, tray, both
// managed states), a data directory and a PATH of its own, and calls made as the bridge
// makes them.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/dispatch_command.hpp"
#include "platform/memory/memory_app.hpp"
#include "shell/managed_state.hpp"
#include "support/scoped_env.hpp"

namespace quor::commands::testing {

using platform::Json;
using platform::Result;
using platform::memory::MemoryApp;

// One call's answer as the page would get it.
struct Call {
  bool handled = false;
  platform::Responder responder;
  std::shared_future<Result<Json>> answer;

  bool answered() const { return responder.answered(); }
  // Waits for task commands; generous so that a loaded machine does not fail the test.
  Result<Json> wait() const {
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return std::unexpected(std::string("test: no answer within 30 s"));
    return answer.get();
  }
};

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    app.add_window("main");
    app.set_window_state("main", {true, true});
    app.manage_state(pending);
    app.manage_state(update);
    platform::TrayBuilder tray;
    tray.id = "quor-tray";
    (void)app.build_tray_icon(std::move(tray));
  }

  Call invoke(std::string command, Json args = Json::object()) { return invoke_on(app, std::move(command), std::move(args)); }

  Call invoke_on(platform::App& target, std::string command, Json args) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    Call call;
    call.answer = promise->get_future().share();
    call.responder = platform::Responder([promise](Result<Json> result) { promise->set_value(std::move(result)); });
    platform::Invoke invoke{std::move(command), std::move(args), call.responder};
    call.handled = dispatch_command_with(target, invoke, options);
    return call;
  }

  // An executable shell script on the test's PATH.
  void install(const std::string& name, const std::string& body) const {
    const auto file = bin.write(name, "#!/bin/sh\n" + body);
    ::chmod(file.c_str(), 0755);
  }

  MemoryApp app;
  std::shared_ptr<shell::PendingJoin> pending = std::make_shared<shell::PendingJoin>();
  std::shared_ptr<shell::UpdateReady> update = std::make_shared<shell::UpdateReady>();
  CommandOptions options;
  quor::testing::TempDir data;
  quor::testing::TempDir home;
  quor::testing::TempDir bin;
  quor::testing::ScopedEnv data_env{"QUOR_DATA_DIR", data.path().string()};
  quor::testing::ScopedEnv home_env{"HOME", home.path().string()};
  quor::testing::ScopedEnv path_env{"PATH", bin.path().string()};
};

}  // namespace quor::commands::testing
