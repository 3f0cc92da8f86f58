// An initialised application for the image catalogue: the system library
// under the temporary data folder, a user library, the model configuration
// pointing at a fake server, and the catalogue's commands over loopback IPC.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "ai_config/fixture.h"
#include "commands/router.h"
#include "doc_store/hooks.h"
#include "doc_store/library_commands.h"
#include "doc_store/library_sources.h"
#include "doc_store/settings.h"
#include "image_assets/catalog.h"
#include "image_assets/commands.h"
#include "support/fake_model_server.h"
#include "support/loopback_ipc.h"

namespace kyv::image_assets_testing {

namespace fs = std::filesystem;
using image_assets::GlobalImageCatalog;
using image_assets::ImageAssetRecord;

// A PNG whose header says width × height (enough for header readers).
inline std::string png_bytes(std::uint32_t width, std::uint32_t height, char fill = 'x') {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  out += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  out += std::string("\x08\x06\0\0\0", 5);
  out += std::string(4, '\0');
  out += std::string(16, fill);
  return out;
}

// The bytes wrapped in a gzip stream, as earlier versions stored pictures.
inline std::string gzipped(std::string_view bytes) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, bytes.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A chat completion whose answer is `content` (a vision verdict).
inline kyv::testing::FakeReply vision_answer(std::string_view content) {
  kyv::testing::chat::Completion completion;
  completion.content = std::string(content);
  return kyv::testing::FakeReply::json(kyv::testing::chat::completion_json(completion));
}

inline ImageAssetRecord record(std::string md5, std::string storage, std::optional<std::string> library = std::nullopt) {
  ImageAssetRecord r;
  r.imageId = "img-" + md5;
  r.contentMd5 = std::move(md5);
  r.storageRelPath = std::move(storage);
  r.libraryRelPath = std::move(library);
  r.sourceKind = "library";
  r.mime = "image/png";
  return r;
}

class ImageAssetsTest : public ai_config::testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    fs::create_directories(library_);
    use_library(library_);
    image_assets::install_doc_store_hooks();
  }
  void TearDown() override {
    doc_store::update_hooks([](doc_store::Hooks& h) {
      h.image_asset_file_path = nullptr;
      h.image_catalog_record = nullptr;
      h.ensure_library_image_asset = nullptr;
      h.mime_from_extension = nullptr;
    });
  }

  void use_library(const std::optional<fs::path>& root) {
    auto state = doc_store::app_state(app_);
    std::lock_guard lock(state->library_path_mu);
    state->library_path = root;
  }
  fs::path system_root() const { return env_.app_data() / "system-library"; }

  void configure_vision() { store_config(ai_config::testing::one_endpoint_config(server_.base_url())); }

  void set_sources(const Json& sources) {
    auto r = doc_store::config_set(app_, library_sources::kSourcesKey, sources.dump());
    ASSERT_TRUE(r) << r.error();
  }

  // The commands under test over loopback IPC; the answer's value or error.
  Json invoke(const std::string& command, const Json& body) {
    if (!ipc_started_) {
      image_assets::register_commands(router_);
      doc_store::register_library_commands(router_);
      auto started = ipc_.start();
      EXPECT_TRUE(started) << started.error();
      ipc_started_ = true;
    }
    return ipc_.value(command, body.dump());
  }

  fs::path library_ = env_.root() / "library";
  kyv::testing::FakeModelServer server_;
  commands::Router router_{&shell_, &states_};
  kyv::testing::LoopbackIpc ipc_{router_, shell_};
  bool ipc_started_ = false;
};

}  // namespace kyv::image_assets_testing
