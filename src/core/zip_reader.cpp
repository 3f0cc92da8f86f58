#include "core/zip_reader.h"

#include <fmt/format.h>
#include <zip.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <unordered_map>

namespace kyv::zip {

struct Reader::Impl {
  zip_t* archive = nullptr;
  Limits limits;
  std::vector<std::string> names;
  std::vector<zip_uint64_t> positions;
  std::unordered_map<std::string, zip_uint64_t> index;
  uint64_t total = 0;
  ~Impl() {
    if (archive) zip_discard(archive);
  }
};

std::string too_many_entries_text(uint64_t max_entries) {
  return fmt::format("zip archive has more than {} entries", max_entries);
}
std::string member_too_large_text(std::string_view name, uint64_t max_member_bytes) {
  return fmt::format("zip member {} expands beyond {} bytes", name, max_member_bytes);
}
std::string total_too_large_text(uint64_t max_total_bytes) {
  return fmt::format("document expands beyond {} bytes", max_total_bytes);
}

namespace {

std::string error_text(zip_error_t* error) {
  const char* s = zip_error_strerror(error);
  return s ? s : "unknown error";
}

// Random access to the archive's bytes: `n` bytes at `offset`, fewer at the end.
using ReadAt = std::function<std::string(uint64_t offset, std::size_t n)>;

uint64_t le(std::string_view b, std::size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The members' names exactly as stored (raw bytes, full length) in central
// directory order, or nullopt when the directory cannot be walked here.
// libzip hands names out as C strings, after guessing their encoding, so a
// NUL inside a name is either cut there or turned into a printable character;
// the raw names let the reader keep the NUL for its callers to refuse.
std::optional<std::vector<std::string>> raw_central_names(const ReadAt& read_at, uint64_t size) {
  constexpr uint64_t kEocd = 22, kMaxComment = 65535;
  const uint64_t tail_from = size > kEocd + kMaxComment ? size - kEocd - kMaxComment : 0;
  const std::string tail = read_at(tail_from, static_cast<std::size_t>(size - tail_from));
  std::size_t at = std::string::npos;
  for (std::size_t i = tail.size() >= kEocd ? tail.size() - kEocd + 1 : 0; i-- > 0;) {
    if (tail.compare(i, 4, "PK\x05\x06") == 0) {
      at = i;
      break;
    }
  }
  if (at == std::string::npos) return std::nullopt;
  uint64_t count = le(tail, at + 10, 2), cd_size = le(tail, at + 12, 4), cd_offset = le(tail, at + 16, 4);
  const uint64_t eocd_pos = tail_from + at;
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    // Zip64: the locator just before the end record names the Zip64 end record.
    if (eocd_pos < 20) return std::nullopt;
    const std::string locator = read_at(eocd_pos - 20, 20);
    if (locator.size() != 20 || locator.compare(0, 4, "PK\x06\x07") != 0) return std::nullopt;
    const std::string record = read_at(le(locator, 8, 8), 56);
    if (record.size() != 56 || record.compare(0, 4, "PK\x06\x06") != 0) return std::nullopt;
    count = le(record, 32, 8);
    cd_size = le(record, 40, 8);
    cd_offset = le(record, 48, 8);
  } else if (cd_size <= eocd_pos) {
    // Bytes before the archive (a self-extracting prefix) shift every offset.
    cd_offset = eocd_pos - cd_size;
  }
  if (cd_size > size || cd_offset > size - cd_size) return std::nullopt;
  const std::string cd = read_at(cd_offset, static_cast<std::size_t>(cd_size));
  if (cd.size() != cd_size) return std::nullopt;
  std::vector<std::string> names;
  std::size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (pos + 46 > cd.size() || cd.compare(pos, 4, "PK\x01\x02") != 0) return std::nullopt;
    const std::size_t name_len = le(cd, pos + 28, 2), extra = le(cd, pos + 30, 2), comment = le(cd, pos + 32, 2);
    if (pos + 46 + name_len > cd.size()) return std::nullopt;
    names.emplace_back(cd.substr(pos + 46, name_len));
    pos += 46 + name_len + extra + comment;
  }
  return names;
}

}  // namespace

Reader::Reader() : impl_(std::make_unique<Impl>()) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

namespace {

// Runs `create` with an error record and turns a missing source into the
// reader's text.
template <typename Create>
Result<zip_source_t*> make_source(Create create) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = create(&error);
  std::string text = source ? std::string() : error_text(&error);
  zip_error_fini(&error);
  if (!source) return fail(fmt::format("zip archive cannot be read: {}", text));
  return source;
}

}  // namespace

Result<Reader> Reader::open(std::string_view bytes, Limits limits) {
  KYV_TRY(zip_source_t * source, make_source([&](zip_error_t* error) {
            return zip_source_buffer_create(bytes.data(), bytes.size(), 0, error);
          }));
  KYV_TRY(Reader r, open_source(source, limits));
  r.keep_nul_in_names(raw_central_names(
      [&](uint64_t offset, std::size_t n) {
        return offset >= bytes.size() ? std::string() : std::string(bytes.substr(offset, n));
      },
      bytes.size()));
  return r;
}

Result<Reader> Reader::open_file(const std::string& path, Limits limits) {
  KYV_TRY(zip_source_t * source,
          make_source([&](zip_error_t* error) { return zip_source_file_create(path.c_str(), 0, -1, error); }));
  KYV_TRY(Reader r, open_source(source, limits));
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::streamoff>(in.tellg());
  r.keep_nul_in_names(raw_central_names(
      [&](uint64_t offset, std::size_t n) {
        std::string out(n, '\0');
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(out.data(), static_cast<std::streamsize>(n));
        out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        return out;
      },
      in ? static_cast<uint64_t>(std::max<std::streamoff>(size, 0)) : 0));
  return r;
}

void Reader::keep_nul_in_names(const std::optional<std::vector<std::string>>& raw) {
  if (!raw) return;  // no directory to walk: libzip would not have opened it either
  // A name holding NUL is handed out raw, NUL included, so that a caller's
  // check refuses it rather than seeing a decoded look-alike.
  for (std::size_t i = 0; i < impl_->names.size(); ++i) {
    const zip_uint64_t index = impl_->positions[i];
    if (index >= raw->size() || (*raw)[index].find('\0') == std::string::npos) continue;
    auto it = impl_->index.find(impl_->names[i]);
    if (it != impl_->index.end() && it->second == index) impl_->index.erase(it);
    impl_->names[i] = (*raw)[index];
    impl_->index.emplace(impl_->names[i], index);
  }
}

Result<Reader> Reader::open_source(void* source_ptr, Limits limits) {
  auto* source = static_cast<zip_source_t*>(source_ptr);
  Reader r;
  r.impl_->limits = limits;
  zip_error_t error;
  zip_error_init(&error);
  r.impl_->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!r.impl_->archive) {
    zip_source_free(source);
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return fail(fmt::format("zip archive cannot be read: {}", text));
  }
  zip_error_fini(&error);
  zip_int64_t count = zip_get_num_entries(r.impl_->archive, 0);
  if (count < 0) return fail("zip archive cannot be read: no entry table");
  if (static_cast<uint64_t>(count) > limits.max_entries) return fail(too_many_entries_text(limits.max_entries));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* name = zip_get_name(r.impl_->archive, i, ZIP_FL_ENC_GUESS);
    if (!name) continue;
    r.impl_->names.emplace_back(name);
    r.impl_->positions.push_back(i);
    // Of two members with one name the later wins, as an extraction that
    // writes them in order would leave it.
    r.impl_->index.insert_or_assign(name, i);
  }
  return r;
}

const std::vector<std::string>& Reader::names() const { return impl_->names; }
bool Reader::contains(std::string_view name) const { return impl_->index.contains(std::string(name)); }
uint64_t Reader::total_read() const { return impl_->total; }

Result<std::string> Reader::read(std::string_view name) {
  auto it = impl_->index.find(std::string(name));
  if (it == impl_->index.end()) return fail(fmt::format("missing part {}", name));
  std::string out;
  KYV_TRY_VOID(stream_index(it->second, name, [&](std::string_view piece) -> Result<void> {
    out.append(piece);
    return {};
  }));
  return out;
}

bool Reader::is_link(std::size_t position) const {
  if (position >= impl_->positions.size()) return false;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(impl_->archive, impl_->positions[position], 0, &opsys, &attributes) != 0)
    return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

Result<void> Reader::stream(std::size_t position, const std::function<Result<void>(std::string_view)>& sink) {
  if (position >= impl_->positions.size()) return fail(fmt::format("missing part #{}", position));
  return stream_index(impl_->positions[position], impl_->names[position], sink);
}

Result<void> Reader::stream_index(uint64_t index, std::string_view name,
                                  const std::function<Result<void>(std::string_view)>& sink) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
      st.encryption_method != ZIP_EM_NONE)
    return fail(fmt::format("zip member {} is encrypted", name));
  zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
  if (!file) {
    zip_error_t* e = zip_get_error(impl_->archive);
    if (zip_error_code_zip(e) == ZIP_ER_NOPASSWD || zip_error_code_zip(e) == ZIP_ER_ENCRNOTSUPP)
      return fail(fmt::format("zip member {} is encrypted", name));
    return fail(fmt::format("zip archive cannot be read: {}", error_text(e)));
  }
  uint64_t member = 0;
  char buffer[65536];
  for (;;) {
    zip_int64_t n = zip_fread(file, buffer, sizeof(buffer));
    if (n < 0) {
      std::string text = error_text(zip_file_get_error(file));
      zip_fclose(file);
      return fail(fmt::format("zip archive cannot be read: {}", text));
    }
    if (n == 0) break;
    if (member + static_cast<uint64_t>(n) > impl_->limits.max_member_bytes) {
      zip_fclose(file);
      return fail(member_too_large_text(name, impl_->limits.max_member_bytes));
    }
    if (impl_->total + static_cast<uint64_t>(n) > impl_->limits.max_total_bytes) {
      zip_fclose(file);
      return fail(total_too_large_text(impl_->limits.max_total_bytes));
    }
    impl_->total += static_cast<uint64_t>(n);
    member += static_cast<uint64_t>(n);
    auto written = sink(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!written) {
      zip_fclose(file);
      return written;
    }
  }
  if (zip_fclose(file) != 0) return fail(fmt::format("zip archive cannot be read: {}", error_text(zip_get_error(impl_->archive))));
  return {};
}

}  // namespace kyv::zip
