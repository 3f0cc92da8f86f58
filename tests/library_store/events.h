// Records the events a shell emits and waits for them with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace kyv::library_store_test {

class EventLog {
 public:
  explicit EventLog(platform::Shell& shell) : shell_(shell) {
    id_ = shell_.subscribe([this](const platform::Event& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
      cv_.notify_all();
    });
  }
  ~EventLog() { shell_.unsubscribe(id_); }

  std::vector<Json> payloads(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  // Waits until `pred(payloads of name)` holds, at most 5 s.
  template <class Pred>
  bool wait(const std::string& name, Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::unique_lock lock(mu_);
    while (true) {
      std::vector<Json> out;
      for (const auto& e : events_)
        if (e.name == name) out.push_back(e.payload);
      if (pred(out)) return true;
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  platform::Shell& shell_;
  uint64_t id_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<platform::Event> events_;
};

// Polls a condition until it holds, at most 5 s.
template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace kyv::library_store_test
