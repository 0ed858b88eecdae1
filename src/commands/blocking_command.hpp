// The shape of the two commands that wait on the outside world: a task on the task pool
// hands the work to the blocking pool and answers the call when it ends.
#pragma once

#include <utility>

#include "platform/app.hpp"

namespace quor::commands {

// `work` gives the call's answer (a JSON value or a rejection text); an abnormal end of it
// rejects with the task pool's own description of the failed task.
template <class F>
platform::Task<void> answer_from_blocking_pool(platform::App& app, platform::Responder responder, F work) {
  auto outcome = co_await app.spawn_blocking(std::move(work));
  if (!outcome) {
    responder.reject(std::move(outcome.error()));
    co_return;
  }
  responder.answer(std::move(*outcome));
}

}  // namespace quor::commands
