// The owner's current activity beside the profile: followed focuses, today's
// work items and today's reflection, gathered afresh through the slots of
// profile_memory/hooks.h, narrowed to a question and rendered as a block.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc_store/app_db.h"
#include "profile_store/profile_dynamic.h"

namespace kyv::profile_dynamic {

// The block "近期动态（…）" of to-dos, focus titles and the reflection, cut
// to 250 tokens; none when nothing but the header would remain.
std::optional<std::string> render_dynamic_block(const std::vector<std::string>& focus_titles,
                                                const std::vector<ProfileDynamicTodo>& todos,
                                                const std::optional<ProfileDynamicReflection>& reflection);

ProfileDynamicContext collect(const doc_store::AppHandle& app);
ProfileDynamicContext collect_for_query(const doc_store::AppHandle& app, std::string_view question);
profile_store::BodyKeySet focus_dedup_bodies(const ProfileDynamicContext& context);
profile_store::BodyKeySet excluded_bodies(const ProfileDynamicContext& context);
ProfileDynamicContext exclude_bodies(const ProfileDynamicContext& context, const profile_store::BodyKeySet& bodies);

}  // namespace kyv::profile_dynamic
