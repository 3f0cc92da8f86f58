#include "agent/prompt_provenance.h"

#include <fmt/format.h>

#include "agent/plan_paths.h"
#include "agent/runtime_events.h"
#include "core/files.h"
#include "core/utf8.h"

namespace kyv::agent::worklog {

namespace fs = std::filesystem;

Result<std::string> write_prompt_provenance(const doc_store::AppHandle& app, std::string_view plan_id,
                                            std::uint32_t step_index, const PromptProvenanceRecord& record) {
  KYV_TRY(fs::path step, plan_paths::step_dir(app, plan_id, step_index));
  const fs::path folder = step / runtime_events::kArtifactsDirName;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("创建提示词产物目录失败: {}", ec.message()));
  const fs::path file = folder / kPromptProvenanceFileName;
  files::WriteOptions options;
  options.bare_error_message = true;
  const std::string text = decode::to_json(record).dump(2, ' ', false, Json::error_handler_t::replace);
  auto written = files::write_file_atomic(file, text, options);
  if (!written) return fail(fmt::format("写入 prompt provenance 失败: {}", written.error()));
  return utf8::from_lossy(file.string());
}

}  // namespace kyv::agent::worklog
