// The four profile commands as the front end reaches them (loopback IPC,
// router and slots as at start-up, a recorder in the device-sync slot), and
// the store operations the other subsystems call.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/router.h"
#include "core/files.h"
#include "platform/headless_shell.h"
#include "profile_memory/hooks.h"
#include "profile_memory/install.h"
#include "profile_memory/profile_files.h"
#include "profile_store/hooks.h"
#include "support/loopback_ipc.h"
#include "support/temp_env.h"

namespace kyv::profile_store {
namespace {

namespace fs = std::filesystem;
using kyv::testing::read_file;
using kyv::testing::write_file;

constexpr const char* kOwner = R"({"kind":"owner"})";

std::string peer_profile_text(std::string_view transport, std::string_view id, std::optional<std::string> name,
                              int64_t stamp) {
  Profile p;
  p.subject = ProfileSubject::peer(std::string(transport), std::string(id), std::move(name));
  p.persona.text = "对方";
  p.updated_at = stamp;
  return decode::to_json(p).dump(2);
}

class ProfileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_memory::install_hooks();
    profile_memory::update_hooks([this](profile_memory::Hooks& h) {
      h.on_profile_owner_upsert = [this](const doc_store::AppHandle&, const Profile& p) {
        std::lock_guard lock(synced_mu);
        synced.push_back(p);
      };
    });
    profile_memory::register_commands(router);
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override {
    loopback.stop();
    profile_memory::update_hooks([](profile_memory::Hooks& h) { h = {}; });
  }

  Json value(std::string_view command, const std::string& body) { return loopback.value(command, body); }
  // The error text of a command that should fail.
  std::string error(std::string_view command, const std::string& body) {
    const Json answer = loopback.answer(command, body);
    EXPECT_EQ(answer.value("ok", Json()), false) << answer.dump();
    return answer.value("error", Json("")).is_string() ? answer["error"].get<std::string>() : answer.dump();
  }
  std::string set_body(const std::string& patch, const std::string& subject = kOwner) {
    return R"({"subject":)" + subject + R"(,"patch":)" + patch + "}";
  }

  fs::path profiles() const { return env.app_data() / "memory" / "profiles"; }
  doc_store::AppHandle app() { return {&shell, &states}; }
  size_t synced_count() {
    std::lock_guard lock(synced_mu);
    return synced.size();
  }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  ManagedStates states;
  commands::Router router{&shell, &states};
  kyv::testing::LoopbackIpc loopback{router, shell};
  std::mutex synced_mu;
  std::vector<Profile> synced;
};

TEST_F(ProfileCommands, GetWithoutFileAnswersTheDefaultAndWritesNothing) {
  const Json section = {{"text", ""}, {"updatedAt", 0}, {"source", "unknown"}};
  const Json expected = {{"subject", {{"kind", "owner"}}}, {"persona", section}, {"focus", section},
                         {"style", section},               {"updatedAt", 0},     {"version", 1}};
  const Json got = value("profile_get", R"({"subject":{"kind":"owner"}})");
  EXPECT_EQ(got.dump(), expected.dump());  // key order included
  EXPECT_TRUE(fs::is_directory(profiles()));
  EXPECT_FALSE(fs::exists(profiles() / "owner.json"));
}

TEST_F(ProfileCommands, SetNormalisesWritesOnceAndReportsToSync) {
  const Json first =
      value("profile_set", set_body(R"({"persona":"我们明天开会；今天完成了初稿","source":"llm_strong"})"));
  EXPECT_EQ(first["persona"]["text"], "我们开会；完成了初稿");
  EXPECT_EQ(first["persona"]["source"], "llm_strong");
  EXPECT_GT(first["persona"]["updatedAt"].get<int64_t>(), 0);
  EXPECT_EQ(first["updatedAt"], first["persona"]["updatedAt"]);
  EXPECT_EQ(first["focus"]["source"], "unknown");
  const fs::path file = profiles() / "owner.json";
  const std::string bytes = read_file(file);
  EXPECT_EQ(bytes, first.dump(2));  // pretty, no final line feed
  ASSERT_EQ(synced_count(), 1u);
  EXPECT_EQ(decode::to_json(synced[0]), first);

  // The same patch again changes nothing: no write, no slot.
  const auto mtime = fs::last_write_time(file);
  const Json again =
      value("profile_set", set_body(R"({"persona":"我们明天开会；今天完成了初稿","source":"llm_strong"})"));
  EXPECT_EQ(again, first);
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_EQ(fs::last_write_time(file), mtime);
  EXPECT_EQ(synced_count(), 1u);

  // An empty text clears; a null source means manual settings.
  value("profile_set", set_body(R"({"style":"简洁"})"));
  const Json cleared = value("profile_set", set_body(R"({"style":"","source":null})"));
  EXPECT_EQ(cleared["style"]["text"], "");
  EXPECT_EQ(cleared["style"]["source"], "manual_settings");
  const Json focus = value("profile_set", set_body(R"({"focus":"周报系统","source":null})"));
  EXPECT_EQ(focus["focus"]["source"], "manual_settings");
  EXPECT_EQ(focus["persona"], first["persona"]);  // untouched section keeps time and source
  EXPECT_EQ(synced_count(), 4u);
}

TEST_F(ProfileCommands, FrameRefusesBadArguments) {
  for (const std::string& body : {set_body(R"({"persona":"x","source":"bogus"})"),
                                  set_body(R"({"persona":"x"})", R"("owner")"),
                                  set_body(R"({"persona":5})"),
                                  set_body(R"({"persona":"a","persona":"b"})"),
                                  set_body(R"({})", R"({"kind":"peer","transport":"feishu"})"),
                                  set_body(R"({})", R"({"kind":"robot"})")}) {
    EXPECT_NE(error("profile_set", body).find("invalid args"), std::string::npos) << body;
  }
  EXPECT_FALSE(fs::exists(profiles() / "owner.json"));
  EXPECT_EQ(synced_count(), 0u);
}

TEST_F(ProfileCommands, PeerProfilesAreReadOnlyButReadAndReset) {
  const std::string wangwu = R"({"kind":"peer","transport":"feishu","primaryId":"王五"})";
  EXPECT_EQ(error("profile_set", set_body(R"({"persona":"x"})", wangwu)), kPeerProfileReadOnlyText);
  EXPECT_FALSE(fs::exists(profiles()));

  const fs::path file = profiles() / "peer" / "feishu" / "_E7_8E_8B_E4_BA_94.json";
  write_file(file, peer_profile_text("x", "y", "赵六", 5));
  const Json got = value("profile_get", R"({"subject":{"kind":"peer","transport":"feishu","primaryId":"王五",)"
                                        R"("displayName":"assistant"}})");
  EXPECT_EQ(got["subject"].dump(),
            R"({"kind":"peer","transport":"feishu","primaryId":"王五","displayName":"赵六"})");
  EXPECT_EQ(got["persona"]["text"], "对方");
  EXPECT_EQ(peer_stored_display_name(app(), " feishu ", "王五"), "赵六");

  // Neither name human: no displayName key.
  write_file(file, peer_profile_text("feishu", "王五", "ou_abcdefg", 5));
  EXPECT_FALSE(value("profile_get", R"({"subject":)" + wangwu + "}")["subject"].contains("displayName"));
  EXPECT_EQ(peer_stored_display_name(app(), "feishu", "王五"), std::nullopt);

  EXPECT_EQ(value("profile_reset", R"({"subject":)" + wangwu + "}"), Json(nullptr));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(value("profile_reset", R"({"subject":)" + wangwu + "}"), Json(nullptr));  // none stored: success
  EXPECT_EQ(synced_count(), 0u);
}

TEST_F(ProfileCommands, ListPeersNewestFirstSkippingBrokenAndOwnerFiles) {
  EXPECT_EQ(value("profile_list_peers", "{}"), Json::array());
  EXPECT_TRUE(fs::is_directory(profiles()));

  write_file(profiles() / "peer" / "feishu" / "a.json", peer_profile_text("feishu", "a", std::nullopt, 5));
  write_file(profiles() / "peer" / "feishu" / "b.txt", peer_profile_text("feishu", "b", "李四", 9));
  write_file(profiles() / "peer" / "wechat" / "broken.json", "{not json");
  write_file(profiles() / "peer" / "wechat" / "owner.json", R"({"subject":{"kind":"owner"},)"
      R"("persona":{"text":"","updatedAt":0,"source":"unknown"},"focus":{"text":"","updatedAt":0,"source":"unknown"},)"
      R"("style":{"text":"","updatedAt":0,"source":"unknown"},"updatedAt":99,"version":1})");
  write_file(profiles() / "peer" / "loose.json", peer_profile_text("feishu", "loose", std::nullopt, 50));
  const Json list = value("profile_list_peers", "{}");
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0].dump(), R"({"subject":{"kind":"peer","transport":"feishu","primaryId":"b","displayName":"李四"},)"
                            R"("transport":"feishu","primaryId":"b","displayName":"李四","updatedAt":9})");
  EXPECT_EQ(list[1]["primaryId"], "a");
  EXPECT_FALSE(list[1].contains("displayName"));
}

TEST_F(ProfileCommands, StoredVersionIsIgnoredButRequired) {
  const fs::path file = profiles() / "owner.json";
  Profile stored;
  stored.persona.text = "甲";
  stored.version = 7;
  write_file(file, decode::to_json(stored).dump());
  EXPECT_EQ(value("profile_get", R"({"subject":{"kind":"owner"}})")["version"], 1);
  value("profile_set", set_body(R"({"focus":"乙"})"));
  EXPECT_EQ(Json::parse(read_file(file))["version"], 1);

  Json without = decode::to_json(stored);
  without.erase("version");
  write_file(file, without.dump());
  EXPECT_NE(error("profile_get", R"({"subject":{"kind":"owner"}})").find("missing field `version`"),
            std::string::npos);
  EXPECT_FALSE(profile_store::read_profile(app(), std::optional<ProfileSubject>{}))
      << "the prompt slot gives none for an unreadable file";
  value("profile_reset", R"({"subject":{"kind":"owner"}})");
  EXPECT_EQ(value("profile_get", R"({"subject":{"kind":"owner"}})")["persona"]["text"], "");
}

TEST_F(ProfileCommands, InstalledSlotReadsTheOwnerForAnAbsentSubject) {
  value("profile_set", set_body(R"({"persona":"机主画像"})"));
  const auto profile = profile_store::read_profile(app(), std::nullopt);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->persona.text, "机主画像");
  EXPECT_TRUE(profile->subject.is_owner());
}

TEST_F(ProfileCommands, ConcurrentPatchesKeepBothSectionsAndReadersAlwaysParse) {
  value("profile_set", set_body(R"({"persona":"p-start"})"));
  std::atomic<bool> done{false};
  std::atomic<int> read_failures{0};
  std::thread reader([&] {
    while (!done) {
      if (!profile_get(app(), ProfileSubject::owner())) ++read_failures;
    }
  });
  auto patcher = [&](bool persona) {
    for (int i = 0; i < 200; ++i) {
      ProfilePatch patch;
      (persona ? patch.persona : patch.focus) = (persona ? "p" : "f") + std::to_string(i);
      ASSERT_TRUE(profile_set(app(), ProfileSubject::owner(), patch));
    }
  };
  std::thread a(patcher, true), b(patcher, false);
  a.join();
  b.join();
  done = true;
  reader.join();
  const auto last = profile_get(app(), ProfileSubject::owner());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->persona.text, "p199");
  EXPECT_EQ(last->focus.text, "f199");
  EXPECT_EQ(read_failures.load(), 0);
}

TEST(ProfilePaths, SafeComponentTable) {
  const struct {
    std::string text;
    std::string safe;
  } cases[] = {
      {"a b", "a_20b"}, {"a/b", "a_2Fb"}, {"a\tb", "a_09b"}, {"王五", "_E7_8E_8B_E4_BA_94"},
      {"..", "_2E_2E"}, {"  ", "unknown"}, {"", "unknown"}, {" A-z_0.9 ", "A-z_0.9"}, {"a..", "a.."},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_component(c.text), c.safe) << c.text;
}

TEST(ProfilePaths, WriteDestination) {
  using Kind = ProfileWriteDestination::Kind;
  EXPECT_EQ(profile_write_destination(ProfileSubject::owner()), (ProfileWriteDestination{Kind::Owner, ""}));
  EXPECT_EQ(profile_write_destination(ProfileSubject::peer("feishu", "u", " 王五 ")),
            (ProfileWriteDestination{Kind::NamedPeer, "王五"}));
  EXPECT_EQ(profile_write_destination(ProfileSubject::peer("feishu", "u", "  ")),
            (ProfileWriteDestination{Kind::UnresolvedPeer, ""}));
  EXPECT_EQ(profile_write_destination(ProfileSubject::peer("feishu", "u")),
            (ProfileWriteDestination{Kind::UnresolvedPeer, ""}));
}

TEST_F(ProfileCommands, ReplaceOwnerKeepsAPositiveStampAndStampsZeroNow) {
  Profile remote;
  remote.subject = ProfileSubject::peer("x", "y");  // the subject is always the owner
  remote.persona = {"远端", 3, ProfileSource::UserExplicit};
  remote.updated_at = 42;
  auto written = replace_owner_profile(app(), remote);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->updated_at, 42);
  EXPECT_TRUE(written->subject.is_owner());
  EXPECT_EQ(Json::parse(read_file(profiles() / "owner.json"))["updatedAt"], 42);
  remote.updated_at = 0;
  written = replace_owner_profile(app(), remote);
  ASSERT_TRUE(written);
  EXPECT_GT(written->updated_at, 1'000'000'000'000);
  EXPECT_EQ(synced_count(), 2u);
}

}  // namespace
}  // namespace kyv::profile_store
