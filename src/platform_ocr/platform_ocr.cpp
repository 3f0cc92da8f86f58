#include "platform_ocr/platform_ocr.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

#include "core/utf8.h"
#include "host_tools/host_tools.h"

namespace kyv::platform_ocr {

namespace {

std::mutex pref_mu;
bool system_first = false;  // guarded by pref_mu

void log_line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

bool blank(std::string_view s) { return utf8::trim(s).empty(); }

}  // namespace

// ---- the system engine --------------------------------------------------------

namespace macos {

namespace {

std::mutex injected_mu;
std::function<Result<std::string>(const fs::path&, std::string_view)>& injected() {
  static std::function<Result<std::string>(const fs::path&, std::string_view)> f;  // guarded by injected_mu
  return f;
}

struct TessFree {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};

// One initialised engine per thread and (languages, data folder).
Result<tesseract::TessBaseAPI*> engine_for(std::string_view lang, const std::optional<fs::path>& tessdata) {
  thread_local std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI, TessFree>> engines;
  std::string key = std::string(lang) + "\x1f" + (tessdata ? tessdata->string() : std::string());
  if (auto it = engines.find(key); it != engines.end()) return it->second.get();
  static std::once_flag quiet;
  std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
  std::unique_ptr<tesseract::TessBaseAPI, TessFree> api(new tesseract::TessBaseAPI());
  std::vector<std::string> names = {"debug_file"}, values = {"/dev/null"};
  std::string codes(lang);
  if (api->Init(tessdata ? tessdata->c_str() : nullptr, codes.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, &names,
                &values, false) != 0) {
    // A failed Init leaves nothing to end.
    delete api.release();
    return fail(fmt::format("OCR 引擎初始化失败：{}", lang));
  }
  auto* raw = api.get();
  engines.emplace(key, std::move(api));
  return raw;
}

}  // namespace

void set_engine_for_tests(std::function<Result<std::string>(const fs::path&, std::string_view)> engine) {
  std::lock_guard lock(injected_mu);
  injected() = std::move(engine);
}

Result<std::string> ocr_png(const fs::path& png, std::string_view lang, const std::optional<fs::path>& tessdata) {
  {
    std::lock_guard lock(injected_mu);
    if (injected()) {
      auto f = injected();
      return f(png, lang);
    }
  }
  KYV_TRY(auto* api, engine_for(lang, tessdata));
  Pix* pix = pixRead(png.c_str());
  if (!pix) return fail("无法读取图像（PNG）");
  api->SetImage(pix);
  char* raw = api->GetUTF8Text();
  pixDestroy(&pix);
  api->Clear();
  std::string text = raw ? utf8::from_lossy(raw) : std::string();
  delete[] raw;
  // Blank lines are dropped; the others stay as recognised.
  std::string out;
  std::string_view rest(text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!blank(line)) {
      if (!out.empty()) out += "\n";
      out += line;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace macos

// ---- Tesseract through the registry ---------------------------------------------

bool tesseract_available() {
  host_tools::RegistryLock registry;
  if (registry.poisoned()) return false;
  return registry->resolve_exe("tesseract").has_value();
}

TesseractRun run_tesseract(const fs::path& png, std::string_view lang, const std::optional<fs::path>& tessdata) {
  if (!tesseract_available()) return {};
  std::string failure;
  std::string output;
  {
    // Held for the whole run: Tesseract runs one at a time across the process.
    host_tools::RegistryLock registry;
    if (registry.poisoned()) {
      failure = host_tools::kPoisonedText;
    } else if (auto exe = registry->resolve_exe("tesseract"); !exe) {
      failure = "未找到 tesseract 可执行文件";
    } else {
      std::string input = utf8::from_lossy(png.string());
      auto run = tessdata ? host_tools::spawn_capture(*exe,
                                                      {"--tessdata-dir", utf8::from_lossy(tessdata->string()), input,
                                                       "stdout", "-l", std::string(lang)},
                                                      std::chrono::seconds(120))
                          : registry->spawn_capability("ocr", "image", "text", {{"input", input}, {"lang", std::string(lang)}},
                                                       std::chrono::seconds(120));
      if (run) output = std::move(*run);
      else failure = run.error().display();
    }
  }
  if (!failure.empty()) {
    log_line(fmt::format("[platform_ocr] tesseract OCR failed: {}", failure));
    return {};
  }
  std::string text(utf8::trim(utf8::from_lossy(output)));
  if (text.empty()) return TesseractRun{TesseractRun::Outcome::Empty, {}};
  return TesseractRun{TesseractRun::Outcome::Text, std::move(text)};
}

std::optional<std::string> try_tesseract_ocr(const fs::path& png, std::string_view lang,
                                             const std::optional<fs::path>& tessdata) {
  auto run = run_tesseract(png, lang, tessdata);
  if (run.outcome != TesseractRun::Outcome::Text) return std::nullopt;
  return std::move(run.text);
}

// ---- the choice of engine -------------------------------------------------------

Result<Recognised> recognise_page(const fs::path& png, std::string_view lang, const std::optional<fs::path>& tessdata,
                                  EngineChoice choice) {
  switch (choice) {
    case EngineChoice::System: {
      auto text = macos::ocr_png(png, lang, tessdata);
      if (!text) return fail(fmt::format("系统 OCR 失败：{}", text.error()));
      return Recognised{std::move(*text), "macos_vision"};
    }
    case EngineChoice::Tesseract: {
      auto run = run_tesseract(png, lang, tessdata);
      if (run.outcome == TesseractRun::Outcome::Failed) return fail("Tesseract 未识别到文字或不可用");
      return Recognised{std::move(run.text), "tesseract"};
    }
    case EngineChoice::Automatic: break;
  }
  bool native_first;
  {
    std::lock_guard lock(pref_mu);
    native_first = system_first;
  }
  if (native_first) {
    auto text = macos::ocr_png(png, lang, tessdata);
    if (!text) {
      log_line(fmt::format("[platform_ocr] native OCR failed, trying tesseract: {}", text.error()));
    } else if (!blank(*text)) {
      return Recognised{std::move(*text), "macos_vision"};
    } else {
      log_line("[platform_ocr] native OCR empty, trying tesseract");
    }
    if (auto t = try_tesseract_ocr(png, lang, tessdata)) return Recognised{std::move(*t), "tesseract"};
    return fail("系统 OCR 不可用或未识别到文字，且 Tesseract 不可用或识别失败");
  }
  if (auto t = try_tesseract_ocr(png, lang, tessdata)) return Recognised{std::move(*t), "tesseract"};
  KYV_TRY(auto text, macos::ocr_png(png, lang, tessdata));
  return Recognised{std::move(text), "macos_vision"};
}

Result<Recognised> ocr_png_image_with_pref(const fs::path& png, std::string_view lang,
                                           const std::optional<fs::path>& tessdata, EngineChoice choice) {
  KYV_TRY(auto r, recognise_page(png, lang, tessdata, choice));
  if (choice == EngineChoice::System && blank(r.text)) return fail("系统 OCR 未识别到文字");
  if (choice == EngineChoice::Tesseract && r.text.empty()) return fail("Tesseract 未识别到文字或不可用");
  return r;
}

std::vector<std::string> vision_locales_for_ocr_lang(std::string_view lang) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"eng", "en-US"}, {"jpn", "ja-JP"}, {"kor", "ko-KR"}, {"deu", "de-DE"}, {"fra", "fr-FR"},
      {"spa", "es-ES"}, {"rus", "ru-RU"}, {"ara", "ar-SA"}, {"hin", "hi-IN"}, {"por", "pt-BR"},
      {"ita", "it-IT"}, {"nld", "nl-NL"}, {"pol", "pl-PL"}, {"tur", "tr-TR"}, {"vie", "vi-VN"},
      {"tha", "th-TH"}, {"chi_sim", "zh-Hans"}, {"chi_tra", "zh-Hant"},
  };
  std::vector<std::string> out;
  std::string_view rest = lang;
  while (true) {
    auto plus = rest.find('+');
    std::string piece = utf8::to_lower(utf8::trim(rest.substr(0, plus)));
    for (auto [code, locale] : kTable)
      if (!piece.empty() && code == piece && std::find(out.begin(), out.end(), locale) == out.end())
        out.emplace_back(locale);
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (out.empty()) out = {"zh-Hans", "en-US"};
  return out;
}

bool parse_ocr_engine_preference(const std::optional<std::string>& value) {
  std::string v = value ? utf8::to_ascii_lower(utf8::trim(*value)) : std::string();
  if (v == "system" || v == "native") return true;
  if (v == "tesseract") return false;
  return !tesseract_available();
}

void set_ocr_engine_preference(bool value) {
  std::lock_guard lock(pref_mu);
  system_first = value;
}

}  // namespace kyv::platform_ocr
