// The pure decisions of a turn: greeting and continue phrases, the request's
// defaults, collaboration admission, the answering role and the greeting
// fast lane's conditions.
#include <gtest/gtest.h>

#include "channel_sender_context/channel_sender_context.h"
#include "plan_channel_revision/plan_channel_revision.h"
#include "rag_turn/collaboration.h"
#include "rag_turn/fast_lanes.h"
#include "rag_turn/turn_hooks.h"

namespace kyv::vector_store {
namespace {

TEST(TurnRules, GreetingTest) {
  const std::pair<std::string_view, bool> cases[] = {
      {"hi!", true},        {"HELLO?!", true},  {" 您好～ ", true},   {"hi 。", true},   {"。 hi ！", true},
      {"嗨", true},          {"哈喽~~", true},    {"你好呀", false},   {"hi there", false}, {"", false},
      {"!!!", false},       {"hey.", true},     {"Hello，", true},   {"h i", false},
  };
  for (auto [text, want] : cases) EXPECT_EQ(is_desktop_greeting_fast_path_text(text), want) << text;
}

TEST(TurnRules, ContinueTest) {
  const std::pair<std::string_view, bool> cases[] = {
      {"继续", true},          {"请继续", true},         {"继续写吧", true}, {" 接着说 ", true}, {"还有呢", true},
      {"然后呢", true},        {"continue", false},     {"", false},       {"请你继续写下去吧", false},  // 24 bytes
      {"好的继续写完吧", false},  // 21 bytes
      {"接着说吧", false},
  };
  for (auto [text, want] : cases) EXPECT_EQ(is_continue_instruction(text), want) << text;
}

TEST(TurnRules, DefaultsOfTheRequest) {
  RagTurnRequest r;
  r.reply_mode = " fast ";
  r.enable_file_tools = std::nullopt;
  r.question_image_urls = std::vector<std::string>{"  ", " https://x/a.png "};
  TurnDefaults d = apply_turn_defaults(r);
  EXPECT_EQ(d.answer_mode, "fast");
  EXPECT_TRUE(d.show_citations);
  EXPECT_TRUE(d.enable_file_tools);
  EXPECT_FALSE(d.enable_edit_tool);
  EXPECT_EQ(d.image_urls, std::vector<std::string>{"https://x/a.png"});
  EXPECT_TRUE(d.has_images);

  for (const char* mode : {"FAST", "Deep", "slow"}) EXPECT_EQ(answer_mode_of(std::string(mode)), std::nullopt);
  RagTurnRequest with_history;
  with_history.history = std::vector<RagChatTurn>{{"user", "q", std::vector<std::string>{" "}, std::nullopt}};
  EXPECT_FALSE(apply_turn_defaults(with_history).has_images);
  with_history.history->push_back({"user", "q", std::vector<std::string>{"u"}, std::nullopt});
  EXPECT_TRUE(apply_turn_defaults(with_history).has_images);
}

class AdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    turn_hooks::set_slots({});
    turn_hooks::update([](turn_hooks::Slots& s) {
      s.role_supports_explicit_collaboration = [](const doc_store::AppHandle&, std::string_view id) {
        return id != "nope";
      };
    });
  }
  void TearDown() override { turn_hooks::set_slots({}); }

  RagCollaborationAdmission admit(std::vector<std::string> mentioned, std::vector<std::string> unknown = {}) {
    return admit_rag_collaboration_roles({}, RagCollaborationIntent{std::move(mentioned), std::move(unknown)});
  }
};

TEST_F(AdmissionTest, FirstFiveDistinctMentionsAreRequested) {
  auto a = admit({" writer ", "writer", "", "assistant", "nope", "coder", "r4", "r5", "r6", "assistant"}, {"@x"});
  EXPECT_EQ(a.requested_role_ids, (std::vector<std::string>{"writer", "assistant", "nope", "coder", "r4"}));
  EXPECT_EQ(a.admitted_role_ids, (std::vector<std::string>{"writer", "coder", "r4"}));
  EXPECT_EQ(a.rejected_role_ids, (std::vector<std::string>{"nope", "r5", "r6"}));
  EXPECT_EQ(a.unknown_mention_count, 1u);
  EXPECT_TRUE(collaboration_is_active(a));

  EXPECT_TRUE(admit_rag_collaboration_roles({}, std::nullopt).requested_role_ids.empty());
  auto one = admit({"assistant", "writer"});
  EXPECT_FALSE(collaboration_is_active(one));
  EXPECT_FALSE(collaboration_is_started(one));
  EXPECT_TRUE(collaboration_is_started(admit({}, {"@ghost"})));
  EXPECT_TRUE(collaboration_is_started(admit({"nope"})));
  // Two mentions other than "assistant", both rejected: still active.
  turn_hooks::set_slots({});
  auto none_supported = admit({"a", "b"});
  EXPECT_TRUE(none_supported.admitted_role_ids.empty());
  EXPECT_EQ(none_supported.rejected_role_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(collaboration_is_active(none_supported));
}

TEST_F(AdmissionTest, EffectiveRole) {
  auto one_admitted = admit({"assistant", "writer"});
  auto none = admit({});
  const std::optional<std::string> unset;
  struct Case {
    bool active;
    std::optional<std::string> current, binding;
    const RagCollaborationAdmission& admission;
    std::string want;
  };
  const Case cases[] = {
      {true, "writer", "bound", one_admitted, "assistant"},
      {false, unset, unset, one_admitted, "writer"},
      {false, "assistant", unset, one_admitted, "writer"},
      {false, "coder", unset, one_admitted, "coder"},
      {false, unset, "bound", none, "bound"},
      {false, "coder", "bound", none, "coder"},
      {false, unset, unset, none, "assistant"},
      {false, "memory", unset, none, "assistant"},
      {false, "distiller", unset, none, "assistant"},
      {false, unset, "memory", none, "assistant"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_effective_role_id(c.active, c.current, c.binding, c.admission), c.want)
        << c.current.value_or("-") << "/" << c.binding.value_or("-");
  }
}

TEST(TurnRules, GreetingFastLaneConditions) {
  RagTurnRequest base;
  base.question = "hi!";
  base.emit_ui_events = true;
  base.current_session_id = "desktop:s1";
  auto applies = [](const RagTurnRequest& r, const std::string& role = "assistant", bool started = false) {
    TurnState turn{r, apply_turn_defaults(r)};
    turn.trace_session_id = trimmed_session_id(r.current_session_id);
    turn.desktop_session = r.emit_ui_events && turn.trace_session_id &&
                           !plan_channel_revision::channel_session_is_external_transport(*turn.trace_session_id);
    turn.effective_role_id = role;
    turn.collaboration_started = started;
    return greeting_fast_lane_applies(turn);
  };
  EXPECT_TRUE(applies(base));
  EXPECT_FALSE(applies(base, "writer"));
  EXPECT_FALSE(applies(base, "assistant", true));
  struct Case {
    std::string name;
    std::function<void(RagTurnRequest&)> change;
    bool want;
  };
  const Case cases[] = {
      {"fast", [](auto& r) { r.reply_mode = "fast"; }, true},
      {"deep", [](auto& r) { r.reply_mode = " deep"; }, false},
      {"no events", [](auto& r) { r.emit_ui_events = false; }, false},
      {"blank session", [](auto& r) { r.current_session_id = "  "; }, false},
      {"wechat", [](auto& r) { r.current_session_id = "wechat:c:u"; }, false},
      {"doc path", [](auto& r) { r.current_doc_path = "a.md"; }, false},
      {"blank doc path", [](auto& r) { r.current_doc_path = " "; }, true},
      {"background doc", [](auto& r) { r.background_docs = std::vector<RagBackgroundDoc>{{"a", "b"}}; }, false},
      {"empty folders", [](auto& r) { r.background_folders = std::vector<std::string>{}; }, true},
      {"folder", [](auto& r) { r.background_folders = std::vector<std::string>{"f"}; }, false},
      {"outline", [](auto& r) { r.doc_outline = std::vector<DocOutlineEntry>{{"h", 0, 1, "t"}}; }, false},
      {"blocks", [](auto& r) { r.doc_block_list = std::vector<DocBlockEntry>{{0, "p"}}; }, false},
      {"image", [](auto& r) { r.question_image_urls = std::vector<std::string>{"u"}; }, false},
      {"history image",
       [](auto& r) { r.history = std::vector<RagChatTurn>{{"user", "x", std::vector<std::string>{"u"}, {}}}; }, false},
      {"history and continue", [](auto& r) { r.history = std::vector<RagChatTurn>{{"assistant", "x", {}, {}}}; r.continue_last = true; }, true},
      {"not a greeting", [](auto& r) { r.question = "hi there"; }, false},
  };
  for (const auto& c : cases) {
    RagTurnRequest r = base;
    c.change(r);
    EXPECT_EQ(applies(r), c.want) << c.name;
  }
}

TEST(TurnRules, ExternalSessionsAndPendingPlans) {
  namespace pcr = plan_channel_revision;
  for (std::string_view yes : {"wechat:abc", " lark:x", "telegram:", "feishu:oc"})
    EXPECT_TRUE(pcr::channel_session_is_external_transport(yes)) << yes;
  for (std::string_view no : {"WeChat:abc", "feishu", "desk:1", "desktop:s1"})
    EXPECT_FALSE(pcr::channel_session_is_external_transport(no)) << no;
  EXPECT_FALSE(pcr::channel_session_is_external_transport(std::nullopt));

  pcr::register_channel_pending_plan(" feishu:oc_1 ", "p1");
  EXPECT_EQ(pcr::peek_channel_pending_plan("feishu:oc_1"), "p1");
  EXPECT_EQ(pcr::peek_channel_pending_plan("feishu:oc_1"), "p1");
  pcr::register_channel_pending_plan("feishu:oc_1", "p2");
  pcr::register_channel_pending_plan("feishu:oc_1", "  ");
  pcr::register_channel_pending_plan(" ", "p3");
  EXPECT_EQ(pcr::take_channel_pending_plan("feishu:oc_1"), "p2");
  EXPECT_EQ(pcr::peek_channel_pending_plan("feishu:oc_1"), std::nullopt);
}

TEST(TurnRules, SentAtStampOfTurnsForTheModel) {
  namespace csc = channel_sender_context;
  const std::string stamped = csc::turn_content_for_model("写一首诗", "2026-01-02T03:04:05Z");
  EXPECT_TRUE(stamped.starts_with("【发送时间：")) << stamped;
  EXPECT_TRUE(stamped.ends_with("】\n写一首诗")) << stamped;
  EXPECT_EQ(csc::turn_content_for_model(stamped, "2026-01-02T03:04:05Z"), stamped);  // at most once
  EXPECT_EQ(csc::turn_content_for_model("x", " "), "x");
  EXPECT_EQ(csc::turn_content_for_model("x", "not a time"), "x");
  EXPECT_EQ(csc::turn_content_for_model("x", std::nullopt), "x");
  EXPECT_EQ(csc::turn_content_for_model_by_role(" Assistant ", "x", "2026-01-02T03:04:05Z"), "x");
  EXPECT_EQ(csc::turn_content_for_model_by_role("owner", "x", "2026-01-02T03:04:05Z"),
            csc::turn_content_for_model("x", "2026-01-02T03:04:05Z"));
}

}  // namespace
}  // namespace kyv::vector_store
