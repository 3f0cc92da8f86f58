#include "memory/core_memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/utf8.h"
#include "doc_store/settings.h"
#include "memory_records/entity_store.h"
#include "profile_store/person_context.h"
#include "profile_store/profile_dynamic.h"
#include "profile_store/user_understanding.h"

namespace kyv::system_prompt_builder {

using memory::MemoryNamespace;
using memory::RequestContext;
using memory::context_pack::ContextPackAssembler;
using memory::context_pack::MemoryItem;
using memory::context_pack::MemorySource;
using memory::context_pack::MemoryTier;
using profile_store::BodyKeySet;
using profile_store::estimate_tokens;
using profile_store::ProfileSubject;
using user_understanding::SelectedUnderstanding;
using user_understanding::UserUnderstandingClaim;

namespace {

constexpr uint64_t kProfileTokenBudget = 1000;
constexpr uint64_t kUnderstandingTokenLimit = 350;
constexpr size_t kMaxClaimItems = 6;
constexpr std::string_view kClaimPrefix = "claim:";
constexpr std::string_view kPersonDetailPrefix = "person_detail:";

bool blank(std::string_view text) { return utf8::trim(text).empty(); }
bool absent_or_blank(const std::optional<std::string>& text) { return !text || blank(*text); }

// The trimmed text when present and not blank.
std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& text) {
  if (absent_or_blank(text)) return std::nullopt;
  return std::string(utf8::trim(*text));
}

uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

void add_body_key(BodyKeySet& set, std::string_view text) {
  std::string key = body_key(text);
  if (!key.empty()) set.insert(std::move(key));
}

// What assemble_core_memory gathers before it builds the items.
struct CoreMemoryInputs {
  std::optional<MemoryNamespace> subject_namespace;
  std::optional<std::pair<std::string, std::string>> subject_peer;
  std::vector<SelectedUnderstanding> limited_selection;
  std::vector<UserUnderstandingClaim> selected_claims;
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::string> session_memo;
  std::optional<std::string> task_card;
  std::optional<std::string> profile_text;
  std::optional<std::string> person_roster;
  std::optional<std::string> person_text;
  std::optional<std::string> person_name;
};

// R counts only when present and not blank.
std::optional<std::string> usable(std::optional<std::string> rendered) {
  if (absent_or_blank(rendered)) return std::nullopt;
  return rendered;
}

// Step 2: the subject's profile text and the claims selected for it.
void gather_profile(const doc_store::AppHandle& app, const ProfileSubject& subject,
                    const std::optional<std::string>& query, CoreMemoryInputs& in) {
  auto profile = profile_store::read_profile(app, subject);
  if (!profile) return;
  const bool owner = subject.is_owner();

  std::vector<UserUnderstandingClaim> claims;
  if (owner && understanding_injection_enabled(app)) claims = user_understanding::confirmed_claims_for_owner(app);
  auto selection = user_understanding::select_confirmed_for_prompt_context(claims, {query, in.session_id});
  in.limited_selection =
      user_understanding::limit_selected_understanding_to_budget(selection, kUnderstandingTokenLimit);
  for (const auto& entry : in.limited_selection) in.selected_claims.push_back(entry.claim);

  BodyKeySet claim_bodies;
  for (const auto& claim : in.selected_claims) add_body_key(claim_bodies, claim.text);
  BodyKeySet excluded = claim_bodies;

  std::optional<std::string> dynamic_text;
  BodyKeySet focus;
  if (owner) {
    auto context = profile_dynamic::collect_profile_dynamic_context_for_query(app, query.value_or(""));
    context = profile_dynamic::exclude_profile_dynamic_bodies(context, claim_bodies);
    if (context.has_content()) {
      if (!blank(context.rendered_text)) dynamic_text = context.rendered_text;
      focus = profile_dynamic::dynamic_focus_dedup_bodies(context);
      excluded.merge(profile_dynamic::dynamic_excluded_bodies(context));
    }
  }

  uint64_t budget = kProfileTokenBudget;
  std::optional<std::string> understanding;
  if (!in.limited_selection.empty()) {
    understanding = user_understanding::render_selected_understanding(in.limited_selection, kUnderstandingTokenLimit);
    if (understanding) budget = saturating_sub(budget, estimate_tokens(*understanding));
  }
  const std::string query_text = query.value_or("");
  auto render = [&](uint64_t tokens) {
    return usable(profile->render_for_prompt_query_aware(excluded, focus, query_text, tokens));
  };

  if (dynamic_text) {
    budget = saturating_sub(budget, estimate_tokens(*dynamic_text));
    if (budget == 0) {
      in.profile_text = dynamic_text;
      return;
    }
    auto rendered = render(budget);
    in.profile_text = rendered ? fmt::format("{}\n{}", utf8::trim(*rendered), utf8::trim(*dynamic_text))
                               : *dynamic_text;
    return;
  }
  if (in.limited_selection.empty()) {
    in.profile_text = usable(profile->render_for_prompt());
  } else if (!understanding) {
    in.profile_text = render(kProfileTokenBudget);
  } else if (budget > 0) {
    in.profile_text = render(budget);
  }
}

// Step 3: the roster and one person's detail block.
void gather_persons(const doc_store::AppHandle& app, const ProfileSubject& subject,
                    const std::optional<std::string>& query, CoreMemoryInputs& in) {
  person_context::PersonContextPack pack;
  if (!subject.is_owner()) {
    pack = person_context::assemble_person_context_for_subject(app, subject);
  } else {
    in.person_roster = person_context::build_person_roster(app);
    if (!absent_or_blank(query)) {
      if (auto cards = memory::list_entity_cards_shared(app); cards && *cards) {
        pack = person_context::assemble_person_context_for_query(**cards, utf8::trim(*query));
      }
    }
  }
  if (!blank(pack.block)) in.person_text = pack.block;
  in.person_name = pack.person_name;
}

MemoryItem core_item(MemoryNamespace ns, MemorySource source, std::string id, std::string text) {
  MemoryItem item;
  item.ns = std::move(ns);
  item.id = std::move(id);
  item.cost = utf8::char_count(text);
  item.text = std::move(text);
  item.score = 0.0f;
  item.tier = MemoryTier::Core;
  item.source = source;
  return item;
}

// Step 5: the items, in creation order.
std::vector<MemoryItem> build_core_memory_pack(const CoreMemoryInputs& in) {
  std::vector<MemoryItem> items;
  const auto session = trimmed_non_blank(in.session_id);
  const auto task = trimmed_non_blank(in.task_id);
  if (auto card = trimmed_non_blank(in.task_card); card && (task || session)) {
    auto ns = task ? MemoryNamespace::task(*task) : MemoryNamespace::session(*session);
    items.push_back(core_item(std::move(ns), MemorySource::TaskCard, "task_card", *card));
  }
  if (auto memo = trimmed_non_blank(in.session_memo); memo && session) {
    items.push_back(core_item(MemoryNamespace::session(*session), MemorySource::SessionMemo, "session_memo", *memo));
  }
  if (auto profile = trimmed_non_blank(in.profile_text); profile && in.subject_namespace) {
    items.push_back(core_item(*in.subject_namespace, MemorySource::Profile, "profile", *profile));
  }
  if (auto roster = trimmed_non_blank(in.person_roster)) {
    items.push_back(core_item(MemoryNamespace::owner(), MemorySource::EntityCard, "person_roster", *roster));
  }
  const auto person_text = trimmed_non_blank(in.person_text);
  const auto person_name = trimmed_non_blank(in.person_name);
  if (person_text && person_name) {
    items.push_back(core_item(in.subject_namespace.value_or(MemoryNamespace::owner()), MemorySource::EntityCard,
                              fmt::format("{}{}", kPersonDetailPrefix, *person_name), *person_text));
  }
  size_t claim_items = 0;
  for (const auto& claim : in.selected_claims) {
    if (claim_items == kMaxClaimItems) break;
    if (claim.status != "confirmed" || blank(claim.text)) continue;
    items.push_back(core_item(MemoryNamespace::owner(), MemorySource::UserUnderstanding,
                              fmt::format("{}{}", kClaimPrefix, claim.id),
                              fmt::format("[{}] {}", claim.kind, claim.text)));
    ++claim_items;
  }
  return items;
}

std::string claim_trace_line(const SelectedUnderstanding& entry) {
  std::string reasons;
  for (const auto& reason : entry.match_reasons) {
    if (!reasons.empty()) reasons += "+";
    reasons += reason;
  }
  return fmt::format("{}:{}:{}:{}:{}", entry.claim.kind, entry.claim.id, entry.label, entry.score, reasons);
}

}  // namespace

std::string truncate_chars(std::string_view text, size_t n) {
  const std::string_view head = utf8::prefix_chars(text, n);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "\u2026";
}

bool understanding_injection_enabled(const doc_store::AppHandle& app) {
  auto value = doc_store::get_ai_config(app, "user_understanding_prompt_enabled");
  return !(value && *value && utf8::trim(**value) == "false");
}

std::string body_key(std::string_view text) { return profile_store::body_key(text); }

CoreMemoryAssembly assemble_core_memory(const doc_store::AppHandle& app, const std::optional<std::string>& session_id,
                                        const std::optional<std::string>& task_id,
                                        const std::optional<std::string>& session_memo,
                                        const std::optional<std::string>& task_card,
                                        const std::optional<ProfileSubject>& subject,
                                        const std::optional<std::string>& query) {
  CoreMemoryInputs in;
  in.session_id = session_id;
  in.task_id = task_id;
  in.session_memo = session_memo;
  in.task_card = task_card;
  if (subject) {
    if (subject->is_owner()) {
      in.subject_namespace = MemoryNamespace::owner();
    } else {
      in.subject_namespace = MemoryNamespace::peer(subject->transport, subject->primary_id);
      in.subject_peer = std::make_pair(subject->transport, subject->primary_id);
    }
    gather_profile(app, *subject, query, in);
    gather_persons(app, *subject, query, in);
  }

  RequestContext context;
  context.session_id = trimmed_non_blank(session_id);
  context.peer = in.subject_peer;
  context.task_id = trimmed_non_blank(task_id);

  auto pack = ContextPackAssembler{kCoreMemoryBudgetChars}.assemble(context, build_core_memory_pack(in));

  CoreMemoryAssembly out;
  std::set<std::string> included_claim_ids;
  for (const auto& item : pack.items) {
    const std::string_view id = item.id;
    if (id.starts_with(kClaimPrefix)) {
      included_claim_ids.insert(std::string(id.substr(kClaimPrefix.size())));
      out.understanding_included = true;
    } else if (id == "task_card") {
      out.task_card_included = true;
    } else if (id == "session_memo") {
      out.session_memo_included = true;
    } else if (id == "profile") {
      out.profile_included = true;
    } else if (id == "person_roster") {
      out.person_roster_included = true;
      out.person_roster_text = item.text;
    } else if (id.starts_with(kPersonDetailPrefix) && !out.person_detail_included) {
      out.person_detail_included = true;
      out.person_detail_text = item.text;
    }
  }

  std::vector<SelectedUnderstanding> included_selection;
  for (const auto& entry : in.limited_selection) {
    if (included_claim_ids.contains(entry.claim.id)) included_selection.push_back(entry);
  }
  for (const auto& entry : included_selection) out.claims.push_back(claim_trace_line(entry));

  std::vector<std::string> parts;
  if (out.understanding_included) {
    auto understanding =
        user_understanding::render_selected_understanding(included_selection, kUnderstandingTokenLimit);
    if (understanding) parts.push_back(std::move(*understanding));
  }
  if (out.profile_included && !absent_or_blank(in.profile_text)) parts.emplace_back(utf8::trim(*in.profile_text));
  if (!parts.empty()) out.profile_section = fmt::format("{}\n{}", kProfileSectionHeader, fmt::join(parts, "\n"));

  out.audit = pack.audit;
  memory::context_pack::write_context_pack_audit_for_producer(app, trimmed_non_blank(session_id), kCoreMemoryProducer,
                                                              out.audit);
  return out;
}

std::optional<std::string> build_profile_section(const doc_store::AppHandle& app, const ProfileSubject& subject) {
  auto profile = profile_store::read_profile(app, subject);
  if (!profile) return std::nullopt;

  std::vector<UserUnderstandingClaim> claims;
  std::optional<std::string> dynamic_text;
  BodyKeySet focus;
  if (subject.is_owner()) {
    if (understanding_injection_enabled(app)) claims = user_understanding::confirmed_claims_for_owner(app);
    auto context = profile_dynamic::collect_profile_dynamic_context(app);
    if (context.has_content()) {
      if (!blank(context.rendered_text)) dynamic_text = context.rendered_text;
      focus = profile_dynamic::dynamic_focus_dedup_bodies(context);
    }
  }

  const auto selection = user_understanding::select_confirmed_for_prompt(claims);
  std::optional<std::string> understanding;
  if (!selection.empty()) {
    understanding = user_understanding::render_confirmed_understanding(selection, kUnderstandingTokenLimit);
  }

  uint64_t budget = kProfileTokenBudget;
  if (understanding) budget = saturating_sub(budget, estimate_tokens(*understanding));
  if (dynamic_text) budget = saturating_sub(budget, estimate_tokens(utf8::trim(*dynamic_text)));

  BodyKeySet excluded;
  for (const auto& claim : selection) add_body_key(excluded, claim.text);

  std::optional<std::string> rendered;
  if (budget > 0) rendered = usable(profile->render_for_prompt_dedup(excluded, focus, budget));

  std::vector<std::string> parts;
  if (understanding) parts.push_back(*understanding);
  if (rendered) parts.push_back(*rendered);
  if (dynamic_text) parts.emplace_back(utf8::trim(*dynamic_text));
  const std::string joined = fmt::format("{}", fmt::join(parts, "\n"));
  if (blank(joined)) return std::nullopt;
  return fmt::format("{}\n{}", kProfileSectionHeader, utf8::trim(joined));
}

}  // namespace kyv::system_prompt_builder
