// How a plan step's prompt was put together: "prompt-provenance.json" in the
// step's artifacts folder, read back by the plan recommendation report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::worklog {

inline constexpr std::string_view kPromptProvenanceFileName = "prompt-provenance.json";

struct PromptProvenanceDynamicContext {
  std::string planContextBlock;
  std::string currentGoal;
  std::string originalQuestion;
  std::string stepHint;
  std::string toolsTrailing;
  std::string governancePlanHint;
  std::string proposeOrganizeSection;
  std::string executeOrganizeSection;
  std::string stepSuffix;
  std::string userContent;
};
KYV_RECORD(PromptProvenanceDynamicContext, KYV_FIELD(planContextBlock, "planContextBlock"),
           KYV_FIELD(currentGoal, "currentGoal"), KYV_FIELD(originalQuestion, "originalQuestion"),
           KYV_FIELD(stepHint, "stepHint"), KYV_FIELD(toolsTrailing, "toolsTrailing"),
           KYV_FIELD(governancePlanHint, "governancePlanHint"),
           KYV_FIELD(proposeOrganizeSection, "proposeOrganizeSection"),
           KYV_FIELD(executeOrganizeSection, "executeOrganizeSection"), KYV_FIELD(stepSuffix, "stepSuffix"),
           KYV_FIELD(userContent, "userContent"));

struct PromptProvenanceFinalPrompt {
  std::string system;
  std::string user;
};
KYV_RECORD(PromptProvenanceFinalPrompt, KYV_FIELD(system, "system"), KYV_FIELD(user, "user"));

struct PromptProvenanceRecord {
  std::string writtenAt;
  std::string planId;
  std::uint32_t stepIndex = 0;
  std::uint32_t totalSteps = 0;
  std::string roleId;
  std::string roleSystemSource;
  std::optional<std::string> roleSkillId;  // written as null when none
  bool roleFallbackUsed = false;
  std::string roleHeader;
  std::string roleBody;
  std::string roleFinalSystem;
  std::vector<std::string> toolIds;
  PromptProvenanceDynamicContext dynamicContext;
  PromptProvenanceFinalPrompt finalPrompt;
};
KYV_RECORD(PromptProvenanceRecord, KYV_FIELD(writtenAt, "writtenAt"), KYV_FIELD(planId, "planId"),
           KYV_FIELD(stepIndex, "stepIndex"), KYV_FIELD(totalSteps, "totalSteps"), KYV_FIELD(roleId, "roleId"),
           KYV_FIELD(roleSystemSource, "roleSystemSource"), KYV_FIELD(roleSkillId, "roleSkillId"),
           KYV_FIELD(roleFallbackUsed, "roleFallbackUsed"), KYV_FIELD(roleHeader, "roleHeader"),
           KYV_FIELD(roleBody, "roleBody"), KYV_FIELD(roleFinalSystem, "roleFinalSystem"),
           KYV_FIELD(toolIds, "toolIds"), KYV_FIELD(dynamicContext, "dynamicContext"),
           KYV_FIELD(finalPrompt, "finalPrompt"));

// Writes the record pretty (declared key order, no final line break) through
// a temporary file; the file's path as text, or "创建提示词产物目录失败: {}",
// "写入 prompt provenance 失败: {}" or the step folder's error.
Result<std::string> write_prompt_provenance(const doc_store::AppHandle& app, std::string_view plan_id,
                                            std::uint32_t step_index, const PromptProvenanceRecord& record);

}  // namespace kyv::agent::worklog
