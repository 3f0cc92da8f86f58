#include "doc_store/raster_size.h"

#include <cstring>
#include <vector>

namespace kyv::doc_store {

namespace {

using Size = std::pair<uint32_t, uint32_t>;

const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint32_t le32(const unsigned char* p) { return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]; }
uint32_t be16(const unsigned char* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t le16(const unsigned char* p) { return (uint32_t(p[1]) << 8) | p[0]; }
uint32_t le24(const unsigned char* p) { return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]; }

std::optional<Size> jpeg_dimensions(std::string_view s) {
  size_t at = 2;
  while (at + 2 <= s.size()) {
    if (u(s)[at] != 0xFF) return std::nullopt;
    ++at;
    unsigned char marker = u(s)[at++];
    while (marker == 0xFF) {
      if (at >= s.size()) return std::nullopt;
      marker = u(s)[at++];
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    if (at + 2 > s.size()) return std::nullopt;
    uint32_t len = be16(u(s) + at);
    if (len < 2) return std::nullopt;
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (at + 2 + 5 > s.size()) return std::nullopt;
      const unsigned char* f = u(s) + at + 2;
      return Size{be16(f + 3), be16(f + 1)};
    }
    at += len;
  }
  return std::nullopt;
}

// One ISO base-media box: its type and its payload.
struct Box {
  std::string_view type;
  std::string_view body;
};

// The boxes of a container payload, in order; stops at a box that does not
// fit (the payload may be cut off).
std::vector<Box> boxes(std::string_view s) {
  std::vector<Box> out;
  size_t at = 0;
  while (at + 8 <= s.size()) {
    uint64_t size = be32(u(s) + at);
    size_t header = 8;
    if (size == 1) {
      if (at + 16 > s.size()) break;
      size = (uint64_t(be32(u(s) + at + 8)) << 32) | be32(u(s) + at + 12);
      header = 16;
    } else if (size == 0) {
      size = s.size() - at;
    }
    if (size < header) break;
    std::string_view type = s.substr(at + 4, 4);
    if (size > s.size() - at) {
      // A box cut off by the slice: what is there is still worth reading.
      out.push_back({type, s.substr(at + header)});
      break;
    }
    out.push_back({type, s.substr(at + header, size - header)});
    at += size;
  }
  return out;
}

const Box* find_box(const std::vector<Box>& list, std::string_view type) {
  for (const auto& b : list)
    if (b.type == type) return &b;
  return nullptr;
}

bool is_avif_brand(std::string_view ftyp) {
  // major brand, minor version, compatible brands
  for (size_t at = 0; at + 4 <= ftyp.size(); at += 4) {
    if (at == 4) continue;
    auto brand = ftyp.substr(at, 4);
    if (brand == "avif" || brand == "avis") return true;
  }
  return false;
}

// The size from the `ispe` property of the primary item (the first `ispe`
// when the associations cannot be read).
std::optional<Size> avif_dimensions(std::string_view s) {
  auto top = boxes(s);
  const Box* ftyp = find_box(top, "ftyp");
  const Box* meta = find_box(top, "meta");
  if (!ftyp || !is_avif_brand(ftyp->body) || !meta || meta->body.size() < 4) return std::nullopt;
  auto inside = boxes(meta->body.substr(4));  // full box: version and flags first
  const Box* iprp = find_box(inside, "iprp");
  if (!iprp) return std::nullopt;
  auto props = boxes(iprp->body);
  const Box* ipco = find_box(props, "ipco");
  if (!ipco) return std::nullopt;
  auto items = boxes(ipco->body);
  auto ispe_of = [](const Box& b) -> std::optional<Size> {
    if (b.type != "ispe" || b.body.size() < 12) return std::nullopt;
    return Size{be32(u(b.body) + 4), be32(u(b.body) + 8)};
  };

  // Primary item id, then its property indices (1-based into ipco).
  const Box* pitm = find_box(inside, "pitm");
  const Box* ipma = find_box(props, "ipma");
  if (pitm && ipma && pitm->body.size() >= 6 && ipma->body.size() >= 8) {
    bool pitm_v0 = u(pitm->body)[0] == 0;
    uint32_t primary = pitm_v0 ? be16(u(pitm->body) + 4) : (pitm->body.size() >= 8 ? be32(u(pitm->body) + 4) : 0);
    unsigned version = u(ipma->body)[0];
    bool wide_index = (u(ipma->body)[3] & 1) != 0;
    std::string_view p = ipma->body.substr(4);
    uint32_t entries = be32(u(p));
    size_t at = 4;
    for (uint32_t e = 0; e < entries; ++e) {
      size_t id_len = version < 1 ? 2 : 4;
      if (at + id_len + 1 > p.size()) break;
      uint32_t item = version < 1 ? be16(u(p) + at) : be32(u(p) + at);
      at += id_len;
      unsigned count = u(p)[at++];
      for (unsigned a = 0; a < count; ++a) {
        size_t len = wide_index ? 2 : 1;
        if (at + len > p.size()) return std::nullopt;
        uint32_t index = wide_index ? (be16(u(p) + at) & 0x7FFF) : (u(p)[at] & 0x7F);
        at += len;
        if (item == primary && index >= 1 && index <= items.size())
          if (auto size = ispe_of(items[index - 1])) return size;
      }
    }
  }
  for (const auto& b : items)
    if (auto size = ispe_of(b)) return size;
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> raster_dimensions(std::string_view s) {
  const unsigned char* h = u(s);
  size_t got = s.size();
  if (got >= 24 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return Size{be32(h + 16), be32(h + 20)};
  if (got >= 10 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0))
    return Size{le16(h + 6), le16(h + 8)};
  if (got >= 26 && h[0] == 'B' && h[1] == 'M') {
    auto height = static_cast<int32_t>(le32(h + 22));
    return Size{le32(h + 18), static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height)};
  }
  if (got >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return jpeg_dimensions(s);
  if (got >= 30 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) {
    if (std::memcmp(h + 12, "VP8X", 4) == 0) return Size{le24(h + 24) + 1, le24(h + 27) + 1};
    if (std::memcmp(h + 12, "VP8L", 4) == 0 && h[20] == 0x2F) {
      uint32_t b = le32(h + 21);
      return Size{(b & 0x3FFF) + 1, ((b >> 14) & 0x3FFF) + 1};
    }
    if (std::memcmp(h + 12, "VP8 ", 4) == 0 && h[23] == 0x9D && h[24] == 0x01 && h[25] == 0x2A)
      return Size{le16(h + 26) & 0x3FFF, le16(h + 28) & 0x3FFF};
    return std::nullopt;
  }
  if (got >= 12 && std::memcmp(h + 4, "ftyp", 4) == 0) return avif_dimensions(s);
  return std::nullopt;
}

}  // namespace kyv::doc_store
