// A temporary data directory, shell, managed AppState and library folder
// for the library store's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/managed_state.h"
#include "doc_store/app_db.h"
#include "doc_store/hooks.h"
#include "doc_store/documents.h"
#include "doc_store/startup.h"
#include "platform/headless_shell.h"
#include "support/temp_env.h"

namespace kyv::doc_store::testing {

// Each item's path with "/" after a folder, so a listing compares as one list.
inline std::vector<std::string> item_paths(const std::vector<DocItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.path + (i.is_dir ? "/" : ""));
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : shell_(env_.root() / "shell-data") {
    state_ = std::make_shared<AppState>();
    (void)states_.manage<AppState>(state_);
    app_ = AppHandle{&shell_, &states_};
    // No background set-up by default: a task still running after the test
    // would outlive the shell and states it was given.
    update_hooks([](Hooks& h) {
      h = Hooks{};
      h.library_background_setup = [](const AppHandle&, const std::filesystem::path&, bool) {};
    });
  }
  ~StoreTest() override { update_hooks([](Hooks& h) { h = Hooks{}; }); }

  // Runs the start-up and points the library root at <root>/library.
  void init_with_library() {
    auto r = init_app_data(app_);
    ASSERT_TRUE(r) << r.error();
    std::filesystem::create_directories(library());
    std::lock_guard lock(state_->library_path_mu);
    state_->library_path = library();
  }

  std::filesystem::path library() const { return env_.root() / "library"; }
  std::filesystem::path db_file() const { return env_.app_data() / "kyveditor2.db"; }

  kyv::testing::TempEnv env_;
  platform::HeadlessShell shell_;
  ManagedStates states_;
  std::shared_ptr<AppState> state_;
  AppHandle app_;
};

}  // namespace kyv::doc_store::testing
