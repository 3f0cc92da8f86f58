#include "commands/args.h"
#include "commands/router.h"
#include "skills/skills.h"

namespace kyv::skills {
namespace {

AppHandle app_of(const commands::Call& call) { return AppHandle{call.shell, call.states}; }

template <class T>
Json array_of(const std::vector<T>& rows) {
  Json out = Json::array();
  for (const T& row : rows) out.push_back(decode::to_json(row));
  return out;
}

}  // namespace

void register_commands(commands::Router& router) {
  router.set_handler("list_skills", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto rows, list_skills(app_of(call)));
    return array_of(rows);
  });
  router.set_handler("skills_toggle", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto skill_id, args.get<std::string>("skillId"));
    KYV_TRY(auto enabled, args.get<bool>("enabled"));
    KYV_TRY_VOID(skills_toggle(app_of(call), skill_id, enabled));
    return Json(nullptr);
  });
  router.set_handler("skills_reorder", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto ids, commands::Args(call).get<std::vector<std::string>>("orderedIds"));
    KYV_TRY_VOID(skills_reorder(app_of(call), ids));
    return Json(nullptr);
  });
  router.set_handler("save_skill_draft", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto skill_id, args.get<std::string>("skillId"));
    KYV_TRY(auto content, args.get<std::string>("content"));
    KYV_TRY_VOID(save_skill_draft(app_of(call), skill_id, content));
    return Json(nullptr);
  });
  router.set_handler("publish_skill", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto skill_id, commands::Args(call).get<std::string>("skillId"));
    KYV_TRY_VOID(publish_skill(app_of(call), skill_id));
    return Json(nullptr);
  });
  router.set_handler("get_skill_content", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto skill_id, args.get<std::string>("skillId"));
    KYV_TRY(auto prefer_draft, args.get<bool>("preferDraft"));
    KYV_TRY(auto text, get_skill_content(app_of(call), skill_id, prefer_draft));
    return Json(std::move(text));
  });
  router.set_handler("get_skill_versions", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto skill_id, commands::Args(call).get<std::string>("skillId"));
    KYV_TRY(auto versions, get_skill_versions(app_of(call), skill_id));
    return array_of(versions);
  });
  router.set_handler("rollback_skill_version", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto skill_id, args.get<std::string>("skillId"));
    KYV_TRY(auto path, args.get<std::string>("historyRelativePath"));
    KYV_TRY_VOID(rollback_skill_version(app_of(call), skill_id, path));
    return Json(nullptr);
  });
}

}  // namespace kyv::skills
