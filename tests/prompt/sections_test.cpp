// The guardrail, tool list, session memo and skills sections, and the runtime
// prompt preview, with the role and skill services faked through their hooks.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ai_client/make_tool.h"
#include "core/utf8.h"
#include "doc_store/app_db.h"
#include "doc_store/settings.h"
#include "memory/core_memory.h"
#include "profile_store/hooks.h"
#include "prompt/agent_time.h"
#include "prompt/hooks.h"
#include "prompt/neighbours.h"
#include "prompt/role_routing.h"
#include "shell_common/style_config.h"
#include "prompt/sections.h"
#include "support/temp_env.h"

namespace kyv::system_prompt_builder {
namespace {

using namespace std::chrono;

TEST(ContentHash, KnownValues) {
  EXPECT_EQ(content_hash(""), "30406ea523c53def");
  EXPECT_EQ(content_hash("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(content_hash("qi"), "00d91c2b2e94edc8");
}

TEST(ToolSummary, SortedUniqueTrimmedOrNone) {
  EXPECT_EQ(build_runtime_tool_summary({"Fr", " Fr ", "", "Ka"}),
            "【当前轮工具】\nFr, Ka\n\n回答「你有哪些工具/你能做什么」时，只能基于以上列表；不要把其他工具说成当前可用。");
  const std::string none =
      "【当前轮工具】\n无。若被问到「你有哪些工具/你能做什么」，只可说明当前轮无工具，不要臆测其他场景。";
  EXPECT_EQ(build_runtime_tool_summary({}), none);
  EXPECT_EQ(build_runtime_tool_summary({" ", "\t"}), none);
}

TEST(MemoSlug, Table) {
  struct Case {
    std::string key;
    std::string slug;
  };
  const Case cases[] = {
      {"desktop:abc-1", "desktop_abc-1"}, {"__x y__", "x_y"}, {"会话", "memo"}, {"", "memo"},
      {"a会b", "a_b"},                    {std::string(130, 'k'), std::string(120, 'k')},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::tools::memo::slugify_memo_key(c.key), c.slug) << c.key;
}

class Sections : public ::testing::Test {
 protected:
  Sections() : app_{nullptr, &states_} {
    env_.set("TZ", std::string("Asia/Shanghai"));
    prompt::update_hooks([this](prompt::Hooks& h) {
      h.resolve_rag_role_tools = [this](const auto&, const std::optional<std::string>& role, bool edit, bool files) {
        resolved_.push_back({role.value_or(""), edit, files});
        tools_config::ToolDefinitions out;
        for (const auto& name : role_tools_) {
          out.push_back(ai_client::make_tool(name, "d", SortedJson{{"type", "object"}}));
        }
        return out;
      };
      h.resolve_role_system_info = [this](const auto&, std::string_view) { return role_info_; };
      h.get_skill_text = [this](const auto&, std::string_view id) -> std::optional<std::string> {
        auto it = skills_.find(std::string(id));
        if (it == skills_.end()) return std::nullopt;
        return it->second;
      };
      h.get_shared_prompt_sections_for_tool_names_with_layer = [this](const std::optional<std::string>&, const auto& names,
                                                                      prompt::PromptLayer layer) {
        shared_seen_names_ = names;
        return layer == prompt::PromptLayer::Full ? full_sections_ : boot_sections_;
      };
    });
  }
  ~Sections() override {
    prompt::update_hooks([](prompt::Hooks& h) { h = prompt::Hooks{}; });
    profile_store::update_hooks([](profile_store::Hooks& h) { h = profile_store::Hooks{}; });
    agent::time::set_clock({});
  }

  RagSkillsSection skills(std::string_view role, bool edit, bool files, bool choice = true, bool owner = true,
                          bool citations = true) {
    return build_skills_section_for_rag(app_, role, edit, files, choice, owner, std::nullopt, std::nullopt, false,
                                        citations);
  }
  void enable_settings() {
    std::filesystem::create_directories(env_.app_data());
    ASSERT_TRUE(doc_store::init_sqlite(env_.app_data() / doc_store::kDbFileName));
  }

  struct Resolved {
    std::string role;
    bool edit;
    bool files;
  };

  kyv::testing::TempEnv env_;
  ManagedStates states_;
  doc_store::AppHandle app_;
  std::vector<std::string> role_tools_;
  prompt::ResolvedRoleSystemInfo role_info_;
  std::map<std::string, std::string> skills_;
  std::vector<prompt::SharedPromptSection> full_sections_;
  std::vector<prompt::SharedPromptSection> boot_sections_;
  std::vector<std::string> shared_seen_names_;
  std::vector<Resolved> resolved_;
};

TEST_F(Sections, GuardrailDropsTheSeconds) {
  agent::time::set_clock([] { return sys_days(2026y / 3 / 5) + 1h + 5min + 59s; });  // 09:05:59 in Shanghai
  const auto [text, hash] = build_guardrail_section();
  EXPECT_EQ(text, "当前时间：2026-03-05 09:05（本地时间 · Asia/Shanghai）");
  EXPECT_EQ(hash, content_hash(text));
}

// Two turns build their prompts at once; the C library's zone is read under
// our own lock (the thread-sanitized build reports any race here).
TEST_F(Sections, TwoPromptsBuiltAtOnceReadTheZoneSafely) {
  env_.set("TZ", std::nullopt);  // the path where the C library re-reads its zone copy
  const auto etc = env_.root() / "etc";
  kyv::testing::write_file(etc / "localtime", "");
  agent::time::set_zone_files({etc / "localtime", etc / "timezone", "/usr/share/zoneinfo"});
  agent::time::set_clock([] { return sys_days(2026y / 3 / 5) + 1h; });
  const std::string expected = build_guardrail_section().first;
  std::vector<std::string> seen(2);
  std::vector<std::thread> threads;
  for (auto& last : seen)
    threads.emplace_back([&last] {
      for (int i = 0; i < 200; ++i) last = build_guardrail_section().first;
    });
  for (auto& t : threads) t.join();
  agent::time::set_zone_files({});
  EXPECT_EQ(seen, std::vector<std::string>(2, expected));
}

TEST_F(Sections, SessionMemo) {
  const auto dir = env_.app_data() / "memory" / "session_memo";
  std::string memo;
  for (int i = 0; i < 2000; ++i) memo += "记";
  kyv::testing::write_file(dir / "desktop_s1.md", "\n" + memo + "\n");

  auto section = build_session_memo_section(app_, std::string("s1"));
  ASSERT_TRUE(section);
  EXPECT_EQ(*section, "<session_memo session=\"s1\" memo_key=\"desktop:s1\">\n" + memo.substr(0, 1500 * 3) +
                          "…\n</session_memo>");

  // Straight double quotes in the ids become apostrophes; an empty file still
  // gives the section.
  kyv::testing::write_file(dir / "desktop_a_b.md", "");
  EXPECT_EQ(build_session_memo_section(app_, std::string(" a\"b ")),
            "<session_memo session=\"a'b\" memo_key=\"desktop:a'b\">\n\n</session_memo>");

  EXPECT_EQ(build_session_memo_section(app_, std::nullopt), std::nullopt);
  EXPECT_EQ(build_session_memo_section(app_, std::string("missing")), std::nullopt);
  kyv::testing::write_file(dir / "desktop_bin.md", std::string("\xff\xfe", 2));
  EXPECT_EQ(build_session_memo_section(app_, std::string("bin")), std::nullopt);
  std::filesystem::create_directories(dir / "desktop_dir.md");
  EXPECT_EQ(build_session_memo_section(app_, std::string("dir")), std::nullopt);
}

TEST_F(Sections, LayersShareTheBaseAndDifferInSharedSections) {
  role_tools_ = {"Ka", "Io", "Fr"};
  role_info_ = {"角色正文", "role/assistant"};
  skills_ = {{"role/assistant", "角色正文"}};
  full_sections_ = {{"shared/a", "完整A"}, {"shared/citation-footnote-common", "脚注规则"}};
  boot_sections_ = {{"shared/citation-footnote-common", "脚注规则"}};

  const auto s = skills("researcher", /*edit=*/true, /*files=*/true, /*choice=*/false);
  EXPECT_EQ(resolved_.at(0).role, "researcher");
  EXPECT_TRUE(resolved_.at(0).edit && resolved_.at(0).files);
  EXPECT_EQ(shared_seen_names_, (std::vector<std::string>{"Ka", "Fr"}));  // "Io" removed without the choice tool

  const std::string base = "角色正文\n\n---\n\n" + *build_role_tool_routing_section("researcher", {"Ka", "Fr"}) +
                           "\n\n---\n\n" + build_runtime_tool_summary({"Ka", "Fr"});
  EXPECT_TRUE(s.full_text.starts_with(base + "\n\n---\n\n完整A\n\n---\n\n脚注规则\n\n---\n\n编辑工具 `Fe`"));
  EXPECT_TRUE(s.boot_text.starts_with(base + "\n\n---\n\n脚注规则\n\n---\n\n编辑工具 `Fe`"));
  // Only `Fr` among the file tools: both layers end with the read-only note.
  const std::string read_only =
      "文件工具补充（只读）（`p` 为相对路径；未列写入/建目录工具时本轮只读，写正文走 `D`→`writer`。）\n\n"
      "- `Fr` 见 schema 的 `m`/`off`/`h`/`n`/`fig`；翻页只用 `off`。\n";
  EXPECT_TRUE(s.full_text.ends_with("\n\n---\n\n" + read_only));
  EXPECT_TRUE(s.boot_text.ends_with("\n\n---\n\n" + read_only));
  const size_t note = s.full_text.find("编辑工具 `Fe`");
  const size_t note_end = s.full_text.find("\n\n---\n\n", note);
  EXPECT_EQ(utf8::char_count(s.full_text.substr(note, note_end - note)), 456u);

  EXPECT_EQ(s.skill_ids, (std::vector<std::string>{"role/assistant"}));
  EXPECT_EQ(s.content_hashes,
            (std::vector<std::string>{content_hash("角色正文"), content_hash("完整A"), content_hash("脚注规则")}));

  const auto no_citations = skills("researcher", false, true, true, true, /*citations=*/false);
  EXPECT_EQ(no_citations.full_text.find("脚注规则"), std::string::npos);
  EXPECT_EQ(no_citations.boot_text.find("脚注规则"), std::string::npos);
  EXPECT_EQ(no_citations.content_hashes, (std::vector<std::string>{content_hash("角色正文"), content_hash("完整A")}));
}

TEST_F(Sections, FileNotes) {
  const std::string writable_start = "\n\n---\n\n文件工具补充（具体工具选择见“工具族选择”";
  role_tools_ = {"Fr", "Fk"};
  auto s = skills("writer", false, true);
  EXPECT_NE(s.full_text.find(writable_start), std::string::npos);
  EXPECT_TRUE(s.full_text.ends_with("勿对 `.md`/`.txt` 文件路径建目录。\n"));

  role_tools_ = {"Fm"};
  s = skills("governance", false, false);
  EXPECT_TRUE(s.boot_text.ends_with(
      "\n\n---\n\n知识库文件整理（治理角色专用；`p` 为资料库内相对路径）\n\n"
      "- `Fl`：查看目录结构，便于确认移动/删除目标路径。\n"
      "- `Fk`：新建文件夹（可多级），用于归档与整理；路径不得以 `.md`/`.txt` 等正文后缀结尾（见上文 `Fk` 说明）。\n"
      "- `Fm`：移动或重命名文件/文件夹；参数为 `f` 和 `t`。\n"
      "- `Fd`：请求删除文件或空文件夹；需用户确认后执行，非空目录须先清空。\n\n"));
  s = skills("writer", false, false);
  EXPECT_EQ(s.full_text.find("文件工具补充"), std::string::npos);
  EXPECT_EQ(s.full_text.find("知识库文件整理"), std::string::npos);
}

TEST_F(Sections, WebFallbackSkillOnceAndOnlyWithoutWebSearch) {
  enable_settings();
  role_tools_ = {"Ka", "Ws"};
  skills_ = {{"rag/sogou-web-search-fallback", "\n  搜狗兜底  \n"}};

  auto s = skills("researcher", false, false);
  EXPECT_TRUE(s.full_text.starts_with("搜狗兜底\n\n---\n\n题干即上下文"));
  EXPECT_EQ(s.skill_ids, (std::vector<std::string>{"rag/sogou-web-search-fallback"}));
  EXPECT_EQ(s.content_hashes, (std::vector<std::string>{content_hash("\n  搜狗兜底  \n")}));

  // The role's own skill already is the fallback: no second copy.
  role_info_ = {"自带兜底", "rag/sogou-web-search-fallback"};
  s = skills("researcher", false, false);
  EXPECT_EQ(s.full_text.find("搜狗兜底"), std::string::npos);
  EXPECT_EQ(s.skill_ids, (std::vector<std::string>{"rag/sogou-web-search-fallback"}));

  role_info_ = {};
  for (const char* on : {"1", " TRUE "}) {
    ASSERT_TRUE(doc_store::config_set(app_, "web_search.enabled", on));
    s = skills("researcher", false, false);
    EXPECT_EQ(s.full_text.find("搜狗兜底"), std::string::npos) << on;
    EXPECT_TRUE(s.skill_ids.empty());
  }
  ASSERT_TRUE(doc_store::config_set(app_, "web_search.enabled", "yes"));
  EXPECT_NE(skills("researcher", false, false).full_text.find("搜狗兜底"), std::string::npos);

  role_tools_ = {"Ka"};  // no web tool: no fallback
  EXPECT_EQ(skills("researcher", false, false).full_text.find("搜狗兜底"), std::string::npos);
}

TEST_F(Sections, MermaidReferenceExtraSectionAndProfile) {
  prompt::update_hooks([](prompt::Hooks& h) {
    h.writer_mermaid_extended_reference = [](const auto&, std::string_view role) -> std::optional<std::string> {
      if (role == "writer") return "  图表参考\n";
      return std::nullopt;
    };
  });
  profile_store::update_hooks([](profile_store::Hooks& h) {
    h.read_profile = [](const auto&, const auto& subject) -> std::optional<profile_store::Profile> {
      profile_store::Profile p;
      p.subject = subject.value_or(profile_store::ProfileSubject::owner());
      return p;
    };
    h.render_for_prompt = [](const auto&) -> std::optional<std::string> { return "画像正文"; };
    h.render_for_prompt_dedup = [](const auto&, const auto&, const auto&, uint64_t) -> std::optional<std::string> {
      return "画像正文";
    };
  });
  role_info_ = {"写作正文", std::nullopt};
  const auto subject = profile_store::ProfileSubject::peer("feishu", "u1", "小王");
  auto s = build_skills_section_for_rag(app_, "writer", false, false, true, true, subject, std::string(" 附加段 \n"),
                                        true, true);
  EXPECT_TRUE(s.boot_text.starts_with(kProfileSectionHeader)) << s.boot_text;
  EXPECT_NE(s.boot_text.find("\n\n---\n\n写作正文\n\n---\n\n  图表参考\n\n\n---\n\n附加段\n\n---\n\n题干即上下文"),
            std::string::npos)
      << s.boot_text;
  EXPECT_EQ(s.skill_ids, (std::vector<std::string>{"shared/mermaid-writer-reference-11-14-0"}));
  EXPECT_TRUE(s.content_hashes.empty());  // no readable skill text behind the id

  s = build_skills_section_for_rag(app_, "writer", false, false, true, true, subject, std::nullopt, false, true);
  EXPECT_TRUE(s.boot_text.starts_with("写作正文"));
}

TEST_F(Sections, OwnerOnlyToolsWithheldFromBothLayers) {
  role_tools_ = {"Ka", "Xs", "Fr"};
  for (bool owner : {true, false}) {
    const auto s = skills("assistant", false, true, true, owner);
    for (const auto* text : {&s.boot_text, &s.full_text}) {
      EXPECT_EQ(text->find("Xs") != std::string::npos, owner) << *text;
    }
    if (!owner) {
      EXPECT_EQ(shared_seen_names_, (std::vector<std::string>{"Ka", "Fr"}));
    }
  }
}

TEST_F(Sections, WithoutRoleServicesTheRuntimeToolSetIsNamed) {
  prompt::update_hooks([](prompt::Hooks& h) { h = prompt::Hooks{}; });
  std::vector<std::string> names;
  for (const auto& t : tools_config::get_runtime_tools(false, true)) names.push_back(t.function.name);
  ASSERT_FALSE(names.empty());
  const auto s = skills("assistant", false, true);
  EXPECT_NE(s.full_text.find(build_runtime_tool_summary(names)), std::string::npos);
  EXPECT_TRUE(s.skill_ids.empty());
  EXPECT_EQ(s.boot_text, s.full_text);
}

TEST_F(Sections, RuntimePreviewOfTheAssistant) {
  agent::time::set_clock([] { return sys_days(2026y / 3 / 5) + 1h + 5min + 59s; });
  role_tools_ = {"Pf", "Ka", "Io"};
  role_info_ = {"助理正文", "role/assistant"};
  boot_sections_ = {{"shared/boot", "首跳段"}};
  full_sections_ = {{"shared/full", "稳态段"}};
  bool saw_pf = false, saw_d = true;
  prompt::update_hooks([&](prompt::Hooks& h) {
    h.format_plan_roles_for_system_with_capabilities = [&](const auto&, bool pf, bool d) {
      saw_pf = pf;
      saw_d = d;
      return std::string("【可用角色】writer");
    };
    h.get_role_def = [](const auto&, std::string_view id) -> std::optional<prompt::RoleDef> {
      return prompt::RoleDef{std::string(id), std::string("no-such-style")};
    };
  });

  const RuntimePromptPreview p = build_runtime_prompt_preview(app_, "assistant");
  EXPECT_TRUE(saw_pf);
  EXPECT_FALSE(saw_d);
  for (const auto& r : resolved_) EXPECT_TRUE(!r.edit && r.files);
  const std::string time_line = "当前时间：2026-03-05 09:05（本地时间 · Asia/Shanghai）";
  EXPECT_EQ(p.user_context, time_line);
  const std::string style = style_config::resolve_style(std::nullopt).prompt_suffix;
  const std::string head = "相对日期：用户消息中的「明天、后天、周五、下周」等须以该条【发送时间】为锚点";
  EXPECT_TRUE(p.boot_system.starts_with(head));
  EXPECT_NE(p.boot_system.find(std::string(utf8::trim(style)) + "\n\n助理正文"), std::string::npos);
  EXPECT_NE(p.boot_system.find("首跳段"), std::string::npos);
  EXPECT_EQ(p.boot_system.find("稳态段"), std::string::npos);
  EXPECT_NE(p.full_system.find("稳态段"), std::string::npos);
  EXPECT_TRUE(p.boot_system.ends_with("\n\n【可用角色】writer"));
  EXPECT_NE(p.boot_system.find("Io, Ka, Pf"), std::string::npos);  // the choice tool stays in the preview

  const std::string doc = build_runtime_preview_prompt(app_, "assistant");
  const auto count = [](const std::string& s) { return std::to_string(utf8::char_count(s)); };
  const std::string expected =
      "## messages[0] · role=system · Boot 层（首跳）\n\n字符数约 " + count(p.boot_system) +
      "；工具首轮执行后会换为 Full 层（约 " + count(p.full_system) +
      " 字符）。默认 `KYV_RAG_BOOT_STAY=auto`：聊天路由 context ≥180k 时整轮保持 Boot；`on` 强制开启；`off` "
      "关闭。\n\n---\n\n" +
      p.boot_system + "\n\n---\n\n## messages[0] · role=system · Full 层（稳态）\n\n" + p.full_system +
      "\n\n---\n\n## 末条 user · 「【本轮上下文】」前缀\n\n真实格式：`【本轮上下文】\\n` + 下段 + `\\n\\n` + "
      "用户问题（含【发送时间】行）。当前时间行在**本段末尾**（分钟精度、无秒）。字符数约 " +
      count(p.user_context) + "。\n\n" + p.user_context +
      "\n\n---\n\n## 末条 user · 用户问题（示例占位）\n\n【发送时间：YYYY-MM-DD HH:MM（周X · 本地时间 · "
      "TZ）】\\n（用户本条消息正文）\n\n---\n\n> **本预览未注入**（依赖当前会话/文档/渠道/当轮开关）：频道钢印、"
      "外发线程指引、session memo、主体画像、联系人摘录、待确认计划、任务卡、当前文档与附件、Vision "
      "优先段、当轮偏好。有会话时会按相同顺序插入在「当前时间」行之前。";
  EXPECT_EQ(doc, expected);
  EXPECT_NE(doc.find("字符数约 " + std::to_string(utf8::char_count(time_line)) + "。"), std::string::npos);
  EXPECT_NE(doc.find("`【本轮上下文】\\n`"), std::string::npos);  // a backslash and an n

  // Other roles get no plan-roles text.
  EXPECT_EQ(build_runtime_prompt_preview(app_, "writer").boot_system.find("【可用角色】"), std::string::npos);
}

}  // namespace
}  // namespace kyv::system_prompt_builder
