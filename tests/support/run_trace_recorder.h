// RunTraceRecorder: records every run-trace and worklog call while it lives.
//
// Installs into the run-trace hook slot of assistant-request records and the
// chat client's latency markers, and empties them again when destroyed. Every
// call becomes one entry {name, fields}: assistant-request records under
// their own names, latency markers as "latency_marker" {"requestId",
// "marker", "fields"}. (Plan-step events and worklogs are files.)
//
// Header only: the support library links core alone.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/runtime_events.h"
#include "ai_client/hooks.h"
#include "core/json.h"

namespace kyv::testing {

class RunTraceRecorder {
 public:
  struct Entry {
    std::string name;
    Json fields;
  };

  RunTraceRecorder() {
    namespace rte = agent::runtime_events;
    rte::Slots slots;
    slots.rag_event = [this](const doc_store::AppHandle&, std::string_view name, const Json& fields) {
      add(std::string(name), fields);
    };
    rte::set_slots(std::move(slots));
    ai_client::hooks::set_latency_marker([this](const doc_store::AppHandle&, std::string_view request_id,
                                                std::string_view marker, const Json& fields) {
      add("latency_marker", {{"requestId", request_id}, {"marker", marker}, {"fields", fields}});
    });
  }

  ~RunTraceRecorder() {
    agent::runtime_events::set_slots({});
    ai_client::hooks::set_latency_marker({});
  }

  RunTraceRecorder(const RunTraceRecorder&) = delete;
  RunTraceRecorder& operator=(const RunTraceRecorder&) = delete;

  std::vector<Entry> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

  // The entries of one request (by "requestId"), in order.
  std::vector<Entry> for_request(std::string_view request_id) const {
    std::vector<Entry> out;
    for (auto& e : entries())
      if (e.fields.value("requestId", std::string()) == request_id) out.push_back(std::move(e));
    return out;
  }

  // Names of one request's entries; a latency marker reads "latency_marker:<marker>".
  std::vector<std::string> names(std::string_view request_id) const {
    std::vector<std::string> out;
    for (const auto& e : for_request(request_id)) {
      out.push_back(e.name == "latency_marker" ? "latency_marker:" + e.fields.value("marker", std::string())
                                               : e.name);
    }
    return out;
  }

  void clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

 private:
  void add(std::string name, Json fields) {
    std::lock_guard lock(mu_);
    entries_.push_back({std::move(name), std::move(fields)});
  }

  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // guarded by mu_
};

}  // namespace kyv::testing
