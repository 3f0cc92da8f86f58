// Reply images against a loopback image server: screening, measuring from
// leading bytes, the size test, ordering and the report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "core/encoding.h"
#include "doc_store/raster_size.h"
#include "support/fake_model_server.h"
#include "vector_store/hub_media_hooks.h"
#include "vector_store/reply_images.h"
#include "web_image_download/web_image_download.h"

namespace kyv::vector_store {
namespace {

using testing::FakeReply;
using testing::FakeRequest;

// --- image headers, built here ---------------------------------------------

void put_be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
}
void put_be16(std::string& s, uint32_t v) {
  s += char((v >> 8) & 0xFF);
  s += char(v & 0xFF);
}
void put_le(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
}

std::string png(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  put_be32(s, 13);
  s += "IHDR";
  put_be32(s, w);
  put_be32(s, h);
  s += std::string("\x08\x02\x00\x00\x00", 5);
  return s;
}
std::string gif(uint32_t w, uint32_t h) {
  std::string s = "GIF89a";
  put_le(s, w, 2);
  put_le(s, h, 2);
  return s + std::string(4, '\0');
}
std::string bmp(uint32_t w, int32_t h) {
  std::string s = "BM";
  s += std::string(16, '\0');
  put_le(s, w, 4);
  put_le(s, static_cast<uint32_t>(h), 4);
  return s + std::string(8, '\0');
}
// APP segments of `padding` bytes in total before the frame header.
std::string jpeg(uint32_t w, uint32_t h, size_t padding = 0) {
  std::string s("\xFF\xD8", 2);
  while (padding > 0) {
    size_t n = std::min<size_t>(padding, 65000);
    s += std::string("\xFF\xE1", 2);
    put_be16(s, static_cast<uint32_t>(n + 2));
    s += std::string(n, 'x');
    padding -= n;
  }
  s += std::string("\xFF\xC0", 2);
  put_be16(s, 17);
  s += char(8);
  put_be16(s, h);
  put_be16(s, w);
  return s + std::string(12, '\0');
}
std::string webp_vp8x(uint32_t w, uint32_t h) {
  std::string s = "RIFF";
  put_le(s, 100, 4);
  s += "WEBPVP8X";
  put_le(s, 10, 4);
  s += std::string(4, '\0');
  put_le(s, w - 1, 3);
  put_le(s, h - 1, 3);
  return s;
}
std::string webp_vp8l(uint32_t w, uint32_t h) {
  std::string s = "RIFF";
  put_le(s, 100, 4);
  s += "WEBPVP8L";
  put_le(s, 10, 4);
  s += char(0x2F);
  put_le(s, (w - 1) | ((h - 1) << 14), 4);
  return s + std::string(8, '\0');
}
std::string webp_vp8(uint32_t w, uint32_t h) {
  std::string s = "RIFF";
  put_le(s, 100, 4);
  s += "WEBPVP8 ";
  put_le(s, 10, 4);
  s += std::string(3, '\0');
  s += std::string("\x9D\x01\x2A", 3);
  put_le(s, w, 2);
  put_le(s, h, 2);
  return s + std::string(4, '\0');
}
std::string box(std::string_view type, std::string_view body) {
  std::string s;
  put_be32(s, static_cast<uint32_t>(8 + body.size()));
  s += type;
  s += body;
  return s;
}
std::string ispe(uint32_t w, uint32_t h) {
  std::string b(4, '\0');
  put_be32(b, w);
  put_be32(b, h);
  return box("ispe", b);
}
// A tile `ispe` first and the primary item's (id 1, property 2) second.
std::string avif(uint32_t w, uint32_t h) {
  std::string ftyp = "avif";
  put_be32(ftyp, 0);
  ftyp += "mif1miaf";
  std::string pitm(4, '\0');
  put_be16(pitm, 1);
  std::string ipma(4, '\0');
  put_be32(ipma, 2);
  put_be16(ipma, 2);
  ipma += char(1);
  ipma += char(1);  // item 2 → property 1
  put_be16(ipma, 1);
  ipma += char(1);
  ipma += char(0x82);  // item 1 → property 2 (essential)
  std::string iprp = box("ipco", ispe(64, 64) + ispe(w, h)) + box("ipma", ipma);
  std::string meta = std::string(4, '\0') + box("hdlr", std::string(24, '\0')) + box("pitm", pitm) + box("iprp", iprp);
  return box("ftyp", ftyp) + box("meta", meta) + box("mdat", std::string(16, 'z'));
}

TEST(RasterSize, EachFormatFromItsLeadingBytes) {
  using Size = std::pair<uint32_t, uint32_t>;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Size> want;
  };
  const Case cases[] = {
      {"png", png(640, 480), Size{640, 480}},
      {"gif", gif(320, 200), Size{320, 200}},
      {"bmp top-down", bmp(300, -301), Size{300, 301}},
      {"jpeg", jpeg(1024, 768, 400'000), Size{1024, 768}},
      {"jpeg frame past the slice", jpeg(1024, 768, 600'000).substr(0, doc_store::kRasterProbeBytes), std::nullopt},
      {"webp vp8x", webp_vp8x(4000, 3000), Size{4000, 3000}},
      {"webp vp8l", webp_vp8l(16383, 2), Size{16383, 2}},
      {"webp vp8", webp_vp8(500, 400), Size{500, 400}},
      {"avif", avif(1920, 1080), Size{1920, 1080}},
      {"html", "<!doctype html><p>x</p>", std::nullopt},
      {"cut png", png(1, 1).substr(0, 20), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(doc_store::raster_dimensions(c.bytes), c.want) << c.name;
}

// --- the loopback image server -------------------------------------------------

class ReplyImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.set_handler([this](const FakeRequest& r) -> std::optional<FakeReply> {
      {
        std::lock_guard lock(mu_);
        paths_.push_back(r.path);
        if (auto range = r.header("range")) ranges_.push_back(*range);
      }
      auto it = files_.find(r.path);
      if (r.path == "/page.png") return FakeReply::bytes("<html><body>not an image</body></html>", "text/html");
      if (r.path == "/empty.png") return FakeReply::bytes("", "image/png");
      if (r.path == "/ignores-range.jpg") {
        // 16 MiB in 64 KiB chunks, Range ignored; counts what it sent.
        FakeReply reply;
        reply.headers = {{"Content-Type", "image/jpeg"}};
        std::string body = jpeg(900, 700, 100'000);
        body.resize(16u << 20, 'p');
        for (size_t at = 0; at < body.size(); at += 65536) reply.chunks.push_back(body.substr(at, 65536));
        reply.chunk_delay = std::chrono::milliseconds(2);
        reply.before_chunk = [this](size_t i) { chunks_sent_ = i + 1; };
        return reply;
      }
      if (it == files_.end()) return FakeReply{.status = 404};
      return FakeReply::bytes(it->second, "image/octet-stream");
    });
    files_ = {{"/a.png", png(640, 480)},     {"/b.jpg", jpeg(800, 800)},      {"/c.gif", gif(199, 800)},
              {"/d.webp", webp_vp8x(200, 200)}, {"/e.bmp", bmp(300, 300)},   {"/f.avif", avif(200, 201)},
              {"/g.png", png(301, 300)},     {"/h.png", png(400, 300)},       {"/hh.png", png(300, 400)}};
  }
  void TearDown() override { update_hub_media_hooks([](HubMediaHooks& h) { h = {}; }); }

  std::string url(std::string_view path) { return fmt::format("http://127.0.0.1:{}{}", server_.port(), path); }

  // Runs a merge and returns its report.
  std::string merge(std::vector<std::string>& list, const std::vector<std::string>& incoming) {
    ::testing::internal::CaptureStderr();
    merge_reply_images(doc_store::AppHandle{}, list, incoming);
    return ::testing::internal::GetCapturedStderr();
  }

  std::map<std::string, std::string> files_;
  std::mutex mu_;
  std::vector<std::string> paths_;   // guarded by mu_
  std::vector<std::string> ranges_;  // guarded by mu_
  std::atomic<size_t> chunks_sent_{0};
  // Declared last: its threads call the handler, which reads the members above.
  testing::FakeModelServer server_;
};

TEST_F(ReplyImagesTest, ProbeReadsOneRangedSliceAndGivesNothingForPagesAndEmptyBodies) {
  using web_image_download::probe_http_raster_dimensions;
  EXPECT_EQ(probe_http_raster_dimensions(url("/f.avif")), (std::pair<uint32_t, uint32_t>{200, 201}));
  EXPECT_EQ(probe_http_raster_dimensions(url("/page.png")), std::nullopt);
  EXPECT_EQ(probe_http_raster_dimensions(url("/empty.png")), std::nullopt);
  EXPECT_EQ(probe_http_raster_dimensions(url("/nope.png")), std::nullopt);
  EXPECT_EQ(probe_http_raster_dimensions(url("/ignores-range.jpg")), (std::pair<uint32_t, uint32_t>{900, 700}));
  // 16 MiB offered; the probe stopped after its 512 KiB (8 chunks), so the
  // server got far fewer chunks out before the connection closed.
  EXPECT_LT(chunks_sent_.load(), 64u);
  std::lock_guard lock(mu_);
  ASSERT_FALSE(ranges_.empty());
  EXPECT_EQ(ranges_[0], "bytes=0-524287");
}

TEST_F(ReplyImagesTest, ScreeningMeasuringAndOrderingFollowTheRules) {
  std::vector<std::string> list = {"existing"};
  EXPECT_EQ(merge(list, {}), "");
  EXPECT_EQ(list, std::vector<std::string>{"existing"});

  // Only rejected references: a report with added=0 and the entries.
  EXPECT_EQ(merge(list, {"  ", "HTTPS://x.example/a.png", url("/LOGO.PNG"), url("/shared/x.png"),
                         "data:image/svg+xml;base64,PHN2Zz4=", "ftp://x/y.png", "kyv/image-store/a.png"}),
            "[rag reply images] merge incoming=7 added=0 total=1\n[rag reply images]   [1] existing\n");
  {
    std::lock_guard lock(mu_);
    EXPECT_TRUE(paths_.empty());  // nothing fetched for screened-out references
  }

  const std::string lib = "KYV\\image-store\\p.png";
  auto report = merge(list, {" " + url("/a.png") + " ", url("/c.gif"), url("/d.webp"), url("/e.bmp"), url("/f.avif"),
                             url("/g.png"), url("/b.jpg"), url("/b.jpg"), lib, url("/h.png"), url("/hh.png"),
                             url("/page.png")});
  // Areas: b 640000 (twice, once appended), lib 480000, a 307200, hh and h
  // 120000 (the longer reference first), g 90300, f 40200.
  EXPECT_EQ(list, (std::vector<std::string>{"existing", url("/b.jpg"), lib, url("/a.png"), url("/hh.png"),
                                             url("/h.png"), url("/g.png"), url("/f.avif")}));
  EXPECT_TRUE(report.starts_with("[rag reply images] merge incoming=12 added=7 total=8\n")) << report;
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(std::count(paths_.begin(), paths_.end(), "/b.jpg"), 2);
  }

  // Already listed: measured again, not appended again, order kept.
  merge(list, {url("/a.png")});
  EXPECT_EQ(list.size(), 8u);
}

TEST_F(ReplyImagesTest, EqualAreasPutTheLongerReferenceFirst) {
  files_["/longer-name.png"] = png(640, 480);
  std::vector<std::string> list;
  merge(list, {url("/a.png"), url("/longer-name.png")});
  EXPECT_EQ(list, (std::vector<std::string>{url("/longer-name.png"), url("/a.png")}));
}

TEST_F(ReplyImagesTest, DataUrlsAndHubAddresses) {
  const std::string b64 = "data:image/png;base64," + encoding::base64_encode(png(500, 500));
  std::string pct = "data:image/gif,";
  for (unsigned char c : gif(250, 260)) pct += fmt::format("%{:02X}", c);
  EXPECT_EQ(web_image_download::probe_data_url_raster_dimensions(b64), (std::pair<uint32_t, uint32_t>{500, 500}));
  EXPECT_EQ(web_image_download::probe_data_url_raster_dimensions("data:image/png;base64,"), std::nullopt);
  EXPECT_EQ(web_image_download::probe_data_url_raster_dimensions("data:image/x"), std::nullopt);

  // Without the hub media services every hub picture drops; an intranet one
  // is measured on the web, else assumed 800 × 600.
  std::vector<std::string> list;
  merge(list, {"https://hub.example/v1/media-store/images/x.png", pct, b64});
  EXPECT_EQ(list, (std::vector<std::string>{b64, pct}));

  std::vector<std::string> fetched;
  update_hub_media_hooks([&](HubMediaHooks& h) {
    h.is_media_store_intranet_url = [&](std::string_view u) { return u.starts_with(url("/intranet/")); };
    h.is_image_asset_url = [](std::string_view u) { return u.ends_with(".png"); };
    h.fetch_media_store_bytes = [&](const doc_store::AppHandle&, std::string_view u,
                                    std::optional<size_t> limit) -> Result<MediaStoreBytes> {
      fetched.push_back(fmt::format("{} {}", u, limit.value_or(0)));
      return MediaStoreBytes{png(1000, 1000), "image/png"};
    };
  });
  list.clear();
  merge(list, {"https://hub.example/v1/media-store/images/x.png", "https://hub.example/v1/media-store/v.mp4",
               url("/intranet/unmeasurable.png")});
  EXPECT_EQ(list, (std::vector<std::string>{"https://hub.example/v1/media-store/images/x.png",
                                             url("/intranet/unmeasurable.png")}));
  EXPECT_EQ(fetched, std::vector<std::string>{"https://hub.example/v1/media-store/images/x.png 524288"});
}

TEST(ReplyImageText, NoiseLibraryPathsAndLogCuts) {
  EXPECT_TRUE(noisy_reply_image_url("  "));
  EXPECT_TRUE(noisy_reply_image_url("https://x/BLANK.gif"));
  EXPECT_FALSE(noisy_reply_image_url("https://x/blank_gif"));
  EXPECT_TRUE(is_library_reply_image_ref(" KYV/downloads/images/a.png "));
  EXPECT_FALSE(is_library_reply_image_ref("kyv/downloads/images/a.png"));
  EXPECT_FALSE(is_library_reply_image_ref(""));
  EXPECT_EQ(truncate_reply_image_log(std::string(96, 'a')), std::string(96, 'a'));
  EXPECT_EQ(truncate_reply_image_log(std::string(200, 'a')), std::string(96, 'a') + "…");
  std::string han = std::string(95, 'a') + "字字";  // byte 96 inside the first 字
  EXPECT_EQ(truncate_reply_image_log(han), std::string(95, 'a') + "…");
}

}  // namespace
}  // namespace kyv::vector_store
