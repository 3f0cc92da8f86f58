// A temporary shell data directory (the card tree lives under it), a
// started app database for the card index, and helpers over the card files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../doc_store/fixture.h"
#include "support/temp_env.h"
#include "tc/tc.h"

namespace kyv::tc::testing {

class CardTest : public doc_store::testing::StoreTest {
 protected:
  void SetUp() override {
    auto r = doc_store::init_app_data(app_);
    ASSERT_TRUE(r) << r.error();
  }

  std::filesystem::path root() const { return env_.root() / "shell-data" / "tech_cards"; }
  std::string read(const std::string& relative) const { return kyv::testing::read_file(root() / relative); }
  void write(const std::string& relative, const std::string& text) const {
    kyv::testing::write_file(root() / relative, text);
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(root() / relative); }
  // A file of `size` bytes that takes no disk space.
  void write_sparse(const std::string& relative, std::uintmax_t size) const {
    write(relative, "");
    std::filesystem::resize_file(root() / relative, size);
  }
};

// A card text with the given front-matter lines and body.
inline std::string card_text(const std::string& yaml, const std::string& body = "body") {
  return "---\n" + yaml + "\n---\n\n" + body + "\n";
}

}  // namespace kyv::tc::testing
