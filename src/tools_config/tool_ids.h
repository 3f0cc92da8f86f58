// Fixed lists of catalogue tool ids.
//
// They decide which tools are listed as default, in which contexts a tool is
// offered, and which tools each kind of run may be given. Some consumers use
// only membership, others also the stored order, so the order is kept as is.
// Ids are compared whole, byte for byte and case-sensitively.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace kyv::tools_config {

// The default set: listed as `default`, and where the runtime selection starts.
// Holds `Xs`; whether the shell tool is withheld in a turn is the selection's call.
inline constexpr std::array<std::string_view, 53> RUNTIME_BASE_TOOL_IDS = {
    "Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Hl", "Hc", "Hd", "Ws",
    "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc", "Io", "Im", "Tk", "Iv", "If",
    "Pf", "Pl", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb", "C", "Sl", "Sg",
    "Sp", "Sr", "Sc", "Sd", "Sh", "D", "Os", "Od", "Ou", "Or", "Vl", "Vr", "Vs",
    "Vw", "Vp", "Xs",
};

// What a role may select in chat-like contexts (context "rag_chat"); the
// capability functions also use this order.
inline constexpr std::array<std::string_view, 68> RAG_SELECTABLE_TOOL_IDS = {
    "Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Hl", "Hc", "Hd", "Ws",
    "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc", "Io", "Im", "Tk", "Iv", "If",
    "Pf", "Pl", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb", "C", "Sl", "Sg",
    "Sp", "Sr", "Sc", "Sd", "Sh", "D", "Fe", "Fl", "Fr", "Fw", "Fk", "Fm", "Fd",
    "Es", "Ec", "Eu", "Ep", "Er", "Os", "Od", "Ou", "Or", "Vl", "Vr", "Vs",
    "Vw", "Vp", "Vi", "Xs", "live_feed_query", "live_feed_task_demo",
};

// The tools of a governance run (context "governance").
inline constexpr std::array<std::string_view, 25> GOVERNANCE_TOOL_IDS = {
    "Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Hl", "Hc", "Hd", "Tq",
    "Tc", "Tu", "Tp", "Td", "Es", "Ec", "Eu", "Ep", "Er", "Fl", "Fk", "Fm",
    "Fd",
};

// The default tools of a plan step, in order.
inline constexpr std::array<std::string_view, 27> RESEARCHER_PLAN_STEP_TOOL_IDS = {
    "Pf", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb", "Ka", "Kr", "Kc",
    "Kt", "Kd", "Km", "Ts", "Tr", "Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi",
    "Wc", "Fr", "Fl",
};

// The rows of the plan-step tool list, in order (context "plan_step").
inline constexpr std::array<std::string_view, 68> PLAN_STEP_LIST_TOOL_IDS = {
    "Pf", "Pg", "Pl", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb", "Ka",
    "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Hl", "Hc", "Hd", "Ws", "Wv",
    "Wo", "Wb", "Wa", "Wx", "Wi", "Wc", "Fr", "Fl", "Fw", "Fk", "Fm", "Fd",
    "Fe", "Es", "Ec", "Eu", "Ep", "Er", "C", "Sl", "Sg", "Sp", "Sr", "Sc", "Sd",
    "Sh", "D", "Io", "Im", "Tk", "Iv", "If", "Os", "Od", "Ou", "Or", "Vl", "Vr",
    "Vs", "Vw", "Vp", "Xs", "live_feed_query", "live_feed_task_demo",
};

// Tools offered only in turns driven by the owner at this desktop: never in a
// turn of an external channel session, a host run, or a run such a turn starts
// (delegations, plans it proposes), where the model reads words of others.
inline constexpr std::array<std::string_view, 1> OWNER_ONLY_TOOL_IDS = {"Xs"};

// True when `id` is one of `ids`, compared whole and case-sensitively.
constexpr bool contains_tool_id(std::span<const std::string_view> ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace kyv::tools_config
