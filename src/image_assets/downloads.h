// Pictures downloaded during conversations (by the agent's download tool) and
// those older versions left in a library's "KYV/downloads/images/": copied
// into the store of the system library, named by their digest, and recorded
// as "会话下载".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::image_assets {

inline constexpr std::string_view kDownloadSourceTitle = "会话下载";
inline constexpr std::string_view kDownloadToolName = "web_download_image";

struct StoredDownload {
  std::string storage_rel_path;         // KYV/image-store/files/<h0h1>/<h2h3>/<md5>.<ext>
  std::filesystem::path absolute_path;  // under the system library root
};

// Stores the bytes (written only when the store has no file of that name),
// finds or makes their record, gets a verdict when none with text exists,
// saves and indexes. Errors: "图片为空", "图片超过上限 12582912 字节", the
// system library's and the file system's texts, catalogue load/save texts.
Result<StoredDownload> ingest_session_downloaded_image(const doc_store::AppHandle& app, std::string_view bytes,
                                                       std::string_view extension, std::string_view content_type,
                                                       std::string_view source_url);

// Migrates one legacy download of a library (the file stays in place).
Result<void> register_session_downloaded_image(const doc_store::AppHandle& app, const std::filesystem::path& base,
                                               std::string_view rel_path, std::string_view source_url);

}  // namespace kyv::image_assets
