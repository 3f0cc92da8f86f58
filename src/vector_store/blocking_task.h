// Running a blocking step on the task pool and waiting for it, so that a
// step that throws reports a failure instead of taking its caller down.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <future>
#include <memory>
#include <string>

#include "core/result.h"
#include "core/runtime.h"

namespace kyv::vector_store {

// Starts `step` (returning Result<T>) on the task pool. The future gives its
// result, or `abort_text` filled with the failure when the step threw.
template <class T, class Step>
std::future<Result<T>> spawn_blocking(Step step, std::string abort_text) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  rt::spawn([promise, step = std::move(step), abort_text = std::move(abort_text)]() mutable {
    try {
      promise->set_value(step());
    } catch (const std::exception& e) {
      promise->set_value(fail(fmt::format(fmt::runtime(abort_text), e.what())));
    } catch (...) {
      promise->set_value(fail(fmt::format(fmt::runtime(abort_text), "unknown failure")));
    }
  });
  return future;
}

template <class T, class Step>
Result<T> run_blocking(Step step, std::string abort_text) {
  return spawn_blocking<T>(std::move(step), std::move(abort_text)).get();
}

}  // namespace kyv::vector_store
