// One pool of hardware threads shared by every cached scan: a scan splits
// its work into numbered tasks and helps run them until all are done.
#pragma once

#include <cstddef>
#include <functional>

namespace kyv::vector_store::scan_pool {

// Runs fn(0) … fn(count − 1) on the pool and the calling thread; returns
// when all have finished.
void run(size_t count, const std::function<void(size_t)>& fn);
size_t thread_count();

}  // namespace kyv::vector_store::scan_pool
