// Running a blocking step on the task pool and waiting for it, so that a
// step that throws reports a failure instead of taking its caller down.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <string>

#include "core/result.h"
#include "core/runtime.h"

namespace kyv::vector_store {

// The step's own result, or the text of the task's failure (the step threw).
template <class T>
using TaskResult = std::expected<Result<T>, std::string>;

// Starts `step` (returning Result<T>) on the task pool.
template <class T, class Step>
std::future<TaskResult<T>> spawn_blocking(Step step) {
  auto promise = std::make_shared<std::promise<TaskResult<T>>>();
  auto future = promise->get_future();
  rt::spawn([promise, step = std::move(step)]() mutable {
    try {
      promise->set_value(TaskResult<T>(step()));
    } catch (const std::exception& e) {
      promise->set_value(std::unexpected(std::string(e.what())));
    } catch (...) {
      promise->set_value(std::unexpected(std::string("unknown failure")));
    }
  });
  return future;
}

// The step's result, or `abort_text` filled with the task's failure.
template <class T>
Result<T> flatten_task(TaskResult<T> outcome, std::string_view abort_text) {
  if (!outcome) return fail(fmt::format(fmt::runtime(abort_text), outcome.error()));
  return std::move(*outcome);
}

template <class T, class Step>
Result<T> run_blocking(Step step, std::string_view abort_text) {
  return flatten_task<T>(spawn_blocking<T>(std::move(step)).get(), abort_text);
}

}  // namespace kyv::vector_store
