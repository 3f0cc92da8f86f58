// A started app database (for the settings table), a shell data directory
// holding the skills folder, and the seed directory pointed at an empty
// folder unless a test asks for the shipped seeds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "../doc_store/fixture.h"
#include "doc_store/settings.h"
#include "skills/skills.h"
#include "support/temp_env.h"

namespace kyv::skills::testing {

class SkillsTest : public doc_store::testing::StoreTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(empty_seeds());
    set_seed_dir_for_tests(empty_seeds());
    auto r = doc_store::init_app_data(app_);
    ASSERT_TRUE(r) << r.error();
  }
  void TearDown() override { set_seed_dir_for_tests(std::nullopt); }

  std::filesystem::path empty_seeds() const { return env_.root() / "no-seeds"; }
  std::filesystem::path root() const { return env_.root() / "shell-data" / "skills"; }
  std::string read(const std::string& relative) const { return kyv::testing::read_file(root() / relative); }
  void write(const std::string& relative, const std::string& text) const {
    kyv::testing::write_file(root() / relative, text);
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(root() / relative); }
  std::optional<std::string> setting(const std::string& key) {
    auto v = doc_store::get_ai_config(app_, key);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : std::nullopt;
  }
  // Modification times of every file under the skills root.
  std::map<std::string, std::filesystem::file_time_type> file_times() const {
    std::map<std::string, std::filesystem::file_time_type> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root())) {
      if (e.is_regular_file()) out[e.path().string()] = e.last_write_time();
    }
    return out;
  }
  std::vector<std::string> manifest_ids() {
    auto m = load_manifest(app_);
    EXPECT_TRUE(m) << m.error();
    std::vector<std::string> ids;
    if (m)
      for (const auto& e : *m) ids.push_back(e.skill_id);
    return ids;
  }
};

}  // namespace kyv::skills::testing
