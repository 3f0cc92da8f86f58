// The IM send log of a request and the audit of outbound claims in answers.
//
// The instant-message send tools record on which channel kinds a request
// really sent something. The audit reads the final answer of a turn: when it
// claims a send ("已发送", "已私信", "已转给", "已发到") on a platform it names
// and the request logged no success there, a fixed system note is appended.
//
// Process-wide log keyed by the trimmed request id, one mutex held for a
// single map access; the audit compares a copy after releasing it.
#pragma once

#include <string>
#include <string_view>

namespace kyv::rag_outbound_log {

inline constexpr std::string_view kUndeliveredNote =
    "\n\n（系统提示：本轮未实际投递到声明渠道；如需投递请重新调用 Im）";

// Kind trimmed and lower-cased, "lark" stored as "feishu"; "unknown", empty
// kinds and blank request ids are not recorded.
void record_im_success(std::string_view request_id, std::string_view kind);

// Appends kUndeliveredNote once when the answer claims a send on a kind the
// request did not log.
void audit_assistant_text_outbound_claims(std::string_view request_id, std::string& answer);

void clear(std::string_view request_id);

}  // namespace kyv::rag_outbound_log
