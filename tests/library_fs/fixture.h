// An initialised application with every place a tool path can land in:
// a user library, the system library with its AI-writes folder, the system
// space and local library sources, all inside one temporary folder, with the
// shell's events captured and the step worklogs readable.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ai_config/fixture.h"
#include "doc_store/library_sources.h"
#include "platform/shell.h"
#include "support/run_trace_files.h"
#include "support/temp_env.h"

namespace kyv::library_fs_testing {

namespace fs = std::filesystem;
using kyv::testing::write_file;

class LibraryFsTest : public ai_config::testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    fs::create_directories(library_);
    fs::create_directories(aigc());
    fs::create_directories(vault());
    use_library(library_);
    shell_.subscribe([this](const platform::Event& event) {
      std::lock_guard lock(mu_);
      events_.push_back(event);
    });
  }

  void use_library(const std::optional<fs::path>& root) {
    auto state = doc_store::app_state(app_);
    std::lock_guard lock(state->library_path_mu);
    state->library_path = root;
  }
  // Sources as {name, folder} pairs.
  void set_sources(const std::vector<std::pair<std::string, fs::path>>& sources) {
    Json list = Json::array();
    int n = 0;
    for (const auto& [name, folder] : sources)
      list.push_back(Json{{"id", "s" + std::to_string(++n)}, {"label", name}, {"path", folder.string()}});
    store_setting(library_sources::kSourcesKey, list.dump());
  }

  fs::path system_root() const { return env_.app_data() / "system-library"; }
  fs::path aigc() const { return system_root() / "AIGC" / "writes"; }
  fs::path vault() const { return env_.app_data() / "vault"; }
  // A folder outside every place.
  fs::path outside() const { return env_.root() / "outside"; }

  std::vector<platform::Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : events()) names.push_back(e.name);
    return names;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  // The "tool_call" lines of a plan step's worklog.
  std::vector<Json> worklog_lines(const std::string& plan = "rag", std::uint32_t step = 0) {
    std::vector<Json> out;
    const fs::path file = env_.app_data() / "agent-plans" / plan / ("step-" + std::to_string(step)) / "worklog.jsonl";
    for (Json line : kyv::testing::read_jsonl(file))
      if (line.value("event", "") == "tool_call") out.push_back(std::move(line));
    return out;
  }

  fs::path library_ = env_.root() / "library";
  std::mutex mu_;
  std::vector<platform::Event> events_;  // guarded by mu_
};

}  // namespace kyv::library_fs_testing
