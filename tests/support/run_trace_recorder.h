// RunTraceRecorder: records every run-trace and worklog call while it lives.
//
// Installs into the run-trace hook slots (assistant-request records, plan-step
// tool events), the worklog append and the chat client's latency markers, and
// empties them again when destroyed. Every call becomes one entry {name,
// fields}: assistant-request records under their own names, latency markers
// as "latency_marker" {"requestId", "marker", "fields"}, plan-step events as
// "plan_tool_call_requested" / "plan_tool_policy_decided" /
// "plan_tool_call_completed", worklog appends as "worklog_append", finished
// tool calls as "worklog_tool_call_done" {"planId", "stepIndex", "label", "text"}
// (their text is handed back unchanged).
//
// Header only: the support library links core alone.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/runtime_events.h"
#include "agent/worklog.h"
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
    slots.tool_call_requested = [this](const doc_store::AppHandle&, std::string_view request_id,
                                       std::string_view plan_id, std::uint32_t step, std::string_view call_id,
                                       std::string_view tool, const Json& shape) {
      add("plan_tool_call_requested", {{"requestId", request_id}, {"planId", plan_id}, {"stepIndex", step},
                                       {"toolCallId", call_id}, {"toolName", tool}, {"argsShape", shape}});
    };
    slots.tool_policy_decided = [this](const doc_store::AppHandle&, std::string_view request_id,
                                       std::string_view plan_id, std::uint32_t step, std::string_view call_id,
                                       std::string_view tool, std::string_view policy, std::string_view decision,
                                       rte::OptionalText reason) {
      add("plan_tool_policy_decided",
          {{"requestId", request_id}, {"planId", plan_id}, {"stepIndex", step}, {"toolCallId", call_id},
           {"toolName", tool}, {"policy", policy}, {"decision", decision},
           {"reason", reason ? Json(std::string(*reason)) : Json(nullptr)}});
    };
    slots.tool_call_completed = [this](const doc_store::AppHandle&, std::string_view request_id,
                                       std::string_view plan_id, std::uint32_t step, std::string_view call_id,
                                       std::string_view tool, std::string_view status, std::uint64_t chars) {
      add("plan_tool_call_completed", {{"requestId", request_id}, {"planId", plan_id}, {"stepIndex", step},
                                       {"toolCallId", call_id}, {"toolName", tool}, {"status", status},
                                       {"resultChars", chars}});
    };
    rte::set_slots(std::move(slots));
    agent::worklog::set_worklog_append_hook(
        [this](const doc_store::AppHandle&, std::string_view plan_id, std::uint32_t step, std::string_view actor,
               std::string_view kind, const std::optional<std::string>& summary, const Json& detail) -> Result<void> {
          add("worklog_append", {{"planId", plan_id}, {"stepIndex", step}, {"actor", actor}, {"kind", kind},
                                 {"summary", summary ? Json(*summary) : Json(nullptr)}, {"detail", detail}});
          return {};
        });
    agent::worklog::set_worklog_tool_call_done_hook([this](const doc_store::AppHandle&, std::string_view plan_id,
                                                           std::uint32_t step, std::string_view label,
                                                           std::string text) {
      add("worklog_tool_call_done", {{"planId", plan_id}, {"stepIndex", step}, {"label", label}, {"text", text}});
      return text;
    });
    ai_client::hooks::set_latency_marker([this](const doc_store::AppHandle&, std::string_view request_id,
                                                std::string_view marker, const Json& fields) {
      add("latency_marker", {{"requestId", request_id}, {"marker", marker}, {"fields", fields}});
    });
  }

  ~RunTraceRecorder() {
    agent::runtime_events::set_slots({});
    agent::worklog::set_worklog_append_hook({});
    agent::worklog::set_worklog_tool_call_done_hook({});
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
