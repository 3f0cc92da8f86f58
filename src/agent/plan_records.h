// The records of a plan as stored in "plan.json", and their JSON forms.
//
// Reading is strict: a record must be an object, a key given twice (a key and
// its alternative count as one) fails, required keys must be present and not
// null, unsigned fields take JSON integers from 0 to 4294967295 only, and an
// enumeration takes its exact name or {"name": null}. Unknown keys are
// ignored (and so dropped at the next save). A failure names the member path
// and the reason: "steps[1]: missing field `goal`". Reading a whole file also
// refuses a leading byte-order mark and anything but white space after the
// top-level object; syntax errors keep the parser's line and column.
//
// Writing emits the keys in declaration order, leaves out absent optional
// fields and writes present lists in full, also when empty. The pretty form
// (the only form of "plan.json") indents by two spaces, keeps non-ASCII text
// as it is and has no final line break; the compact form has no white space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::agent {

enum class PlanRootOutputStrategy { AggregateSteps, UseLastCompletedStep, UseSpecificStep };
KYV_ENUM(PlanRootOutputStrategy, {PlanRootOutputStrategy::AggregateSteps, "aggregate_steps"},
         {PlanRootOutputStrategy::UseLastCompletedStep, "use_last_completed_step"},
         {PlanRootOutputStrategy::UseSpecificStep, "use_specific_step"});
KYV_ENUM_ACCEPTS_UNIT_OBJECT(PlanRootOutputStrategy);

enum class PlanExecutionMode { Interactive, Unattended };
KYV_ENUM(PlanExecutionMode, {PlanExecutionMode::Interactive, "interactive"},
         {PlanExecutionMode::Unattended, "unattended"});
KYV_ENUM_ACCEPTS_UNIT_OBJECT(PlanExecutionMode);

enum class PlanReviewVerdict { Complete, Repair, WaitingHuman };
KYV_ENUM(PlanReviewVerdict, {PlanReviewVerdict::Complete, "complete"}, {PlanReviewVerdict::Repair, "repair"},
         {PlanReviewVerdict::WaitingHuman, "waiting_human"});
KYV_ENUM_ACCEPTS_UNIT_OBJECT(PlanReviewVerdict);

inline constexpr std::uint32_t kPostPlanReviewStepIndex = 900000;

struct AgentPlanStepMeta {
  std::uint32_t stepIndex = 0;
  std::string kind;
  std::string goal;
  std::optional<std::string> role;
  std::optional<std::vector<std::uint32_t>> readStepIds;
  std::optional<std::vector<std::string>> tools;
  bool operator==(const AgentPlanStepMeta&) const = default;
};
KYV_RECORD(AgentPlanStepMeta, KYV_FIELD(stepIndex, "stepIndex"), KYV_FIELD(kind, "kind"), KYV_FIELD(goal, "goal"),
           KYV_FIELD(role, "role").omit_if_none(), KYV_FIELD(readStepIds, "readStepIds").omit_if_none(),
           KYV_FIELD(tools, "tools").omit_if_none());

struct AgentNote {
  std::uint32_t step = 0;
  std::string note;
  std::string writtenAt;
  bool operator==(const AgentNote&) const = default;
};
KYV_RECORD(AgentNote, KYV_FIELD(step, "step"), KYV_FIELD(note, "note"), KYV_FIELD(writtenAt, "writtenAt"));

struct PlanArtifactRef {
  std::string kind;
  std::string reference;
  std::optional<std::string> mediaType;
  std::optional<std::string> summary;
  std::optional<std::string> sourceTool;
  std::optional<std::uint32_t> stepIndex;
  bool operator==(const PlanArtifactRef&) const = default;
};
KYV_RECORD(PlanArtifactRef, KYV_FIELD(kind, "kind"), KYV_FIELD(reference, "reference"),
           KYV_FIELD(mediaType, "mediaType").omit_if_none(), KYV_FIELD(summary, "summary").omit_if_none(),
           KYV_FIELD(sourceTool, "sourceTool").omit_if_none(), KYV_FIELD(stepIndex, "stepIndex").omit_if_none());

struct PlanExternalTaskRef {
  std::string taskId;
  std::string pluginId;
  std::string toolId;
  std::uint32_t stepIndex = 0;
  std::string status;
  std::optional<std::string> feedUrl;
  std::optional<std::string> expectedArtifactKind;
  std::optional<std::string> requestIdPrefix;
  std::optional<std::string> sessionId;
  std::optional<std::string> errorMessage;
  bool operator==(const PlanExternalTaskRef&) const = default;
};
KYV_RECORD(PlanExternalTaskRef, KYV_FIELD(taskId, "taskId"), KYV_FIELD(pluginId, "pluginId"),
           KYV_FIELD(toolId, "toolId"), KYV_FIELD(stepIndex, "stepIndex"), KYV_FIELD(status, "status"),
           KYV_FIELD(feedUrl, "feedUrl").omit_if_none(),
           KYV_FIELD(expectedArtifactKind, "expectedArtifactKind").omit_if_none(),
           KYV_FIELD(requestIdPrefix, "requestIdPrefix").omit_if_none(),
           KYV_FIELD(sessionId, "sessionId").omit_if_none(), KYV_FIELD(errorMessage, "errorMessage").omit_if_none());

struct PostPlanReviewConfig {
  bool enabled = false;
  std::string status;
  std::optional<std::string> errorMessage;
  bool operator==(const PostPlanReviewConfig&) const = default;
};
KYV_RECORD(PostPlanReviewConfig, KYV_FIELD(enabled, "enabled").or_default(), KYV_FIELD(status, "status"),
           KYV_FIELD(errorMessage, "errorMessage").omit_if_none());

struct PlanReviewDecision {
  PlanReviewVerdict verdict = PlanReviewVerdict::Complete;
  std::vector<std::string> blockers;
  std::vector<std::string> verifiedArtifacts;
  std::vector<std::string> responsibleRoleIds;
  bool operator==(const PlanReviewDecision&) const = default;
};
KYV_RECORD(PlanReviewDecision, KYV_FIELD(verdict, "verdict"), KYV_FIELD(blockers, "blockers").or_default(),
           KYV_FIELD(verifiedArtifacts, "verifiedArtifacts").or_default(),
           KYV_FIELD(responsibleRoleIds, "responsibleRoleIds").or_default());

struct PlanCompletionGate {
  std::vector<PlanArtifactRef> requiredArtifacts;
  std::vector<PlanArtifactRef> artifacts;
  std::vector<PlanExternalTaskRef> pendingExternalTasks;
  std::optional<PlanReviewDecision> reviewDecision;
  std::uint32_t repairRound = 0;
  bool operator==(const PlanCompletionGate&) const = default;
};
KYV_RECORD(PlanCompletionGate, KYV_FIELD(requiredArtifacts, "requiredArtifacts").or_default(),
           KYV_FIELD(artifacts, "artifacts").or_default(),
           KYV_FIELD(pendingExternalTasks, "pendingExternalTasks").or_default(),
           KYV_FIELD(reviewDecision, "reviewDecision").omit_if_none(),
           KYV_FIELD(repairRound, "repairRound").or_default());

struct AgentPlanMeta {
  std::string planId;
  std::string title;
  std::string originalQuestion;
  std::string createdAt;
  std::optional<std::string> updatedAt;
  std::optional<std::string> schemaVersion;
  std::optional<std::string> runtimeVersion;
  std::string status;
  std::vector<AgentPlanStepMeta> steps;
  std::optional<std::string> outputType;
  std::optional<PlanRootOutputStrategy> rootOutputStrategy;
  std::optional<std::uint32_t> rootOutputStepIndex;
  std::optional<std::uint32_t> currentStep;
  std::optional<std::vector<AgentNote>> agentNotes;
  std::optional<std::string> parentPlanId;
  std::optional<std::uint32_t> parentStepIndex;
  std::optional<std::string> kbArticleOutputRelDir;
  std::optional<PostPlanReviewConfig> postPlanReview;
  std::optional<PlanCompletionGate> completionGate;
  PlanExecutionMode executionMode = PlanExecutionMode::Interactive;
  bool operator==(const AgentPlanMeta&) const = default;
};
KYV_RECORD(AgentPlanMeta, KYV_FIELD(planId, "planId"), KYV_FIELD(title, "title"),
           KYV_FIELD(originalQuestion, "originalQuestion"), KYV_FIELD(createdAt, "createdAt"),
           KYV_FIELD(updatedAt, "updatedAt").omit_if_none(), KYV_FIELD(schemaVersion, "schemaVersion").omit_if_none(),
           KYV_FIELD(runtimeVersion, "runtimeVersion").omit_if_none(), KYV_FIELD(status, "status"),
           KYV_FIELD(steps, "steps"), KYV_FIELD(outputType, "outputType").omit_if_none().alias("output_type"),
           KYV_FIELD(rootOutputStrategy, "rootOutputStrategy").omit_if_none(),
           KYV_FIELD(rootOutputStepIndex, "rootOutputStepIndex").omit_if_none(),
           KYV_FIELD(currentStep, "currentStep").omit_if_none(), KYV_FIELD(agentNotes, "agentNotes").omit_if_none(),
           KYV_FIELD(parentPlanId, "parentPlanId").omit_if_none(),
           KYV_FIELD(parentStepIndex, "parentStepIndex").omit_if_none(),
           KYV_FIELD(kbArticleOutputRelDir, "kbArticleOutputRelDir").omit_if_none(),
           KYV_FIELD(postPlanReview, "postPlanReview").omit_if_none(),
           KYV_FIELD(completionGate, "completionGate").omit_if_none(),
           KYV_FIELD(executionMode, "executionMode").or_default());

// ---- reading -------------------------------------------------------------------

// Reads a record of this file from an already parsed value with the strict
// rules above; failures carry the member path.
template <class T>
Result<T> read_plan_value(const Json& value);

// Reads a whole "plan.json" text (byte-order mark, trailing text and syntax
// errors refused).
Result<AgentPlanMeta> parse_plan_json(std::string_view text);

// The steps of an IPC argument `steps` (a JSON array of step records).
Result<std::vector<AgentPlanStepMeta>> read_plan_steps_value(const Json& value);

// The value of an IPC argument `rootOutputStrategy`: missing or null gives
// none, a name or {"name": null} gives the strategy.
Result<std::optional<PlanRootOutputStrategy>> read_root_output_strategy_value(const Json& value);

// The regression checks' one-key view of a "plan.json" text: only
// `rootOutputStrategy`, as free text; a value that is not text or null fails.
Result<std::optional<std::string>> read_root_output_strategy_text(std::string_view text);

// ---- writing -------------------------------------------------------------------

Json plan_to_json(const AgentPlanMeta& plan);
std::string plan_to_pretty_json(const AgentPlanMeta& plan);
std::string plan_to_compact_json(const AgentPlanMeta& plan);
std::string plans_to_compact_json(const std::vector<AgentPlanMeta>& plans);

// Artefacts and external tasks as parts of a generic JSON value (keys in
// ascending order when written).
SortedJson artifacts_to_sorted_json(const std::vector<PlanArtifactRef>& artifacts);
SortedJson external_tasks_to_sorted_json(const std::vector<PlanExternalTaskRef>& tasks);

std::string_view root_output_strategy_name(PlanRootOutputStrategy strategy);

// ---- reader internals ----------------------------------------------------------

namespace plan_records_detail {

// The strict reader over the record descriptions of core/decode.h: like the
// core's record reading, but objects only, and failures prefixed with the path.
// "path: reason", or the reason alone at the top.
std::string at(const std::string& path, const std::string& reason);
// "path.key", or the key alone at the top.
std::string member_path(const std::string& path, std::string_view key);

template <class T>
struct Strict {
  static Result<void> read(const Json& v, T& out, const std::string& path) {
    auto read = decode::Codec<T>::read(v, out);
    if (!read) return fail(at(path, read.error()));
    return ok();
  }
};

template <class T>
struct Strict<std::optional<T>> {
  static Result<void> read(const Json& v, std::optional<T>& out, const std::string& path) {
    if (v.is_null()) {
      out.reset();
      return ok();
    }
    T inner{};
    KYV_TRY_VOID(Strict<T>::read(v, inner, path));
    out = std::move(inner);
    return ok();
  }
};

template <class T>
struct Strict<std::vector<T>> {
  static Result<void> read(const Json& v, std::vector<T>& out, const std::string& path) {
    if (!v.is_array()) return fail(at(path, decode::invalid_type(v, "a sequence")));
    out.clear();
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      T item{};
      KYV_TRY_VOID(Strict<T>::read(v[i], item, path + "[" + std::to_string(i) + "]"));
      out.push_back(std::move(item));
    }
    return ok();
  }
};

template <decode::DeclaredRecord T>
struct Strict<T> {
  static Result<void> read(const Json& v, T& out, const std::string& path) {
    return read_object(v, out, path, std::make_index_sequence<std::remove_cvref_t<decltype(desc())>::size>{});
  }

 private:
  static constexpr const auto& desc() { return decode::record_desc_v<T>; }

  template <std::size_t... I>
  static Result<void> read_object(const Json& v, T& out, const std::string& path, std::index_sequence<I...>) {
    if (!v.is_object()) return fail(at(path, decode::invalid_type(v, decode::expected_text<T>())));
    constexpr std::size_t n = sizeof...(I);
    std::array<bool, (n == 0 ? 1 : n)> seen{};
    const Json* duplicates = duplicate_keys_of(v);
    Result<void> status = ok();
    for (auto it = v.begin(); it != v.end() && status; ++it) {
      const std::string& key = it.key();
      (void)((std::get<I>(desc().fields).matches(key)
                  ? (status = read_member<I>(it.value(), key, duplicates, seen, out, path), true)
                  : false) ||
             ...);
    }
    if (!status) return status;
    (void)((status = finish_member<I>(seen, out, path), bool(status)) && ...);
    return status;
  }

  template <std::size_t I, class Seen>
  static Result<void> read_member(const Json& value, const std::string& key, const Json* duplicates, Seen& seen,
                                  T& out, const std::string& path) {
    const auto& f = std::get<I>(desc().fields);
    if (seen[I] || decode::detail::marked_duplicate(duplicates, key))
      return fail(at(path, decode::duplicate_field(f.key)));
    seen[I] = true;
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    return Strict<M>::read(value, out.*(f.member), member_path(path, f.key));
  }

  template <std::size_t I, class Seen>
  static Result<void> finish_member(const Seen& seen, T& out, const std::string& path) {
    const auto& f = std::get<I>(desc().fields);
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    if (seen[I] || f.has_default) return ok();
    if constexpr (decode::is_optional_v<M>) {
      (out.*(f.member)).reset();
      return ok();
    } else {
      return fail(at(path, decode::missing_field(f.key)));
    }
  }
};

}  // namespace plan_records_detail

template <class T>
Result<T> read_plan_value(const Json& value) {
  T out{};
  KYV_TRY_VOID(plan_records_detail::Strict<T>::read(value, out, ""));
  return out;
}

}  // namespace kyv::agent
