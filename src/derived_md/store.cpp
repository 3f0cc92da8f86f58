// Paths, sidecars, fingerprints and readers of the derived Markdown store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <set>

#include "core/json_parse.h"
#include "core/hash.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "derived_md/derived_md.h"
#include "doc_store/paths.h"
#include "derived_md/engines.h"
#include "doc_convert/doc_convert.h"

namespace kyv::derived_md {

namespace {

uint64_t mtime_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// Extension of the rel's last name as handed in ("" when none), lower-cased.
std::string rel_extension(std::string_view rel) {
  std::string_view name = rel;
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  if (!utf8::is_valid(ext)) return {};
  return utf8::to_lower(ext);
}

Result<void> read_exact(int fd, std::string& into, std::size_t count, off_t at) {
  std::size_t done = 0;
  std::size_t base = into.size();
  into.resize(base + count);
  while (done < count) {
    ssize_t n = ::pread(fd, into.data() + base + done, count - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return fail("failed to fill whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

}  // namespace

std::string derived_extension_of(std::string_view rel) { return rel_extension(rel); }

std::string normalize_rel_path(std::string_view rel) {
  std::string out(utf8::trim(rel));
  for (char& c : out)
    if (c == '\\') c = '/';
  std::size_t skip = out.find_first_not_of('/');
  return skip == std::string::npos ? std::string() : out.substr(skip);
}

bool in_derived_tree(std::string_view n) { return n == "KYV/derived" || n.starts_with("KYV/derived/"); }

fs::path derived_md_file_path(const fs::path& root, std::string_view rel) {
  std::string n = normalize_rel_path(rel);
  fs::path out = root / "KYV" / "derived";
  std::vector<std::string_view> names;
  std::string_view rest(n);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty()) names.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string last = "file";
  if (!names.empty() && names.back() != ".." && names.back() != ".") {
    last = std::string(names.back());
    names.pop_back();
  } else if (!names.empty() && names.back() == ".") {
    names.pop_back();
    // "a/." names a/ itself: its last ordinary name.
    while (!names.empty() && names.back() == ".") names.pop_back();
    if (!names.empty() && names.back() != "..") {
      last = std::string(names.back());
      names.pop_back();
    }
  }
  for (auto part : names)
    if (part != "." && part != "..") out /= std::string(part);
  out /= last + ".md";
  return out;
}

void ensure_derived_dir_exists(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root / "KYV" / "derived", ec);
}

std::vector<fs::path> derived_media_dirs(const fs::path& derived_md) {
  std::string name = derived_md.has_filename() ? utf8::from_lossy(derived_md.filename().string()) : "doc.md";
  std::string stem = name.ends_with(".md") ? name.substr(0, name.size() - 3) : name;
  fs::path parent = derived_md.parent_path();
  std::vector<fs::path> out;
  for (const char* tmpl : {"{}_pandoc_media", "{}_officetext_media"})
    out.push_back(parent / fmt::format(fmt::runtime(tmpl), stem));
  return out;
}

void clear_derived_media_dirs(const fs::path& derived_md) {
  for (const auto& dir : derived_media_dirs(derived_md)) {
    std::error_code ec;
    if (fs::exists(dir, ec)) fs::remove_all(dir, ec);
  }
}

fs::path derived_sidecar_path(const fs::path& derived_md) {
  fs::path sidecar = derived_md;
  sidecar += ".meta.json";
  return sidecar;
}

Result<void> ensure_derived_outputs_inside(const fs::path& root, const fs::path& derived_md) {
  KYV_TRY_VOID(doc_store::ensure_leads_inside(root, derived_md));
  KYV_TRY_VOID(doc_store::ensure_leads_inside(root, derived_sidecar_path(derived_md)));
  for (const auto& dir : derived_media_dirs(derived_md)) KYV_TRY_VOID(doc_store::ensure_leads_inside(root, dir));
  return ok();
}

bool rel_needs_placeholder_media(std::string_view rel) {
  static constexpr std::string_view kMedia[] = {"mp3", "m4a", "wav", "aac", "ogg",  "mp4",
                                                "mov", "mkv", "avi", "flac", "opus", "webm"};
  std::string ext = rel_extension(rel);
  for (auto m : kMedia)
    if (m == ext) return true;
  return false;
}

bool rel_uses_derived_pipeline(std::string_view rel) {
  if (in_derived_tree(normalize_rel_path(rel))) return false;
  std::string ext = rel_extension(rel);
  return doc_convert::is_officetext_extension(ext) || ext == "htm" || ext == "html" ||
         rel_needs_placeholder_media(rel);
}

std::string sidecar_text(const DerivedSidecarMeta& m) {
  Json j = Json::object();
  j["schema_version"] = m.schema_version;
  j["pipeline_version"] = m.pipeline_version;
  j["source_rel_path"] = m.source_rel_path;
  j["source_mtime_ms"] = m.source_mtime_ms;
  j["source_size"] = m.source_size;
  j["source_hash_short"] = m.source_hash_short;
  j["converter_kind"] = m.converter_kind;
  j["converter_version"] = m.converter_version;
  j["generated_at_ms"] = m.generated_at_ms;
  j["note"] = m.note ? Json(*m.note) : Json(nullptr);
  j["derive_env_fingerprint"] = m.derive_env_fingerprint ? Json(*m.derive_env_fingerprint) : Json(nullptr);
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<DerivedSidecarMeta> parse_sidecar(std::string_view text) {
  KYV_TRY(Json j, parse_json(text));
  if (const Json* repeated = duplicate_keys_of(j))
    return fail(fmt::format("duplicate field `{}`", repeated->front().get<std::string>()));
  strip_json_marks(j);
  if (!j.is_object()) return fail("invalid type: expected struct DerivedSidecarMeta");
  DerivedSidecarMeta m;
  auto need = [&](const char* key) -> Result<const Json*> {
    auto it = j.find(key);
    if (it == j.end()) return fail(fmt::format("missing field `{}`", key));
    return &*it;
  };
  auto u64 = [&](const char* key, uint64_t max, uint64_t& out) -> Result<void> {
    KYV_TRY(auto v, need(key));
    if (!v->is_number_unsigned() || v->get<uint64_t>() > max) return fail(fmt::format("invalid type for `{}`", key));
    out = v->get<uint64_t>();
    return ok();
  };
  auto text_field = [&](const char* key, std::string& out) -> Result<void> {
    KYV_TRY(auto v, need(key));
    if (!v->is_string()) return fail(fmt::format("invalid type for `{}`", key));
    out = v->get<std::string>();
    return ok();
  };
  auto optional_text = [&](const char* key, std::optional<std::string>& out) -> Result<void> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return ok();
    if (!it->is_string()) return fail(fmt::format("invalid type for `{}`", key));
    out = it->get<std::string>();
    return ok();
  };
  uint64_t schema = 0, pipeline = 0;
  KYV_TRY_VOID(u64("schema_version", UINT32_MAX, schema));
  KYV_TRY_VOID(u64("pipeline_version", UINT32_MAX, pipeline));
  m.schema_version = static_cast<uint32_t>(schema);
  m.pipeline_version = static_cast<uint32_t>(pipeline);
  KYV_TRY_VOID(text_field("source_rel_path", m.source_rel_path));
  KYV_TRY_VOID(u64("source_mtime_ms", UINT64_MAX, m.source_mtime_ms));
  KYV_TRY_VOID(u64("source_size", UINT64_MAX, m.source_size));
  KYV_TRY_VOID(text_field("source_hash_short", m.source_hash_short));
  KYV_TRY_VOID(text_field("converter_kind", m.converter_kind));
  KYV_TRY_VOID(text_field("converter_version", m.converter_version));
  KYV_TRY_VOID(u64("generated_at_ms", UINT64_MAX, m.generated_at_ms));
  KYV_TRY_VOID(optional_text("note", m.note));
  KYV_TRY_VOID(optional_text("derive_env_fingerprint", m.derive_env_fingerprint));
  return m;
}

Result<std::optional<DerivedSidecarMeta>> read_meta(const fs::path& sidecar) {
  struct stat st {};
  if (::stat(sidecar.c_str(), &st) != 0) return std::optional<DerivedSidecarMeta>();
  KYV_TRY(auto text, read_derived_markdown_file(sidecar));
  KYV_TRY(auto meta, parse_sidecar(text));
  return std::optional<DerivedSidecarMeta>(std::move(meta));
}

Result<SourceFingerprint> source_meta(const fs::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(os_error_text(errno));
  SourceFingerprint fp;
  fp.size = static_cast<uint64_t>(st.st_size);
  fp.mtime_ms = mtime_ms_of(st);
  // Never waits on a pipe or device swapped in for the source.
  int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat open_st {};
  if (::fstat(fd, &open_st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(open_st.st_mode)) return fail(os_error_text(S_ISDIR(open_st.st_mode) ? EISDIR : EINVAL));
  auto size = static_cast<uint64_t>(open_st.st_size);
  constexpr uint64_t kPart = 65536;
  std::string sample;
  KYV_TRY_VOID(read_exact(fd, sample, static_cast<std::size_t>(std::min(size, kPart)), 0));
  if (size > kPart) {
    uint64_t tail = std::min(size - kPart, kPart);
    KYV_TRY_VOID(read_exact(fd, sample, static_cast<std::size_t>(tail), static_cast<off_t>(size - tail)));
  }
  fp.hash_short = hash::md5_hex(sample);
  return fp;
}

bool meta_stale(const DerivedSidecarMeta& m, uint64_t mtime_ms, uint64_t size, std::string_view hash) {
  bool fresh = m.schema_version == 1 && m.pipeline_version == 1 && m.source_mtime_ms == mtime_ms &&
               m.source_size == size && m.source_hash_short == hash;
  return !fresh;
}

std::string current_derive_env_fingerprint() {
  const PdfEngines e = engines();
  bool resolved = e.tesseract_resolved && e.tesseract_resolved();
  std::optional<std::string> version = e.tesseract_version ? e.tesseract_version() : std::nullopt;
  std::string strategy = e.pdfium_strategy_text ? e.pdfium_strategy_text() : "sys";
  bool loaded = e.pdfium_singleton && e.pdfium_singleton().has_value();
  std::string lang = e.tess_ocr_lang_current ? e.tess_ocr_lang_current() : "chi_sim+eng";
  return fmt::format("v1|pandoc=off|t={}:{}|pdf={}|pf={}|ocr={}", resolved ? "1" : "0", version.value_or("none"),
                     strategy, loaded ? "1" : "0", lang);
}

uint64_t derived_mtime_ms(const fs::path& root, std::string_view rel) {
  struct stat st {};
  if (::stat(derived_md_file_path(root, rel).c_str(), &st) != 0) return 0;
  return mtime_ms_of(st);
}

std::string derived_converter_cache_tag(const fs::path& root, std::string_view rel) {
  fs::path sidecar = derived_md_file_path(root, rel);
  sidecar += ".meta.json";
  auto meta = read_meta(sidecar);
  if (!meta || !*meta) return "none";
  return (*meta)->converter_kind;
}

Result<std::string> read_derived_markdown_file(const fs::path& path) {
  KYV_TRY(auto text, doc_convert::read_whole_file(path));
  if (!utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Result<std::string> read_derived_markdown(const fs::path& root, std::string_view rel) {
  return read_derived_markdown_file(derived_md_file_path(root, rel));
}

uint64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace kyv::derived_md
