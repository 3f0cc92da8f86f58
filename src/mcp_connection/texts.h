// The failure texts of the tool-server transports. Request dispatch tells the
// kinds of failure apart by fragments of these texts, so they are produced
// exactly as written here, and the fragments live beside them.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kyv::mcp_connection::texts {

inline constexpr std::string_view kReadTimeout = "读取响应超时 (30s)，MCP 服务器可能未响应或已崩溃";
inline constexpr std::string_view kStdoutClosed = "stdout 已关闭";
// Our descriptions inside the transport's templates.
inline constexpr std::string_view kWriteTimedOut = "write timed out (30s)";
inline constexpr std::string_view kWriteZero = "failed to write whole buffer";
inline constexpr std::string_view kLineTooLong = "响应行超过 64 MiB";
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
// A stop of the call; carries none of the fragments below.
inline constexpr std::string_view kCancelled = "cancelled";

// Fragments request dispatch looks for.
inline constexpr std::string_view kFragmentReadTimeout = "读取响应超时";
inline constexpr std::string_view kFragmentIdMismatch = "响应 ID 不匹配";
inline constexpr std::string_view kFragmentSendFailed = "发送请求失败";
inline constexpr std::string_view kFragmentStdoutClosed = "stdout 已关闭";
inline constexpr std::string_view kFragmentProcessExited = "进程可能已退出";

inline std::string read_failed(std::string_view description) {
  return fmt::format("读取响应失败: {}", description);
}
inline std::string parse_failed(std::string_view description, std::string_view raw) {
  return fmt::format("解析响应失败: {} (raw: {})", description, raw);
}
inline std::string send_failed(std::string_view description) {
  return fmt::format("发送请求失败（MCP 服务器进程可能已退出）: {}", description);
}
inline std::string id_mismatch(std::uint64_t expected, std::uint64_t received) {
  return fmt::format("响应 ID 不匹配: 期望 {}, 收到 {}", expected, received);
}
inline std::string mcp_error(std::int64_t code, std::string_view message) {
  return fmt::format("MCP 错误 {}: {}", code, message);
}
inline std::string serialize_failed(std::string_view description) {
  return fmt::format("序列化请求失败: {}", description);
}

}  // namespace kyv::mcp_connection::texts
