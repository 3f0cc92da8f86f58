#include <gtest/gtest.h>
#include <unistd.h>

#include "core/hash.h"
#include "derived_md/derived_md.h"
#include "support/temp_env.h"

namespace kyv::derived_md {
namespace {

using testing::TempEnv;
using testing::write_file;

TEST(Paths, NormalisationAndMapping) {
  EXPECT_EQ(normalize_rel_path(" \\docs\\Plan.docx "), "docs/Plan.docx");
  EXPECT_EQ(normalize_rel_path("//a/b.pdf"), "a/b.pdf");
  EXPECT_EQ(normalize_rel_path(" \u3000 "), "");
  fs::path r("/lib");
  EXPECT_EQ(derived_md_file_path(r, "../x.pdf"), "/lib/KYV/derived/x.pdf.md");
  EXPECT_EQ(derived_md_file_path(r, "a/./b/c.epub"), "/lib/KYV/derived/a/b/c.epub.md");
  EXPECT_EQ(derived_md_file_path(r, ""), "/lib/KYV/derived/file.md");
  EXPECT_EQ(derived_md_file_path(r, "a//b.pdf"), "/lib/KYV/derived/a/b.pdf.md");
}

TEST(Paths, PipelineMembership) {
  for (const char* rel : {"Plan.DOCX", "Slides.PPTX", "page.HTM", "talk.MP3", "x.csv", "b.epub"})
    EXPECT_TRUE(rel_uses_derived_pipeline(rel)) << rel;
  for (const char* rel : {"notes.md", "readme.txt", "photo.png", ".pdf", "KYV/derived/x.docx", "KYV/derived", "noext"})
    EXPECT_FALSE(rel_uses_derived_pipeline(rel)) << rel;
  EXPECT_TRUE(rel_needs_placeholder_media("talk.MP3"));
  EXPECT_FALSE(rel_needs_placeholder_media("a.pdf"));
}

TEST(Sidecar, FormatAndReaderRules) {
  DerivedSidecarMeta m;
  m.source_rel_path = "docs/报告.pdf";
  m.source_mtime_ms = 5;
  m.source_size = 6;
  m.source_hash_short = "h";
  m.converter_kind = "officetext";
  m.converter_version = "Pdf";
  m.generated_at_ms = 7;
  std::string text = sidecar_text(m);
  EXPECT_EQ(text,
            "{\n  \"schema_version\": 1,\n  \"pipeline_version\": 1,\n  \"source_rel_path\": \"docs/报告.pdf\",\n"
            "  \"source_mtime_ms\": 5,\n  \"source_size\": 6,\n  \"source_hash_short\": \"h\",\n"
            "  \"converter_kind\": \"officetext\",\n  \"converter_version\": \"Pdf\",\n  \"generated_at_ms\": 7,\n"
            "  \"note\": null,\n  \"derive_env_fingerprint\": null\n}");
  auto back = parse_sidecar(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->note);

  std::string nine = R"({"schema_version":1,"pipeline_version":1,"source_rel_path":"a","source_mtime_ms":1,)"
                     R"("source_size":1,"source_hash_short":"h","converter_kind":"k","converter_version":"v",)"
                     R"("generated_at_ms":1)";
  EXPECT_TRUE(parse_sidecar(nine + "}"));
  EXPECT_TRUE(parse_sidecar(nine + R"(,"extra":[1]})"));
  EXPECT_FALSE(parse_sidecar(nine + R"(,"source_size":2})"));  // duplicate
  EXPECT_FALSE(parse_sidecar(nine + R"(,"note":3})"));         // wrong type
  std::string no_version = nine;
  no_version.replace(no_version.find(R"("converter_version":"v",)"), 24, "");
  EXPECT_FALSE(parse_sidecar(no_version + "}"));
  EXPECT_FALSE(parse_sidecar(R"({"schema_version":-1})"));
}

TEST(SourceFingerprint, HeadAndTailSampling) {
  TempEnv env;
  auto fp = [&](const std::string& bytes) {
    write_file(env.root() / "s.bin", bytes);
    return source_meta(env.root() / "s.bin")->hash_short;
  };
  EXPECT_EQ(fp(""), hash::md5_hex(""));
  std::string a(65536, 'a');
  EXPECT_EQ(fp(a), hash::md5_hex(a));
  std::string b = a + "z";
  EXPECT_EQ(fp(b), hash::md5_hex(b));
  std::string big(200000, 'x');
  std::string changed = big;
  changed[100000] = 'y';
  EXPECT_EQ(fp(big), fp(changed));
  changed[199999] = 'y';
  EXPECT_NE(fp(big), fp(changed));
  EXPECT_NE(source_meta(env.root() / "missing").error().find("os error 2"), std::string::npos);
}

TEST(Staleness, OnlySourceAndVersionsCount) {
  DerivedSidecarMeta m;
  m.source_mtime_ms = 1, m.source_size = 2, m.source_hash_short = "h";
  EXPECT_FALSE(meta_stale(m, 1, 2, "h"));
  EXPECT_TRUE(meta_stale(m, 3, 2, "h"));
  EXPECT_TRUE(meta_stale(m, 1, 2, "hh"));
  m.schema_version = 2;
  EXPECT_TRUE(meta_stale(m, 1, 2, "h"));
  m.schema_version = 1, m.pipeline_version = 0;
  EXPECT_TRUE(meta_stale(m, 1, 2, "h"));
}

TEST(Readers, DefaultsWithoutFiles) {
  TempEnv env;
  EXPECT_EQ(derived_mtime_ms(env.root(), "a.pdf"), 0u);
  EXPECT_EQ(derived_converter_cache_tag(env.root(), "a.pdf"), "none");
  EXPECT_EQ(current_derive_env_fingerprint(), "v1|pandoc=off|t=0:none|pdf=sys|pf=0|ocr=chi_sim+eng");
}

TEST(MediaFolders, ClearedByTheDerivedFileName) {
  TempEnv env;
  fs::path d = env.root() / "KYV/derived";
  for (const char* f : {"Plan.docx_pandoc_media/a", "Plan.docx_officetext_media/b", "Other_officetext_media/c",
                        "x.MD_officetext_media/d"})
    write_file(d / f, "x");
  clear_derived_media_dirs(d / "Plan.docx.md");
  clear_derived_media_dirs(d / "x.MD");
  EXPECT_FALSE(fs::exists(d / "Plan.docx_pandoc_media"));
  EXPECT_FALSE(fs::exists(d / "Plan.docx_officetext_media"));
  EXPECT_FALSE(fs::exists(d / "x.MD_officetext_media"));
  EXPECT_TRUE(fs::exists(d / "Other_officetext_media/c"));
}

}  // namespace
}  // namespace kyv::derived_md
