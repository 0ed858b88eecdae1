// An in-memory application with the dashboard window and both managed states, as app_main
// leaves it before the loop starts.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "platform/memory/memory_app.hpp"
#include "shell/managed_state.hpp"

namespace quor::shell::testing {

using platform::memory::MemoryApp;
using platform::memory::Op;
using platform::memory::RecordedEvent;

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    app.add_window("main");
    app.manage_state(pending);
    app.manage_state(update);
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : app.events()) names.push_back(e.name);
    return names;
  }

  MemoryApp app;
  std::shared_ptr<PendingJoin> pending = std::make_shared<PendingJoin>();
  std::shared_ptr<UpdateReady> update = std::make_shared<UpdateReady>();
};

}  // namespace quor::shell::testing
