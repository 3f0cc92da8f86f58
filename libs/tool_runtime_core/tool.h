// What an agent tool is to the rest of the system: the `Tool` interface, the
// descriptor that names it, the outcome of one call and the registry that
// maps a tool name to a shared tool object.
//
// Tools run blocking on the caller's thread (a task-pool thread in practice).
// Our house cannot abandon a running call by dropping it, so a call is asked
// to stop instead: the invocation context carries the round's cancel token,
// which a tool checks between its steps and hands to its HTTP transfers and
// child processes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/json.h"

namespace kyv::tool_runtime_core {

// Names and labels a tool. Fixed once the tool is constructed.
struct ToolDescriptor {
  std::string name;         // the call name and registry key, compared byte for byte
  std::string title;        // short human label
  std::string description;  // one-line human description
  // One word: builtin, orchestration, memory, information, filesystem,
  // interaction, app_meta, plugin_demo or shell.
  std::string category;

  bool operator==(const ToolDescriptor&) const = default;
};

// An artefact a call produced (a written file, a generated document, ...).
struct ToolArtifactRef {
  std::string kind;
  std::string reference;
  std::optional<std::string> media_type;
  std::optional<std::string> summary;
  std::optional<std::string> source_tool;

  bool operator==(const ToolArtifactRef&) const = default;
};

// A long-running task a call started outside the turn (a plug-in feed, ...).
struct ToolExternalTaskRef {
  std::string task_id;
  std::string plugin_id;
  std::string tool_id;
  std::optional<std::string> feed_url;
  std::optional<std::string> expected_artifact_kind;

  bool operator==(const ToolExternalTaskRef&) const = default;
};

// The result of one tool call. The two text lists are merged by the callers
// into lists of their own: the plan-step round skips entries it already has,
// the built-in executor appends.
struct ToolOutcome {
  std::string text;  // goes back to the model as the tool message
  std::vector<std::string> sources;
  std::vector<std::string> images;
  std::vector<ToolArtifactRef> artifacts;
  std::vector<ToolExternalTaskRef> external_tasks;

  // Text only, every list empty: what most tools and every failure path give.
  static ToolOutcome plain(std::string text);
  bool operator==(const ToolOutcome&) const = default;
};

// The application behind a call. Libraries do not depend on the application,
// so it stays opaque here; the application's tool module defines it.
struct ApplicationHandle;

// The per-call context that the caller of `invoke` owns and lends for the
// duration of the call. The turn runtime fills everything except `app`; the
// application's dispatcher adds its handle before it invokes a tool.
struct ToolInvocationContext {
  std::string request_id;  // the run the call belongs to; cancellation is keyed by it
  std::string plan_id;     // "rag" for a chat turn
  std::string goal;        // the goal or question of the run (the step goal in a plan)
  const ApplicationHandle* app = nullptr;
  std::optional<std::string> session_id;  // the chat session of the turn, if any
  std::optional<std::string> role;        // the role on whose behalf the model calls
  uint32_t step_index = 0;                // 0 for a chat turn
  // Set by the turn, absent for a delegated role's calls; tools read them,
  // everyone else passes them on unchanged.
  std::optional<std::pair<bool, bool>> turn_options;
  // The round's cancel token: fired when the request is cancelled. A default
  // token never fires.
  CancelToken stop;
};

// An agent tool. Objects are shared read-only between threads; several calls
// of one object may run at once.
class Tool {
 public:
  virtual ~Tool() = default;

  // The descriptor the object holds: every call returns the same one.
  virtual const ToolDescriptor& descriptor() const = 0;

  // Runs one call and gives exactly one outcome. Blocks the calling thread;
  // returns early with its own text when `context.stop` fires.
  virtual ToolOutcome invoke(const ToolInvocationContext& context, const Json& arguments) const = 0;
};

// The common base of tools that hold nothing but their descriptor.
class DescribedTool : public Tool {
 public:
  const ToolDescriptor& descriptor() const final { return descriptor_; }

 protected:
  explicit DescribedTool(ToolDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

 private:
  const ToolDescriptor descriptor_;
};

// Tool name → shared tool. Built once and not changed afterwards, so readers
// need no lock. Iteration order is unspecified: nothing may depend on it.
class Registry {
 public:
  // Registers the tool under its descriptor's name; a tool registered under
  // that name before is replaced and released.
  void insert(std::shared_ptr<const Tool> tool);

  // The tool registered under exactly `name` (no case folding, trimming,
  // prefix match or aliases), or null. The handle may outlive the registry.
  std::shared_ptr<const Tool> lookup(std::string_view name) const;

  size_t size() const { return tools_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::shared_ptr<const Tool>, Hash, std::equal_to<>> tools_;
};

}  // namespace kyv::tool_runtime_core
