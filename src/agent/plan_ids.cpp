#include "agent/plan_ids.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace kyv::agent::plan_ids {

namespace {

constexpr std::string_view kStepPrefix = "step-";

std::optional<std::uint32_t> parse_step_number(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::string_view> pieces_as_written(std::string_view id) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = id.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(id.substr(start));
      return pieces;
    }
    pieces.push_back(id.substr(start, slash - start));
    start = slash + 1;
  }
}

std::vector<std::string_view> trimmed_pieces(std::string_view plan_id) {
  std::vector<std::string_view> out;
  for (std::string_view piece : pieces_as_written(plan_id)) {
    piece = utf8::trim(piece);
    if (!piece.empty()) out.push_back(piece);
  }
  return out;
}

std::optional<std::uint32_t> parse_step_segment(std::string_view segment) {
  if (!segment.starts_with(kStepPrefix)) return std::nullopt;
  return parse_step_number(segment.substr(kStepPrefix.size()));
}

Result<void> validate_plan_id(std::string_view plan_id) {
  if (plan_id.empty()) return fail(std::string("plan_id 不能为空"));
  if (plan_id.find("..") != std::string_view::npos) return fail(std::string("plan_id 不允许包含 '..'"));
  // Paths reach the system as C strings: "p\0x" would address plan "p".
  if (plan_id.find('\0') != std::string_view::npos) return fail(std::string("plan_id 不允许包含 NUL 字符"));
  if (plan_id.front() == '/' || plan_id.back() == '/') return fail(std::string("plan_id 首尾不能为 '/'"));
  const std::size_t all = pieces_as_written(plan_id).size();
  const std::vector<std::string_view> pieces = trimmed_pieces(plan_id);
  if (pieces.size() < all) return fail(std::string("plan_id 不允许空段"));
  if (pieces.size() > kMaxPlanIdSegments)
    return fail(fmt::format("plan_id 最多 {} 段，当前 {} 段", kMaxPlanIdSegments, pieces.size()));
  if (pieces.front().starts_with(kStepPrefix)) return fail(std::string("顶层 plan_id 不能以 step- 开头"));
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    if (!piece.starts_with(kStepPrefix)) return fail(fmt::format("plan_id 第 {} 段须为 step-<数字>，当前: {}", i + 1, piece));
    if (!parse_step_number(piece.substr(kStepPrefix.size())))
      return fail(fmt::format("plan_id 第 {} 段 step 编号无效: {}", i + 1, piece));
  }
  return ok();
}

bool is_sub_plan_id(std::string_view plan_id) {
  return validate_plan_id(plan_id).has_value() && plan_id.find("/step-") != std::string_view::npos;
}

std::optional<std::pair<std::string, std::uint32_t>> plan_id_parent_and_step(std::string_view plan_id) {
  const std::vector<std::string_view> pieces = trimmed_pieces(plan_id);
  if (pieces.size() < 2) return std::nullopt;
  const auto step = parse_step_segment(pieces.back());
  if (!step) return std::nullopt;
  std::string parent;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (i > 0) parent.push_back('/');
    parent.append(pieces[i]);
  }
  return std::make_pair(std::move(parent), *step);
}

}  // namespace kyv::agent::plan_ids
