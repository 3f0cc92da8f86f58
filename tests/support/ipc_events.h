// IpcEventStream: a client of GET /ipc/events that collects every event on a
// thread of its own while it lives.
//
// Header only, like the other support pieces that reach past core.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/cancel.h"
#include "core/http.h"
#include "core/json.h"
#include "core/sse.h"
#include "support/time_scale.h"

namespace kyv::testing {

class IpcEventStream {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  // Connects to 127.0.0.1:`port` with the IPC token; returns once the stream
  // is open (so no later event is missed).
  IpcEventStream(uint16_t port, std::string token) {
    thread_ = std::thread([this, port, token = std::move(token)] {
      http::Request request;
      request.url = fmt::format("http://127.0.0.1:{}/ipc/events", port);
      request.headers = {{"authorization", "Bearer " + token}};
      request.cancel = cancel_;
      sse::Parser parser;
      auto result = http::send_streaming(
          request,
          [this](int status, const http::Headers&) {
            std::lock_guard lock(mu_);
            opened_ = status == 200;
            connected_ = true;
            cv_.notify_all();
            return status == 200;
          },
          [this, &parser](std::string_view bytes) {
            for (auto& e : parser.feed(bytes)) {
              Json payload = Json::parse(e.data, nullptr, false);
              std::lock_guard lock(mu_);
              events_.push_back({e.event, std::move(payload)});
              cv_.notify_all();
            }
            return !stopping_.load();
          });
      std::lock_guard lock(mu_);
      connected_ = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, scaled(std::chrono::seconds(10)), [this] { return connected_; });
    EXPECT_TRUE(opened_) << "event stream did not open";
  }

  ~IpcEventStream() {
    stopping_ = true;
    cancel_.cancel();
    thread_.join();
  }

  IpcEventStream(const IpcEventStream&) = delete;
  IpcEventStream& operator=(const IpcEventStream&) = delete;

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Events with this name, in arrival order.
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(std::move(e));
    return out;
  }

  // Waits until `pred` holds for the events so far; false on time-out.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, scaled(timeout), [&] { return pred(events_); });
  }

  bool wait_for_event(std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait_until(
        [&](const std::vector<Event>& events) {
          for (const auto& e : events)
            if (e.name == name) return true;
          return false;
        },
        timeout);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;  // guarded by mu_
  bool connected_ = false;     // guarded by mu_
  bool opened_ = false;        // guarded by mu_
  std::atomic<bool> stopping_{false};
  CancelToken cancel_;
  std::thread thread_;
};

}  // namespace kyv::testing
