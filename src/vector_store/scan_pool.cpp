#include "vector_store/scan_pool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kyv::vector_store::scan_pool {

namespace {

struct Job {
  const std::function<void(size_t)>* fn = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex mu;
  std::condition_variable finished;

  // Runs tasks until none is left to start.
  void help() {
    while (true) {
      size_t i = next.fetch_add(1);
      if (i >= count) return;
      (*fn)(i);
      if (done.fetch_add(1) + 1 == count) {
        std::lock_guard lock(mu);
        finished.notify_all();
      }
    }
  }
};

class Pool {
 public:
  Pool() {
    size_t n = std::max<unsigned>(1, std::thread::hardware_concurrency());
    // The calling thread helps too, so one worker fewer keeps every core busy.
    for (size_t i = 0; i + 1 < n; ++i) workers_.emplace_back([this] { work(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
  }

  void run(size_t count, const std::function<void(size_t)>& fn) {
    if (count == 0) return;
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->count = count;
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(job);
    }
    wake_.notify_all();
    job->help();
    std::unique_lock lock(job->mu);
    job->finished.wait(lock, [&] { return job->done.load() == job->count; });
  }

  size_t size() const { return workers_.size() + 1; }

 private:
  void work() {
    while (true) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = jobs_.front();
        // A job whose tasks have all been started leaves the queue.
        if (job->next.load() >= job->count) {
          jobs_.pop_front();
          continue;
        }
      }
      job->help();
      std::lock_guard lock(mu_);
      if (!jobs_.empty() && jobs_.front() == job) jobs_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;  // guarded by mu_
  bool stop_ = false;                      // guarded by mu_
  std::vector<std::thread> workers_;
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

void run(size_t count, const std::function<void(size_t)>& fn) { pool().run(count, fn); }
size_t thread_count() { return pool().size(); }

}  // namespace kyv::vector_store::scan_pool
