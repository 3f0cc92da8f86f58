#include "profile_memory/profile_dynamic_impl.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/utf8.h"
#include "profile_memory/hooks.h"

namespace kyv::profile_dynamic {

namespace {

using profile_store::BodyKeySet;
using profile_store::body_key;
using user_understanding::understanding_relevance_score;

constexpr size_t kMaxTodos = 5;
constexpr size_t kMaxProgress = 4;
constexpr size_t kMaxSuggestions = 3;
constexpr uint64_t kBlockTokenBudget = 250;
constexpr std::string_view kProgressWords[] = {"继续", "今天", "今日", "进展", "待办", "下一步", "推进", "当前工作"};

bool asks_about_current_work(std::string_view question) {
  const std::string_view q = utf8::trim(question);
  if (q.empty()) return true;
  return std::any_of(std::begin(kProgressWords), std::end(kProgressWords),
                     [&](std::string_view word) { return q.find(word) != std::string_view::npos; });
}

template <class T>
std::vector<T> head(const std::vector<T>& items, size_t n) {
  return std::vector<T>(items.begin(), items.begin() + std::min(n, items.size()));
}

ProfileDynamicContext rendered(ProfileDynamicContext context) {
  context.rendered_text = render_dynamic_block(context.focus_titles, context.todos, context.reflection).value_or("");
  return context;
}

// The entries that pass `keep`; none when both lists end up empty.
template <class Keep>
std::optional<ProfileDynamicReflection> filter_reflection(const std::optional<ProfileDynamicReflection>& reflection,
                                                          const Keep& keep) {
  if (!reflection) return std::nullopt;
  ProfileDynamicReflection out;
  for (const auto& entry : reflection->today_progress)
    if (keep(entry)) out.today_progress.push_back(entry);
  for (const auto& entry : reflection->tomorrow_suggestions)
    if (keep(entry)) out.tomorrow_suggestions.push_back(entry);
  if (out.today_progress.empty() && out.tomorrow_suggestions.empty()) return std::nullopt;
  return out;
}

void add_key(BodyKeySet& set, std::string_view text, size_t min_chars) {
  std::string key = body_key(text);
  if (utf8::char_count(key) >= min_chars) set.insert(std::move(key));
}

}  // namespace

std::optional<std::string> render_dynamic_block(const std::vector<std::string>& focus_titles,
                                                const std::vector<ProfileDynamicTodo>& todos,
                                                const std::optional<ProfileDynamicReflection>& reflection) {
  if (focus_titles.empty() && todos.empty() && !reflection) return std::nullopt;
  std::vector<std::string> lines{"近期动态（来自关注与每日小结，自动刷新）"};
  if (!todos.empty()) {
    lines.emplace_back("待办（Top5）：");
    for (const auto& todo : todos) {
      const std::string_view title = utf8::trim(todo.focus_title);
      const std::string_view text = utf8::trim(todo.text);
      if (!title.empty() && !text.empty()) lines.push_back(fmt::format("- {} → {}", title, text));
    }
  }
  if (!focus_titles.empty()) lines.push_back(fmt::format("关注主线：{}", fmt::join(focus_titles, "、")));
  if (reflection && (!reflection->today_progress.empty() || !reflection->tomorrow_suggestions.empty())) {
    lines.emplace_back("今日小结：");
    for (const auto& entry : reflection->today_progress)
      if (!utf8::trim(entry).empty()) lines.push_back(fmt::format("- 今日推进：{}", utf8::trim(entry)));
    for (const auto& entry : reflection->tomorrow_suggestions)
      if (!utf8::trim(entry).empty()) lines.push_back(fmt::format("- 明日建议：{}", utf8::trim(entry)));
  }
  if (lines.size() == 1) return std::nullopt;
  std::string text = profile_store::truncate_to_tokens(fmt::format("{}", fmt::join(lines, "\n")), kBlockTokenBudget);
  if (utf8::trim(text).empty()) return std::nullopt;
  return text;
}

ProfileDynamicContext collect(const doc_store::AppHandle& app) {
  const auto slots = profile_memory::hooks();
  ProfileDynamicContext context;
  if (slots.focus_list_internal) {
    if (auto items = slots.focus_list_internal(app, "focused")) {
      auto sorted = *items;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
      for (const auto& item : sorted) {
        const std::string_view title = utf8::trim(item.title);
        if (!title.empty()) context.focus_titles.emplace_back(title);
      }
    }
  }
  if (slots.focus_today_work_items_internal) {
    if (auto items = slots.focus_today_work_items_internal(app)) {
      for (const auto& item : head(*items, kMaxTodos)) context.todos.push_back({item.focus_title, item.text});
    }
  }
  if (slots.daily_reflection_get_today_internal) {
    auto today = slots.daily_reflection_get_today_internal(app);
    if (today && *today && (!(*today)->today_progress.empty() || !(*today)->tomorrow_suggestions.empty())) {
      context.reflection = ProfileDynamicReflection{head((*today)->today_progress, kMaxProgress),
                                                    head((*today)->tomorrow_suggestions, kMaxSuggestions)};
    }
  }
  return rendered(std::move(context));
}

ProfileDynamicContext collect_for_query(const doc_store::AppHandle& app, std::string_view question) {
  const ProfileDynamicContext all = collect(app);
  const bool everything = asks_about_current_work(question);
  const std::string_view q = utf8::trim(question);
  auto relevant = [&](std::string_view text) { return everything || understanding_relevance_score(q, text) > 0; };

  ProfileDynamicContext out;
  BodyKeySet focus_keys;
  for (const auto& todo : all.todos) {
    if (out.todos.size() >= kMaxTodos) break;
    if (!relevant(fmt::format("{} {}", todo.focus_title, todo.text))) continue;
    out.todos.push_back(todo);
    focus_keys.insert(body_key(todo.focus_title));
  }
  for (const auto& title : all.focus_titles) {
    if (relevant(title) || focus_keys.contains(body_key(title))) out.focus_titles.push_back(title);
  }
  out.reflection = filter_reflection(all.reflection, relevant);
  return rendered(std::move(out));
}

BodyKeySet focus_dedup_bodies(const ProfileDynamicContext& context) {
  BodyKeySet keys;
  for (const auto& title : context.focus_titles) add_key(keys, title, 2);
  for (const auto& todo : context.todos) add_key(keys, todo.focus_title, 2);
  return keys;
}

BodyKeySet excluded_bodies(const ProfileDynamicContext& context) {
  BodyKeySet keys = focus_dedup_bodies(context);
  for (const auto& todo : context.todos) {
    add_key(keys, todo.focus_title, 1);
    add_key(keys, todo.text, 1);
  }
  if (context.reflection) {
    for (const auto& entry : context.reflection->today_progress) add_key(keys, entry, 1);
    for (const auto& entry : context.reflection->tomorrow_suggestions) add_key(keys, entry, 1);
  }
  return keys;
}

ProfileDynamicContext exclude_bodies(const ProfileDynamicContext& context, const BodyKeySet& bodies) {
  if (bodies.empty()) return context;
  auto kept = [&](std::string_view text) { return !bodies.contains(body_key(text)); };
  ProfileDynamicContext out;
  for (const auto& title : context.focus_titles)
    if (kept(title)) out.focus_titles.push_back(title);
  for (const auto& todo : context.todos)
    if (kept(todo.text) && kept(todo.focus_title)) out.todos.push_back(todo);
  out.reflection = filter_reflection(context.reflection, kept);
  return rendered(std::move(out));
}

}  // namespace kyv::profile_dynamic
