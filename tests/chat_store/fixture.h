// A fresh data directory with the schema in place, a headless shell, and the
// chat store's hooks recording every device-sync report.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chat_store/chat_store.h"
#include "chat_store/hooks.h"
#include "core/managed_state.h"
#include "core/sqlite.h"
#include "doc_store/app_db.h"
#include "doc_store/hooks.h"
#include "doc_store/startup.h"
#include "platform/headless_shell.h"
#include "support/temp_env.h"

namespace kyv::chat_store::testing {

struct MessageReport {
  std::string session_id, message_id, role, content, created_at;
  std::optional<std::string> meta;
};

struct Reports {
  std::mutex mu;
  std::vector<MessageReport> messages;       // guarded by mu
  std::vector<ChatSessionMeta> headers;      // guarded by mu
  std::vector<std::string> tombstones;       // guarded by mu
};

class ChatStoreTest : public ::testing::Test {
 protected:
  ChatStoreTest() : shell_(env_.root() / "shell-data") {
    state_ = std::make_shared<doc_store::AppState>();
    (void)states_.manage<doc_store::AppState>(state_);
    app_ = AppHandle{&shell_, &states_};
    doc_store::update_hooks([](doc_store::Hooks& h) { h = doc_store::Hooks{}; });
    auto reports = reports_;
    update_hooks([reports](ChatStoreHooks& h) {
      h = ChatStoreHooks{};
      h.on_message_upsert = [reports](const AppHandle&, const std::string& s, const std::string& id,
                                      const std::string& role, const std::string& content, const std::string& at,
                                      const std::optional<std::string>& meta) {
        std::lock_guard lock(reports->mu);
        reports->messages.push_back({s, id, role, content, at, meta});
      };
      h.on_session_meta_upsert = [reports](const AppHandle&, const ChatSessionMeta& m) {
        std::lock_guard lock(reports->mu);
        reports->headers.push_back(m);
      };
      h.on_session_meta_tombstone = [reports](const AppHandle&, const std::string& s, const std::string&) {
        std::lock_guard lock(reports->mu);
        reports->tombstones.push_back(s);
      };
    });
  }
  ~ChatStoreTest() override {
    update_hooks([](ChatStoreHooks& h) { h = ChatStoreHooks{}; });
    doc_store::update_hooks([](doc_store::Hooks& h) { h = doc_store::Hooks{}; });
  }

  void SetUp() override {
    auto r = doc_store::init_app_data(app_);
    ASSERT_TRUE(r) << r.error();
  }

  sqlite::Connection conn() {
    auto c = doc_store::db_conn(app_);
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  std::optional<std::string> text_of(const std::string& sql, const std::string& a, int64_t b) {
    auto c = conn();
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error();
    EXPECT_TRUE(stmt->bind_all(a, b));
    auto row = stmt->step();
    if (!row || !*row || stmt->is_null(0)) return std::nullopt;
    return stmt->column_text(0);
  }
  std::optional<std::string> meta_of(const std::string& s, int64_t seq) {
    return text_of("SELECT meta FROM chat_sessions WHERE session_id = ?1 AND seq = ?2", s, seq);
  }
  ChatSessionMeta header(const std::string& s) {
    auto h = chat_session_meta_get_internal(app_, s);
    EXPECT_TRUE(h && *h) << s;
    return h && *h ? **h : ChatSessionMeta{};
  }
  void append(const std::string& s, int64_t seq, const std::string& role, const std::string& content,
              const std::optional<std::string>& meta = std::nullopt, const std::string& at = "2025-01-01T00:00:00Z",
              const std::optional<std::string>& title = std::nullopt,
              const std::optional<std::string>& source = std::nullopt) {
    auto r = chat_session_append(app_, s, seq, role, content, std::nullopt, meta, at, title, source);
    ASSERT_TRUE(r) << r.error();
  }
  void set_library_root(const std::filesystem::path& root) {
    std::filesystem::create_directories(root);
    std::lock_guard lock(state_->library_path_mu);
    state_->library_path = root;
  }

  kyv::testing::TempEnv env_;
  platform::HeadlessShell shell_;
  ManagedStates states_;
  std::shared_ptr<doc_store::AppState> state_;
  AppHandle app_;
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
};

}  // namespace kyv::chat_store::testing
