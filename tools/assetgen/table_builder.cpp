#include "table_builder.h"

#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/encoding.h"
#include "core/files.h"
#include "core/hash.h"

namespace kyv::assetgen {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kKeysPerBucket = 5;

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One attempt of hash-and-displace under one seed; false when some bucket
// finds no free displacement.
bool try_layout(const std::vector<std::string>& keys, std::uint64_t seed, PhfLayout& layout) {
  const std::size_t n = keys.size();
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<app_config::PhfHashes> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = app_config::phf_hash(keys[i], seed);
    buckets[hashes[i].g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t i = 0; i < bucket_count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slots(n, kFree);
  std::vector<std::uint64_t> tried(n, 0);
  std::uint64_t generation = 0;
  std::vector<PhfBucket> displacements(bucket_count);
  std::vector<std::pair<std::size_t, std::size_t>> pending;
  for (std::size_t b : order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        pending.clear();
        ++generation;
        bool fits = true;
        for (std::size_t key : buckets[b]) {
          const std::size_t slot = app_config::phf_displace(hashes[key].f1, hashes[key].f2, d1, d2) % n;
          if (slots[slot] != kFree || tried[slot] == generation) {
            fits = false;
            break;
          }
          tried[slot] = generation;
          pending.emplace_back(slot, key);
        }
        if (!fits) continue;
        displacements[b] = {d1, d2};
        for (auto [slot, key] : pending) slots[slot] = key;
        placed = true;
      }
    }
    if (!placed) return false;
  }
  layout.seed = seed;
  layout.buckets = std::move(displacements);
  layout.slots = std::move(slots);
  return true;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string buckets_array(std::string_view name, const std::vector<PhfBucket>& buckets) {
  if (buckets.empty()) return fmt::format("constexpr std::span<const PhfBucket> {};\n", name);
  std::string out = fmt::format("constexpr PhfBucket {}Data[] = {{\n", name);
  for (const auto& b : buckets) out += fmt::format("    {{{}u, {}u}},\n", b.d1, b.d2);
  return out + fmt::format("}};\nconstexpr std::span<const PhfBucket> {}({}Data);\n", name, name);
}

std::string hashes_array(std::string_view name, const std::vector<std::string>& sources) {
  if (sources.empty()) return fmt::format("constexpr std::span<const PolicyHash> {};\n", name);
  std::string out = fmt::format("constexpr PolicyHash {}Data[] = {{\n", name);
  for (const auto& s : sources) out += fmt::format("    {{PolicyKind::Script, {}}},\n", cpp_string(s));
  return out + fmt::format("}};\nconstexpr std::span<const PolicyHash> {}({}Data);\n", name, name);
}

}  // namespace

PhfLayout build_phf(const std::vector<std::string>& keys) {
  PhfLayout layout;
  if (keys.empty()) return layout;
  // A fixed seed sequence keeps builds reproducible.
  std::uint64_t state = 0x6b79766564697432ULL;
  for (;;) {
    if (try_layout(keys, splitmix64(state), layout)) return layout;
  }
}

std::string brotli_compress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  // Quality 9 keeps a 20 MB front end to seconds; already-compressed fonts
  // and images gain little from more.
  const int ok = BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, data.size(),
                                       reinterpret_cast<const uint8_t*>(data.data()), &size,
                                       reinterpret_cast<uint8_t*>(out.data()));
  if (!ok) throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string policy_source(std::string_view content) {
  const auto digest = hash::sha256(content);
  return fmt::format("'sha256-{}'",
                     encoding::base64_encode({reinterpret_cast<const char*>(digest.data()), digest.size()}));
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  std::string lower(html);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    const std::size_t tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string_view tag = std::string_view(lower).substr(pos, tag_end - pos);
    const std::size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    const bool external = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
                          tag.find("\nsrc=") != std::string_view::npos;
    if (!external && tag.back() != '/') out.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 8;
  }
  return out;
}

void BuiltTable::make_views() {
  entry_views_.clear();
  for (std::size_t i = 0; i < keys.size(); ++i) entry_views_.push_back({keys[i], compressed[i]});
  shared_views_.clear();
  for (const auto& s : shared_sources) shared_views_.push_back({app_config::PolicyKind::Script, s});
  page_hash_views_.clear();
  for (const auto& list : page_sources) {
    auto& v = page_hash_views_.emplace_back();
    for (const auto& s : list) v.push_back({app_config::PolicyKind::Script, s});
  }
  page_views_.clear();
  for (std::size_t i = 0; i < page_keys.size(); ++i) page_views_.push_back({page_keys[i], page_hash_views_[i]});
}

app_config::EmbeddedAssetTable BuiltTable::view() const {
  return {{files_seed, files_buckets, entry_views_}, shared_views_, {pages_seed, page_buckets, page_views_}};
}

std::unique_ptr<BuiltTable> build_table(std::vector<SourceFile> files, unsigned threads) {
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  auto table = std::make_unique<BuiltTable>();

  std::vector<std::string> compressed(files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) compressed[i] = brotli_compress(files[i].content);
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < std::max(1u, threads); ++t) pool.emplace_back(work);
    work();
  }

  std::vector<std::string> keys;
  std::vector<std::string> page_keys;
  std::vector<std::vector<std::string>> page_sources;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& key = files[i].key;
    keys.push_back(key);
    if (key.ends_with(".js") || key.ends_with(".mjs")) table->shared_sources.push_back(policy_source(files[i].content));
    if (key.ends_with(".html")) {
      std::vector<std::string> sources;
      for (const auto& script : inline_scripts(files[i].content)) sources.push_back(policy_source(script));
      if (!sources.empty()) {
        page_keys.push_back(key);
        page_sources.push_back(std::move(sources));
      }
    }
  }

  PhfLayout files_layout = build_phf(keys);
  table->files_seed = files_layout.seed;
  table->files_buckets = files_layout.buckets;
  for (std::size_t slot : files_layout.slots) {
    table->keys.push_back(keys[slot]);
    table->compressed.push_back(std::move(compressed[slot]));
  }
  PhfLayout pages_layout = build_phf(page_keys);
  table->pages_seed = pages_layout.seed;
  table->page_buckets = pages_layout.buckets;
  for (std::size_t slot : pages_layout.slots) {
    table->page_keys.push_back(page_keys[slot]);
    table->page_sources.push_back(page_sources[slot]);
  }
  table->make_views();
  return table;
}

Result<std::vector<SourceFile>> read_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail(fmt::format("not a folder: {}", folder.string()));
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink, ec), end;
  if (ec) return fail(fmt::format("failed to read {}: {}", folder.string(), ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(fmt::format("failed to read {}: {}", folder.string(), ec.message()));
    if (!it->is_regular_file(ec)) continue;
    KYV_TRY(auto content, files::read_file(it->path()));
    files.push_back({"/" + it->path().lexically_relative(folder).generic_string(), std::move(content)});
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

Result<void> write_sources(const BuiltTable& table, const fs::path& out_dir) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return fail(fmt::format("failed to create {}: {}", out_dir.string(), ec.message()));

  std::string blob;
  std::vector<std::pair<std::size_t, std::size_t>> locations;
  for (const auto& c : table.compressed) {
    locations.emplace_back(blob.size(), c.size());
    blob += c;
  }
  const fs::path blob_path = fs::absolute(out_dir / "assets.bin");
  KYV_TRY_VOID(files::write_file_atomic(blob_path, blob));

  // The digest in the text makes a compiler cache see every change of the
  // included bytes.
  std::string asm_src = fmt::format(
      "// Generated by kyv_assetgen. Do not edit.\n"
      "// Content SHA-256: {}\n"
      "__asm__(\n"
      "    \".section .rodata.kyv_assets,\\\"a\\\",@progbits\\n\"\n"
      "    \".balign 16\\n\"\n"
      "    \".globl kyv_asset_blob\\n\"\n"
      "    \".type kyv_asset_blob, @object\\n\"\n"
      "    \"kyv_asset_blob:\\n\"\n"
      "    \".incbin \\\"{}\\\"\\n\"\n"
      "    \".byte 0\\n\"\n"
      "    \".previous\\n\");\n",
      hash::sha256_hex(blob), blob_path.string());
  KYV_TRY_VOID(files::write_file_atomic(out_dir / "asset_blob.cpp", asm_src));

  std::string src =
      "// Generated by kyv_assetgen from the front end's output folder. Do not edit.\n"
      "#include <cstddef>\n#include <span>\n#include <string_view>\n#include <vector>\n\n"
      "#include \"app_config/assets.h\"\n\n"
      "extern \"C\" const unsigned char kyv_asset_blob[];\n\n"
      "namespace kyv::app_config {\nnamespace {\n\n"
      "struct Location {\n  std::string_view key;\n  std::size_t offset;\n  std::size_t size;\n};\n\n";
  src += buckets_array("kFileBuckets", table.files_buckets);
  if (table.keys.empty()) {
    src += "constexpr std::span<const Location> kLocations;\n";
  } else {
    src += "constexpr Location kLocationsData[] = {\n";
    for (std::size_t i = 0; i < table.keys.size(); ++i)
      src += fmt::format("    {{{}, {}u, {}u}},\n", cpp_string(table.keys[i]), locations[i].first, locations[i].second);
    src += "};\nconstexpr std::span<const Location> kLocations(kLocationsData);\n";
  }
  src += hashes_array("kShared", table.shared_sources);
  for (std::size_t i = 0; i < table.page_keys.size(); ++i)
    src += hashes_array(fmt::format("kPage{}", i), table.page_sources[i]);
  src += buckets_array("kPageBuckets", table.page_buckets);
  if (table.page_keys.empty()) {
    src += "constexpr std::span<const PageHashes> kPages;\n";
  } else {
    src += "constexpr PageHashes kPagesData[] = {\n";
    for (std::size_t i = 0; i < table.page_keys.size(); ++i)
      src += fmt::format("    {{{}, kPage{}}},\n", cpp_string(table.page_keys[i]), i);
    src += "};\nconstexpr std::span<const PageHashes> kPages(kPagesData);\n";
  }
  src += fmt::format(
      "\n}}  // namespace\n\n"
      "const EmbeddedAssetTable& embedded_asset_table() {{\n"
      "  static const std::vector<AssetEntry> files = [] {{\n"
      "    const char* base = reinterpret_cast<const char*>(kyv_asset_blob);\n"
      "    std::vector<AssetEntry> out;\n"
      "    out.reserve(kLocations.size());\n"
      "    for (const auto& l : kLocations) out.push_back({{l.key, std::string_view(base + l.offset, l.size)}});\n"
      "    return out;\n"
      "  }}();\n"
      "  static const EmbeddedAssetTable table{{{{{}ULL, kFileBuckets, files}}, kShared, {{{}ULL, kPageBuckets, kPages}}}};\n"
      "  return table;\n"
      "}}\n\n"
      "}}  // namespace kyv::app_config\n",
      table.files_seed, table.pages_seed);
  KYV_TRY_VOID(files::write_file_atomic(out_dir / "asset_table.cpp", src));
  return ok();
}

}  // namespace kyv::assetgen
