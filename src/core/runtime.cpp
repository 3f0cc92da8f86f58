// The run time: one process-wide object owns the main executor, the task pool
// and the timer thread, and tears them down in a fixed order at exit (timers
// first, so no new callback is posted; then the main executor, whose last jobs
// may still spawn; the pool last).
#include "core/runtime.h"

#include <algorithm>
#include <malloc.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/log.h"

#include <signal.h>
#include <sys/mman.h>

namespace kyv::rt {

namespace {

// One thread's alternate signal stack: mapped on first use, given back when
// the thread ends (the kernel is told first, so it never points at freed
// memory).
class SignalStack {
 public:
  SignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;  // has one
    size_ = std::max<std::size_t>(128 * 1024, static_cast<std::size_t>(SIGSTKSZ) * 4);
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;
    stack_t alt{};
    alt.ss_sp = p;
    alt.ss_size = size_;
    if (::sigaltstack(&alt, nullptr) != 0) {
      ::munmap(p, size_);
      return;
    }
    memory_ = p;
  }
  ~SignalStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, size_);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
};

// Runs a job and keeps an escaping exception from ending the process: a job
// is fire-and-forget, so the best we can do is say what went wrong.
void run_guarded(const std::function<void()>& job, std::string_view where) {
  try {
    job();
  } catch (const std::exception& e) {
    log::linef("runtime", "job on {} threw: {}", where, e.what());
  } catch (...) {
    log::linef("runtime", "job on {} threw an unknown exception", where);
  }
}

}  // namespace

void ensure_signal_stack() { thread_local SignalStack stack; }

// ---------------------------------------------------------------------------
// SerialExecutor

struct SerialExecutor::Impl {
  std::string name;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;  // guarded by mu
  bool stopping = false;                   // guarded by mu
  bool exited = false;                     // guarded by mu
  std::thread thread;
  std::mutex join_mu;  // serialises shutdown() calls
  std::thread::id thread_id;  // fixed once constructed (the thread object changes on join)

  void loop() {
    ensure_signal_stack();
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (jobs.empty()) {  // stopping and drained
          exited = true;
          return;
        }
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      run_guarded(job, name);
    }
  }
};

SerialExecutor::SerialExecutor(std::string name) : impl_(new Impl) {
  impl_->name = std::move(name);
  impl_->thread = std::thread([impl = impl_] { impl->loop(); });
  impl_->thread_id = impl_->thread.get_id();
}

SerialExecutor::~SerialExecutor() {
  if (on_this_thread()) {
    // Destroyed by one of its own jobs: the loop finishes the queue and
    // returns on its own, but the state cannot be freed under it. Leaking
    // one small object in this misuse beats a crash.
    shutdown();
    return;
  }
  shutdown();
  delete impl_;
}

void SerialExecutor::shutdown() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  std::lock_guard lock(impl_->join_mu);
  if (!impl_->thread.joinable()) return;
  if (on_this_thread())
    impl_->thread.detach();
  else
    impl_->thread.join();
}

void SerialExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->exited) {
      impl_->jobs.push_back(std::move(job));
      impl_->cv.notify_one();
      return;
    }
  }
  // The executor's thread is gone: run the job here rather than lose it.
  run_guarded(job, impl_->name);
}

bool SerialExecutor::on_this_thread() const {
  return impl_->thread_id == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------
// Task pool

namespace {

constexpr size_t kPoolCap = 512;
constexpr auto kIdleExit = std::chrono::seconds(30);

class TaskPool {
 public:

  void spawn(std::function<void()> job) {
    std::unique_lock lock(mu_);
    if (stopped_) {
      lock.unlock();
      run_guarded(job, "task pool (after shutdown)");
      return;
    }
    jobs_.push_back(std::move(job));
    reap_locked();
    // A new worker whenever no idle one is left for this job, so a blocking
    // job never holds back the next.
    if (jobs_.size() > idle_ && live_ < kPoolCap) {
      ++live_;
      workers_.emplace_back();
      auto it = std::prev(workers_.end());
      it->thread = std::thread([this, it] { work(it); });
    }
    cv_.notify_one();
  }

  bool wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return done_cv_.wait_for(lock, timeout, [&] { return jobs_.empty() && idle_ == live_; });
  }

  // Lets the workers finish the queue and joins them. False when some job
  // is still running after `grace`: the pool must then outlive the process.
  bool shutdown(std::chrono::milliseconds grace) {
    std::list<Worker> all;
    {
      std::unique_lock lock(mu_);
      stopping_ = true;
      cv_.notify_all();
      // The process may be ending from inside a job (exit() on a worker):
      // that worker never comes back, so it is not waited for, and the pool,
      // which it still uses, is not freed.
      size_t self = tls_pool_ == this ? 1 : 0;
      bool drained = done_cv_.wait_for(lock, grace, [&] { return live_ <= self; });
      if (!drained || self != 0) {
        if (!drained) log::linef("runtime", "{} task(s) still running at exit; not waiting for them", live_ - self);
        for (auto& w : workers_)
          if (w.thread.joinable()) w.thread.detach();
        return false;
      }
      stopped_ = true;
      all.splice(all.end(), workers_);
    }
    for (auto& w : all)
      if (w.thread.joinable()) w.thread.join();
    return true;
  }

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;  // guarded by mu_
  };

  void work(std::list<Worker>::iterator self) {
    ensure_signal_stack();
    tls_pool_ = this;
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      if (jobs_.empty() && idle_ == live_) done_cv_.notify_all();
      bool have = cv_.wait_for(lock, kIdleExit, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) {
        if (stopping_ || !have) break;
        continue;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      const std::size_t free_before = allocator_free_bytes();
      run_guarded(job, "task pool");
      job = nullptr;  // free captures outside the lock
      return_freed_memory(free_before);
      lock.lock();
    }
    self->finished = true;
    --live_;
    if (live_ == 0) done_cv_.notify_all();
  }

  // Joins workers that have left after idling. Called with mu_ held; the join
  // is quick because a finished worker only has to return.
  void reap_locked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->finished) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  static thread_local TaskPool* tls_pool_;  // the pool whose worker this thread is

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  std::list<Worker> workers_;               // guarded by mu_
  size_t idle_ = 0;                         // guarded by mu_
  size_t live_ = 0;                         // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
  bool stopped_ = false;                    // guarded by mu_
};

thread_local TaskPool* TaskPool::tls_pool_ = nullptr;

// ---------------------------------------------------------------------------
// Timers

class TimerService {
 public:
  explicit TimerService(TaskPool& pool)
      : pool_(pool), guard_(boost::asio::make_work_guard(io_)), thread_([this] {
          ensure_signal_stack();
          io_.run();
        }) {}

  ~TimerService() { shutdown(); }

  void shutdown() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    guard_.reset();
    io_.stop();
    thread_.join();
    std::lock_guard lock(mu_);
    timers_.clear();
  }

  TimerId start(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                std::function<void()> job) {
    auto t = std::make_shared<Timer>(io_);
    t->period = period;
    t->job = std::move(job);
    TimerId id;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return 0;
      id = next_id_++;
      t->id = id;
      timers_.emplace(id, t);
    }
    boost::asio::post(io_, [this, t, delay] {
      t->timer.expires_after(delay);
      arm(t);
    });
    return id;
  }

  void cancel(TimerId id) {
    std::shared_ptr<Timer> t;
    {
      std::lock_guard lock(mu_);
      auto it = timers_.find(id);
      if (it == timers_.end()) return;
      t = it->second;
      timers_.erase(it);
    }
    t->cancelled = true;
    // The asio timer object belongs to the I/O thread.
    boost::asio::post(io_, [t] { t->timer.cancel(); });
  }

 private:
  struct Timer {
    explicit Timer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    TimerId id = 0;
    std::chrono::milliseconds period{0};  // zero: one shot
    std::function<void()> job;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> running{false};
  };

  void arm(const std::shared_ptr<Timer>& t) {
    t->timer.async_wait([this, t](const boost::system::error_code& ec) {
      if (ec || t->cancelled) return;
      fire(t);
      if (t->period.count() > 0) {
        // Scheduled from the last due time so the rhythm does not drift.
        t->timer.expires_at(t->timer.expiry() + t->period);
        arm(t);
      } else {
        std::lock_guard lock(mu_);
        timers_.erase(t->id);
      }
    });
  }

  void fire(const std::shared_ptr<Timer>& t) {
    // A periodic job still running from the last tick skips this one rather
    // than piling up runs of itself.
    if (t->running.exchange(true)) return;
    pool_.spawn([t] {
      if (!t->cancelled) run_guarded(t->job, "timer");
      t->running = false;
    });
  }

  TaskPool& pool_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
  std::mutex mu_;
  std::unordered_map<TimerId, std::shared_ptr<Timer>> timers_;  // guarded by mu_
  TimerId next_id_ = 1;                                         // guarded by mu_
  bool stopped_ = false;                                        // guarded by mu_
};

// Teardown order: the timers; the main executor's queue (its last jobs may
// still spawn); the pool (its last jobs may still post to the main executor,
// which then runs them in place). Objects are freed only once no thread can
// reach them. A job that never ends (a long poll nobody stopped) must not
// hang the exit: the pool and executor are then left to the operating system
// instead of freed under running workers.
struct Runtime {
  TaskPool* pool = new TaskPool;
  SerialExecutor* main = new SerialExecutor("main");
  TimerService timers{*pool};

  ~Runtime() {
    timers.shutdown();
    main->shutdown();
    if (pool->shutdown(std::chrono::seconds(5)) && !main->on_this_thread()) {
      delete main;
      delete pool;
    }
  }
};

Runtime& runtime() {
  static Runtime instance;
  return instance;
}

}  // namespace

SerialExecutor& main_executor() { return *runtime().main; }

void spawn(std::function<void()> job) { runtime().pool->spawn(std::move(job)); }

std::size_t allocator_free_bytes() { return mallinfo2().fordblks; }

void return_freed_memory(std::size_t free_before, std::size_t threshold) {
  // At most once a second: a stream of big jobs (the pages of a scanned
  // document) would otherwise give memory back only to fault it in again.
  static std::atomic<int64_t> last_trim_ms{0};
  if (allocator_free_bytes() <= free_before + threshold) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t last = last_trim_ms.load();
  if (now - last < 1000 || !last_trim_ms.compare_exchange_strong(last, now)) return;
  malloc_trim(0);
}

bool wait_for_idle_pool(std::chrono::milliseconds timeout) { return runtime().pool->wait_idle(timeout); }

TimerId after(std::chrono::milliseconds delay, std::function<void()> job) {
  return runtime().timers.start(delay, std::chrono::milliseconds(0), std::move(job));
}

TimerId every(std::chrono::milliseconds period, std::function<void()> job) {
  if (period.count() <= 0) period = std::chrono::milliseconds(1);
  return runtime().timers.start(period, period, std::move(job));
}

void cancel_timer(TimerId id) { runtime().timers.cancel(id); }

}  // namespace kyv::rt
