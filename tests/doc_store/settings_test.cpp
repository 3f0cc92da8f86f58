#include "doc_store/settings.h"

#include "fixture.h"

namespace kyv::doc_store {
namespace {

using testing::StoreTest;

class SettingsTest : public StoreTest {
 protected:
  void SetUp() override { ASSERT_TRUE(init_app_data(app_)); }
};

TEST_F(SettingsTest, ValuesRoundTripUnchanged) {
  EXPECT_EQ(*get_ai_config(app_, "never.written"), std::nullopt);
  ASSERT_TRUE(config_set(app_, "k", ""));
  EXPECT_EQ(*get_ai_config(app_, "k"), "");
  ASSERT_TRUE(config_set(app_, "k", "  spaced'; DROP TABLE ai_config; --  "));
  EXPECT_EQ(*get_ai_config(app_, "k"), "  spaced'; DROP TABLE ai_config; --  ");
}

TEST_F(SettingsTest, NonTextValueIsAnErrorNamingTheType) {
  auto c = db_conn(app_);
  ASSERT_TRUE(c->execute("INSERT INTO ai_config (key, value) VALUES ('n', NULL)"));
  auto v = get_ai_config(app_, "n");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find("NULL"), std::string::npos) << v.error();
}

TEST_F(SettingsTest, PluginStatusReadsTheFlagLoosely) {
  struct Case {
    std::optional<std::string> stored;
    bool installed;
  };
  const Case cases[] = {{std::nullopt, false}, {" Yes ", true}, {"2", false}, {"ON", true}, {"", false}};
  for (const auto& c : cases) {
    auto conn = db_conn(app_);
    ASSERT_TRUE(conn->execute("DELETE FROM ai_config"));
    invalidate_settings_cache();
    if (c.stored) {
      ASSERT_TRUE(config_set(app_, "plugins.officePreview.installed", *c.stored));
    }
    auto status = plugin_status(app_, "officePreview");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->dump(), Json({{"name", "officePreview"}, {"installed", c.installed}}).dump())
        << c.stored.value_or("<absent>");
  }
  EXPECT_EQ(plugin_status(app_, "officepreview").error(), "不支持的插件类型");
  EXPECT_EQ(plugin_install(app_, "other").error(), "不支持的插件类型");
  ASSERT_TRUE(plugin_install(app_, "officePreview"));
  EXPECT_EQ(*get_ai_config(app_, "plugins.officePreview.installed"), "true");
}

TEST_F(SettingsTest, SourceSwitchesAreExactAndIndependent) {
  EXPECT_FALSE(*get_ai_learning_enabled(app_, "local-1"));
  ASSERT_TRUE(set_ai_learning_enabled(app_, "local-1", true));
  EXPECT_TRUE(*get_ai_learning_enabled(app_, "local-1"));
  EXPECT_FALSE(*get_entity_distill_on_save_enabled(app_, "local-1"));
  ASSERT_TRUE(config_set(app_, "ai_learning.local-1", "TRUE"));
  EXPECT_FALSE(*get_ai_learning_enabled(app_, "local-1"));
  ASSERT_TRUE(set_entity_distill_on_save_enabled(app_, "local-1", false));
  EXPECT_EQ(*get_ai_config(app_, "entity_distill_on_save.local-1"), "false");
}

// Reads are answered from memory (the model configuration is read on every
// request); every writer makes the next read see the table again.
TEST_F(SettingsTest, ReadsComeFromMemoryUntilAWriterInvalidates) {
  ASSERT_TRUE(config_set(app_, "k", "1"));
  EXPECT_EQ(*get_ai_config(app_, "k"), "1");
  ASSERT_TRUE(db_conn(app_)->execute("UPDATE ai_config SET value = '2' WHERE key = 'k'"));
  EXPECT_EQ(*get_ai_config(app_, "k"), "1");
  invalidate_settings_cache();
  EXPECT_EQ(*get_ai_config(app_, "k"), "2");
  ASSERT_TRUE(config_set(app_, "k", "3"));
  EXPECT_EQ(*get_ai_config(app_, "k"), "3");
  // The import hold forgets everything read before the file is replaced.
  DB_IMPORT_HOLD = true;
  ASSERT_TRUE(quiesce_sqlite_for_import(app_));
  DB_IMPORT_HOLD = false;
  ASSERT_TRUE(db_conn(app_)->execute("UPDATE ai_config SET value = '4' WHERE key = 'k'"));
  EXPECT_EQ(*get_ai_config(app_, "k"), "4");
}

TEST_F(SettingsTest, EveryReadAndWriteFailsDuringImport) {
  DB_IMPORT_HOLD = true;
  auto read = get_ai_config(app_, "k");
  auto write = set_ai_learning_enabled(app_, "s", true);
  auto status = plugin_status(app_, "officePreview");
  DB_IMPORT_HOLD = false;
  EXPECT_EQ(read.error(), "数据库正用于导入，请稍候");
  EXPECT_EQ(write.error(), "数据库正用于导入，请稍候");
  EXPECT_EQ(status.error(), "数据库正用于导入，请稍候");
}

}  // namespace
}  // namespace kyv::doc_store
