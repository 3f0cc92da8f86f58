// The built-in card: when and how the agent moves from the default web
// rules to the deeper website-exploration cards.
#include <string_view>

#include "tc/store.h"

namespace kyv::tc {

namespace {

constexpr std::string_view kBuiltinCard = R"CARD(---
title: 网站探索深度技能
kind: tech_card
description: "当默认 Ws…Wc 公共规则不够覆盖当前网页任务时，用这张总卡判断是否需要升级到更深的网站探索经验，并指导如何检索和读取相关技术卡片。"
site: web
task: website-exploration-upgrade
triggers:
- 网站探索
- 网页探索
- 深度网页操作
- 动态页面
- 事实核实
- 一手来源
- 列表页详情页
- 页面异常
- 网站经验
tools:
- Ws
- Wv
- Wo
- Wb
- Wa
- Wx
- Wi
- Wc
- T
preconditions:
- 当前任务已经具备 Ws…Wc 网页工具
- 默认 web-common 规则已注入
confidence: 0.76
success_count: 0
failure_count: 0
last_verified_at: ""
state: active
---

# 网站探索深度技能

## 适用条件
- 当前任务涉及网页搜索、访问页面、事实核实、阅读列表、动态页面或网站探索。
- 已按默认 web-common 规则开始操作，但仍可能需要更细的网站经验。
- 默认规则不一定足以覆盖当前网页的结构、交互或来源要求。

## 当前观察到的稳定特征
- 默认规则已覆盖单页访问、普通搜索和基础的 `Wo -> Wb -> Wa -> Wx` 流程。
- 更深的网站经验并不是新工具，而是围绕现有 `W*` 工具的更细策略。
- 这类经验保存在技术卡片中，通过 `Ts` 按需检索，而不是始终注入上下文。
- 技术卡片记录的是过去观察到的做法，页面可能已经变化。

## 操作步骤
1. 先按默认 web-common 规则推进任务，不要一开始就检索技术卡片。
2. 出现以下任一升级信号时，再考虑检索技术卡片：
   - 多次搜索或访问后仍没有实质进展；
   - 页面是强动态页面、复杂列表、嵌套结构或报错页，仅靠快照不够；
   - 需要连续阅读多个结果，并在列表页和详情页之间来回切换；
   - 需要做事实核实，必须找到一手来源；
   - 页面提示内容不存在，但无法判断是入口错了还是访问方式错了。
3. 调用 `Ts` 检索，`q` 写清当前目标、站点或产品线索、页面类型或动作，例如：“文章列表页 连续阅读 详情页 返回列表”、“给定URL 事实核实 一手来源”、“动态页面 展开后 提取正文”；已知时补充 `site` 和 `task`。
4. 从结果中只读取最相关的一到两张卡片，不要一次读取很多张。
5. 把卡片中的步骤映射回当前可用的 `W*` 动作逐步执行。
6. 卡片内容与当前页面观察不一致时，以当前观察为准，只借用卡片的思路。
7. 没有匹配的卡片时，回到默认 web-common 规则继续完成任务。

## 成功判定
- 借助卡片后，任务取得了默认规则下没有取得的进展。
- 读取的卡片数量保持在一到两张，没有打断主任务。
- 最终结论仍以当前页面的实际观察和一手来源为依据。

## 失效信号
- 检索到的卡片与当前站点或页面类型明显不符。
- 按卡片步骤操作后，页面结构或交互与卡片描述不一致。
- 读取卡片后仍然没有进展，反而增加了无关步骤。
- 卡片中引用的入口、按钮或路径已经不存在。

## 失效后的处理
- 停止套用该卡片，回到默认 web-common 规则。
- 以当前页面观察为准重新规划下一步动作。
- 如确认卡片已过时，可在任务结束后更新或弃用该卡片。
)CARD";

}  // namespace

std::string_view builtin_card_text() { return kBuiltinCard; }

}  // namespace kyv::tc
