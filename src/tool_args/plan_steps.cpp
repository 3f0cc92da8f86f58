#include "tool_args/plan_steps.h"

#include <map>

#include <fmt/format.h>

#include "core/json_parse.h"
#include "core/utf8.h"
#include "tool_args/helpers.h"
#include "tool_args/numbers.h"

namespace kyv::agent::tools::plan {

const std::string_view kStepsRecommendation =
    "推荐 DSL：`\"steps\": \"--- step 1\\nkind: ai\\nrole: writer\\ntools: Fw\\ngoal: 第一章…\\n--- step 2\\n...\"`。"
    "亦兼容 JSON 数组；若用数组请勿 stringify。goal 请用「」避免半角 `\"`。";

namespace {

constexpr std::string_view kUnrecognisedText =
    "无法识别 steps DSL：需 `--- step N` 块或 `index|kind|role|readStepIds|tools|goal` 管道行";

// The text split at line feeds, one carriage return before each dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Pieces of `text` between ASCII commas, each trimmed.
std::vector<std::string_view> comma_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    pieces.push_back(utf8::trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                   : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

// Words of a text split at runs of Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  auto it = utf8::chars(text).begin();
  const auto end = utf8::chars(text).end();
  std::size_t word_start = std::string_view::npos;
  for (; it != end; ++it) {
    if (utf8::is_whitespace(*it)) {
      if (word_start != std::string_view::npos) out.push_back(text.substr(word_start, it.offset() - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = it.offset();
    }
  }
  if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
  return out;
}

std::optional<std::uint64_t> unsigned_number(std::string_view text) { return helpers::parse_unsigned_decimal(text); }

// The number a block header gives: "--- step 3 …" or "--- 3".
std::optional<std::uint64_t> header_number(std::string_view header) {
  std::string_view rest = utf8::trim(header);
  while (rest.starts_with('-')) rest.remove_prefix(1);
  auto parts = words(utf8::trim(rest));
  if (parts.empty()) return std::nullopt;
  if (utf8::eq_ignore_ascii_case(parts[0], "step")) {
    if (parts.size() < 2) return std::nullopt;
    return unsigned_number(parts[1]);
  }
  return unsigned_number(parts[0]);
}

// Turns the lines of one block into a step; a block without lines gives none.
Result<std::optional<SortedJson>> finish_block(const std::vector<std::string_view>& lines,
                                               std::optional<std::uint64_t> number) {
  if (lines.empty()) return std::optional<SortedJson>();
  std::map<std::string, std::string> fields;
  std::vector<std::string_view> goal_lines;
  bool in_goal = false;
  for (std::string_view line : lines) {
    std::string_view s = utf8::trim(line);
    if (s.empty()) {
      if (in_goal) goal_lines.emplace_back();
      continue;
    }
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) {
      if (in_goal) goal_lines.push_back(s);
      continue;
    }
    std::string key = utf8::to_ascii_lower(utf8::trim(s.substr(0, colon)));
    std::string_view value = utf8::trim(s.substr(colon + 1));
    if (key == "goal") {
      in_goal = true;
      if (!value.empty()) goal_lines.push_back(value);
      continue;
    }
    in_goal = false;
    if (!value.empty()) fields[std::move(key)] = std::string(value);
  }

  std::string goal;
  for (std::size_t i = 0; i < goal_lines.size(); ++i) {
    if (i > 0) goal.push_back('\n');
    goal.append(goal_lines[i]);
  }

  auto field = [&](std::initializer_list<const char*> keys, std::string_view fallback) -> std::string {
    for (const char* key : keys)
      if (auto it = fields.find(key); it != fields.end()) return it->second;
    return std::string(fallback);
  };
  if (!number) {
    if (auto it = fields.find("stepindex"); it != fields.end()) {
      number = unsigned_number(it->second);
    } else if (auto step = fields.find("step"); step != fields.end()) {
      number = unsigned_number(step->second);
    }
  }
  KYV_TRY(SortedJson step, pf_dsl_fields_to_step(number, field({"kind", "k"}, "ai"), field({"role", "r"}, ""),
                                                 field({"readstepids", "read"}, "-"), field({"tools", "t"}, "-"),
                                                 goal));
  return std::optional<SortedJson>(std::move(step));
}

Result<Steps> parse_pipe_form(std::string_view text) {
  Steps steps;
  std::size_t line_number = 0;
  for (std::string_view raw : split_lines(text)) {
    ++line_number;
    std::string_view line = utf8::trim(raw);
    if (line.empty()) continue;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (parts.size() < 5) {
      const std::size_t bar = line.find('|', start);
      if (bar == std::string_view::npos) break;
      parts.push_back(line.substr(start, bar - start));
      start = bar + 1;
    }
    parts.push_back(line.substr(start));
    if (parts.size() < 6)
      return fail(fmt::format("管道行 {} 字段不足（需 stepIndex|kind|role|readStepIds|tools|goal）：{}", line_number,
                              line));
    auto number = unsigned_number(utf8::trim(parts[0]));
    if (!number) return fail(fmt::format("管道行 {} stepIndex 无效：{}", line_number, parts[0]));
    std::string_view kind = utf8::trim(parts[1]);
    if (kind.empty()) return fail(fmt::format("管道行 {} kind 不能为空", line_number));
    std::string_view goal = utf8::trim(parts[5]);
    if (goal.empty()) return fail(fmt::format("管道行 {} goal 不能为空", line_number));
    KYV_TRY(SortedJson step, pf_dsl_fields_to_step(number, kind, utf8::trim(parts[2]), utf8::trim(parts[3]),
                                                   utf8::trim(parts[4]), goal));
    steps.push_back(std::move(step));
  }
  return steps;
}

bool is_pipe_form(std::string_view text) {
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = utf8::trim(raw);
    if (line.empty()) continue;
    if (line.front() < '0' || line.front() > '9' || line.find('|') == std::string_view::npos) return false;
  }
  return true;
}

std::string steps_failure(std::string_view reason) {
  return fmt::format("Pf 的 steps 须为计划 DSL 字符串或 JSON 数组。解析失败：{}。{}", reason, kStepsRecommendation);
}

}  // namespace

Result<Steps> pf_steps_from_arguments(const SortedJson& arguments) {
  const SortedJson* steps = nullptr;
  if (arguments.is_object())
    if (auto it = arguments.find("steps"); it != arguments.end()) steps = &*it;
  if (!steps) return fail(fmt::format("Pf 需要参数 steps（计划 DSL 字符串或 JSON 数组）。{}", kStepsRecommendation));
  if (steps->is_array()) return Steps(steps->begin(), steps->end());
  if (!steps->is_string())
    return fail(fmt::format("Pf 的 steps 须为计划 DSL 字符串或 JSON 数组。{}", kStepsRecommendation));
  std::string_view text = utf8::trim(steps->get_ref<const std::string&>());
  if (text.starts_with('[')) {
    auto parsed = parse_json_sorted(text);
    if (!parsed) return fail(steps_failure(parsed.error()));
    if (!parsed->is_array()) return fail(steps_failure("not a JSON array"));
    return Steps(parsed->begin(), parsed->end());
  }
  auto parsed = pf_parse_steps_dsl(text);
  if (!parsed) return fail(steps_failure(parsed.error().empty() ? "无法识别 DSL" : parsed.error()));
  return parsed;
}

Result<Steps> pf_parse_steps_dsl(std::string_view text) {
  std::string_view t = utf8::trim(text);
  if (t.empty()) return fail("steps DSL 为空");
  if (t.starts_with('[')) return fail("looks like JSON array, not DSL");
  if (t.find("---") != std::string_view::npos) return pf_parse_steps_block_dsl(t);
  if (is_pipe_form(t)) return parse_pipe_form(t);
  if (utf8::to_ascii_lower(t).find("goal:") != std::string::npos)
    return pf_parse_steps_block_dsl(fmt::format("--- step\n{}", t));
  return fail(std::string(kUnrecognisedText));
}

Result<Steps> pf_parse_steps_block_dsl(std::string_view text) {
  Steps steps;
  std::vector<std::string_view> block;
  std::optional<std::uint64_t> number;
  auto finish = [&]() -> Result<void> {
    KYV_TRY(auto step, finish_block(block, number));
    if (step) steps.push_back(std::move(*step));
    block.clear();
    return ok();
  };
  for (std::string_view line : split_lines(text)) {
    if (!utf8::trim(line).starts_with("---")) {
      block.push_back(line);
      continue;
    }
    KYV_TRY_VOID(finish());
    number = header_number(line);
  }
  KYV_TRY_VOID(finish());
  if (steps.empty()) return fail("steps DSL 块为空");
  return steps;
}

Result<SortedJson> pf_dsl_fields_to_step(std::optional<std::uint64_t> step_index, std::string_view kind,
                                         std::string_view role, std::string_view read_step_ids,
                                         std::string_view tools, std::string_view goal) {
  std::string_view trimmed_goal = utf8::trim(goal);
  if (trimmed_goal.empty()) return fail("每步必须有 goal");
  SortedJson step = SortedJson::object();
  if (step_index) step["stepIndex"] = *step_index;
  step["kind"] = std::string(kind);
  if (!role.empty() && role != "-") step["role"] = std::string(role);
  step["goal"] = std::string(trimmed_goal);

  SortedJson ids = SortedJson::array();
  for (std::string_view piece : comma_pieces(read_step_ids))
    if (auto n = unsigned_number(piece)) ids.push_back(*n);
  if (!ids.empty()) step["readStepIds"] = std::move(ids);

  SortedJson names = SortedJson::array();
  for (std::string_view piece : comma_pieces(tools))
    if (!piece.empty() && piece != "-") names.push_back(std::string(piece));
  if (!names.empty()) step["tools"] = std::move(names);
  return step;
}

std::optional<std::uint64_t> tool_arg_u64_first(const SortedJson& arguments,
                                                std::initializer_list<std::string_view> keys) {
  if (!arguments.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto it = arguments.find(key);
    if (it == arguments.end() || it->is_null()) continue;
    if (auto n = helpers::json_u64_loose(*it)) return n;
    if (it->is_string())
      if (auto n = unsigned_number(utf8::trim(it->get_ref<const std::string&>()))) return n;
  }
  return std::nullopt;
}

std::string tool_arg_string_first(const SortedJson& arguments, std::initializer_list<std::string_view> keys) {
  if (!arguments.is_object()) return {};
  for (std::string_view key : keys) {
    auto it = arguments.find(key);
    if (it == arguments.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean() || it->is_number()) return dump_compact(*it);
  }
  return {};
}

}  // namespace kyv::agent::tools::plan
