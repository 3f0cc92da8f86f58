// Person blocks and the collaborator roster for a prompt, built from the
// entity cards. Every operation calls its slot in profile_store/hooks.h;
// empty slots give no roster and an empty block without name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "memory_records/entity_store.h"
#include "profile_store/profile_store.h"

namespace kyv::person_context {

struct PersonContextPack {
  std::string block;  // empty when no person applies
  std::optional<std::string> person_name;
};

PersonContextPack assemble_person_context_for_query(const std::vector<memory::EntityCard>& cards,
                                                    std::string_view query);
PersonContextPack assemble_person_context_for_subject(const doc_store::AppHandle& app,
                                                      const profile_store::ProfileSubject& subject);
// "【协作人名册】\n..." or nothing.
std::optional<std::string> build_person_roster(const doc_store::AppHandle& app);

}  // namespace kyv::person_context
