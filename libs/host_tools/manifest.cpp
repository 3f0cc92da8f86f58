// Manifest documents (TOML) and the two built-in manifests.
#include <toml++/toml.h>

#include <fmt/format.h>

#include "host_tools/host_tools.h"

namespace kyv::host_tools {

namespace {

constexpr std::string_view kFfmpeg = R"toml(
schema_version = 1
id = "ffmpeg"
display_name = "音视频转解码插件： FFmpeg"
purpose = "音频转码等"
license = "GPL/LGPL"
homepage = "https://ffmpeg.org/"

[detect]
command = ["ffmpeg", "-version"]
version_regex = "(?m)^ffmpeg version (\\S+)"

[detect.common_paths]
macos = ["/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"]
windows = ["C:\\ffmpeg\\bin\\ffmpeg.exe"]
linux = ["/usr/bin/ffmpeg"]

[[capabilities]]
kind = "transcode"
from = "wav"
to = "opus"
argv = ["-y", "-i", "{input}", "{output}"]

[[capabilities]]
kind = "transcode"
from = "mp3"
to = "opus"
argv = ["-hide_banner", "-loglevel", "error", "-y", "-i", "{input}", "-acodec", "libopus", "-ac", "1", "-ar", "16000", "{output}"]
)toml";

constexpr std::string_view kTesseract = R"toml(
schema_version = 1
id = "tesseract"
display_name = "图像与扫描件 OCR 插件： Tesseract"
purpose = "扫描版 PDF 等 OCR"
license = "Apache-2.0"
homepage = "https://github.com/tesseract-ocr/tesseract"

[detect]
command = ["tesseract", "--version"]
version_regex = "(?m)^tesseract (\\S+)"

[detect.common_paths]
macos = ["/opt/homebrew/bin/tesseract", "/usr/local/bin/tesseract"]
windows = ["C:\\Program Files\\Tesseract-OCR\\tesseract.exe"]
linux = ["/usr/bin/tesseract"]

[[capabilities]]
kind = "ocr"
from = "image"
to = "text"
argv = ["{input}", "stdout", "-l", "{lang}"]
)toml";

struct Failure {
  std::string text;
};

std::string need_string(const toml::node* n, std::string_view key) {
  if (!n) throw Failure{fmt::format("missing field `{}`", key)};
  auto v = n->value<std::string>();
  if (!n->is_string() || !v) throw Failure{fmt::format("invalid type for `{}`: expected a string", key)};
  return *v;
}

std::string opt_string(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  return n ? need_string(n, key) : std::string();
}

std::vector<std::string> strings(const toml::node* n, std::string_view key) {
  if (!n) throw Failure{fmt::format("missing field `{}`", key)};
  const toml::array* a = n->as_array();
  if (!a) throw Failure{fmt::format("invalid type for `{}`: expected a sequence", key)};
  std::vector<std::string> out;
  for (const auto& e : *a) out.push_back(need_string(&e, key));
  return out;
}

std::vector<std::string> opt_strings(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  return n ? strings(n, key) : std::vector<std::string>();
}

CommonPaths common_paths(const toml::node& n) {
  const toml::table* t = n.as_table();
  if (!t) throw Failure{"invalid type for `common_paths`: expected struct CommonPaths"};
  return CommonPaths{opt_strings(*t, "macos"), opt_strings(*t, "windows"), opt_strings(*t, "linux")};
}

DetectSpec detect(const toml::node* n) {
  if (!n) throw Failure{"missing field `detect`"};
  DetectSpec d;
  if (const toml::table* t = n->as_table()) {
    d.command = strings(t->get("command"), "command");
    if (const toml::node* r = t->get("version_regex")) d.version_regex = need_string(r, "version_regex");
    if (const toml::node* c = t->get("common_paths")) d.common_paths = common_paths(*c);
    return d;
  }
  // The record written as an array of its values in declaration order.
  const toml::array* a = n->as_array();
  if (!a || a->empty()) throw Failure{"invalid type for `detect`: expected struct DetectSpec"};
  d.command = strings(a->get(0), "command");
  if (a->size() > 1) d.version_regex = need_string(a->get(1), "version_regex");
  if (a->size() > 2) d.common_paths = common_paths(*a->get(2));
  return d;
}

}  // namespace

const std::vector<std::string_view>& builtin_manifest_texts() {
  static const std::vector<std::string_view> texts = {kFfmpeg, kTesseract};
  return texts;
}

Result<HostToolManifest> parse_manifest(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(std::string(e.description()));
  }
  try {
    HostToolManifest m;
    const toml::node* sv = root.get("schema_version");
    if (!sv) throw Failure{"missing field `schema_version`"};
    auto v = sv->value<int64_t>();
    if (!sv->is_integer() || !v || *v < 0 || *v > 4294967295LL)
      throw Failure{"invalid value for `schema_version`: expected u32"};
    m.schema_version = static_cast<uint32_t>(*v);
    m.id = need_string(root.get("id"), "id");
    m.display_name = need_string(root.get("display_name"), "display_name");
    m.purpose = opt_string(root, "purpose");
    m.license = opt_string(root, "license");
    m.homepage = opt_string(root, "homepage");
    m.detect = detect(root.get("detect"));
    if (const toml::node* caps = root.get("capabilities")) {
      const toml::array* a = caps->as_array();
      if (!a) throw Failure{"invalid type for `capabilities`: expected a sequence"};
      for (const auto& c : *a) {
        const toml::table* t = c.as_table();
        if (!t) throw Failure{"invalid type: expected struct HostCapability"};
        m.capabilities.push_back(HostCapability{need_string(t->get("kind"), "kind"), need_string(t->get("from"), "from"),
                                                need_string(t->get("to"), "to"), strings(t->get("argv"), "argv")});
      }
    }
    return m;
  } catch (const Failure& f) {
    return fail(f.text);
  }
}

}  // namespace kyv::host_tools
