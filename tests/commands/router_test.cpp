// The router: name lookup, placeholders, answers, and where calls run
// (synchronous ones in arrival order on the main executor, asynchronous ones
// concurrently on the task pool).
#include "commands/router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/args.h"
#include "commands/command_table.h"
#include "core/runtime.h"

namespace kyv::commands {
namespace {

using namespace std::chrono_literals;

Call call_of(std::string command, Payload payload = Json::object(), std::string window = "main") {
  Call call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  call.window = std::move(window);
  return call;
}

// Collects the answers of dispatched calls and waits for them with a deadline.
class Answers {
 public:
  std::function<void(Answer)> slot(size_t index) {
    return [this, index](Answer answer) {
      std::lock_guard lock(mu_);
      answers_.push_back({index, std::move(answer)});
      cv_.notify_all();
    };
  }
  // False when fewer than n answers arrived in time.
  bool wait_for(size_t n, std::chrono::seconds deadline = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, deadline, [&] { return answers_.size() >= n; });
  }
  std::vector<std::pair<size_t, Answer>> take() {
    std::lock_guard lock(mu_);
    return answers_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<size_t, Answer>> answers_;
};

Answer rejected(std::string text) { return Answer{false, Json(std::move(text))}; }

void expect_answer(const Answer& got, const Answer& want, const std::string& what) {
  EXPECT_EQ(got.ok, want.ok) << what << ": " << got.value.dump();
  EXPECT_EQ(got.value, want.value) << what;
}

TEST(Router, UnknownNamesAreNotFound) {
  Router router(nullptr, nullptr);
  for (const char* name : {"mobile_runtime_info", "Get_plan", "get_plan ", "get_pla", ""}) {
    expect_answer(router.invoke_here(call_of(name)), rejected(fmt::format("Command {} not found", name)), name);
    Answers answers;
    router.dispatch(call_of(name), answers.slot(0));
    ASSERT_TRUE(answers.wait_for(1));
    expect_answer(answers.take()[0].second, rejected(fmt::format("Command {} not found", name)), name);
    EXPECT_FALSE(router.has_command(name));
  }
}

TEST(Router, PlaceholderReadsArgumentsThenRejects) {
  Router router(nullptr, nullptr);
  struct Case {
    const char* command;
    Payload payload;
    const char* answer;
  };
  const Case cases[] = {
      {"get_plan", Json::object(),
       "invalid args `planId` for command `get_plan`: command get_plan missing required key planId"},
      {"get_plan", Json{{"planId", 7}},
       "invalid args `planId` for command `get_plan`: invalid type: integer `7`, expected a string"},
      {"get_plan", Json{{"planId", "p"}}, "command get_plan is not available in this build"},
      // Optional null reads as absent.
      {"document_list", Json{{"dir", nullptr}}, "command document_list is not available in this build"},
      {"document_list", Json{{"dir", 3}},
       "invalid args `dir` for command `document_list`: invalid type: integer `3`, expected a string"},
      // Unsigned width and floats.
      {"chat_session_list", Json{{"limit", 5.0}},
       "invalid args `limit` for command `chat_session_list`: invalid type: floating point `5.0`, expected i64"},
      {"host_resume_events", Json{{"afterEventId", -1}},
       "invalid args `afterEventId` for command `host_resume_events`: invalid value: integer `-1`, expected u64"},
      // A record is read for its shape only until its owner is built.
      {"memory_sleep_config_set", Json{{"config", "x"}},
       "invalid args `config` for command `memory_sleep_config_set`: invalid type: string \"x\", expected struct "
       "MemorySleepConfig"},
      // No JSON arguments: any payload, bytes included.
      {"get_library_path", Bytes{"raw"}, "command get_library_path is not available in this build"},
      {"get_plan", Bytes{"raw"},
       "invalid args `planId` for command `get_plan`: command get_plan expected a value for key planId but the IPC "
       "call used a bytes payload"},
  };
  for (const Case& c : cases) {
    expect_answer(router.invoke_here(call_of(c.command, c.payload)), rejected(c.answer), c.answer);
  }
}

TEST(Router, HandlerAnswersPassUnchanged) {
  Router router(nullptr, nullptr);
  router.set_handler("get_plan", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(std::string id, args.get<std::string>("planId"));
    if (id == "value") return Json{{"planId", id}};
    if (id == "nothing") return Json();
    if (id == "bad-utf8") return Json(std::string("\xff\xfe"));
    return fail(id);
  });
  expect_answer(router.invoke_here(call_of("get_plan", Json{{"planId", "value"}})),
                Answer{true, Json{{"planId", "value"}}}, "value");
  expect_answer(router.invoke_here(call_of("get_plan", Json{{"planId", "nothing"}})), Answer{true, Json()},
                "null result");
  for (std::string text : {"计划不存在", "with \"quotes\", \\ and\nbreaks", ""}) {
    expect_answer(router.invoke_here(call_of("get_plan", Json{{"planId", text}})), rejected(text), text);
  }
  Answer bad = router.invoke_here(call_of("get_plan", Json{{"planId", "bad-utf8"}}));
  EXPECT_FALSE(bad.ok);
  ASSERT_TRUE(bad.value.is_string());
  EXPECT_EQ(bad.value.get<std::string>().rfind("JSON error: ", 0), 0u) << bad.value;
  // The handler's own argument errors read as the placeholder's did.
  expect_answer(router.invoke_here(call_of("get_plan")),
                rejected("invalid args `planId` for command `get_plan`: command get_plan missing required key planId"),
                "missing");
}

TEST(Router, HandlerRegistry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // other tests may have started the run time's threads
  Router router(nullptr, nullptr);
  auto before = router.unavailable_commands();
  EXPECT_EQ(before.size(), command_table().size());
  EXPECT_FALSE(router.has_handler("get_plan"));
  router.set_handler("get_plan", [](Call&) -> Result<Json> { return Json(); });
  EXPECT_TRUE(router.has_handler("get_plan"));
  EXPECT_FALSE(router.has_handler("no_such_command"));
  auto after = router.unavailable_commands();
  EXPECT_EQ(after.size(), before.size() - 1);
  EXPECT_EQ(std::find(after.begin(), after.end(), "get_plan"), after.end());
  EXPECT_DEATH(router.set_handler("no_such_command", [](Call&) -> Result<Json> { return Json(); }),
               "no_such_command");
}

TEST(Router, CallCarriesWindowShellAndStates) {
  ManagedStates states;
  auto* fake_shell = reinterpret_cast<platform::Shell*>(0x1);  // only compared, never used
  Router router(fake_shell, &states);
  std::string seen_window;
  bool saw_context = false;
  router.set_handler("get_doc_window_initial_payload", [&](Call& call) -> Result<Json> {
    seen_window = call.window;
    saw_context = call.shell == fake_shell && call.states == &states;
    return Json();
  });
  Answers answers;
  router.dispatch(call_of("get_doc_window_initial_payload", Json::object(), "doc-1-2"), answers.slot(0));
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_TRUE(answers.take()[0].second.ok);
  EXPECT_EQ(seen_window, "doc-1-2");
  EXPECT_TRUE(saw_context);
}

TEST(Router, SyncCallsRunOneAtATimeInArrivalOrderOnTheMainExecutor) {
  Router router(nullptr, nullptr);
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false}, off_main{false};
  router.set_handler("config_get", [&](Call& call) -> Result<Json> {
    if (running.fetch_add(1) != 0) overlapped = true;
    if (!rt::main_executor().on_this_thread()) off_main = true;
    KYV_TRY(std::string key, Args(call).get<std::string>("key"));
    std::this_thread::yield();
    {
      std::lock_guard lock(mu);
      order.push_back(std::stoi(key));
    }
    running.fetch_sub(1);
    return Json(key);
  });
  constexpr int kCalls = 50;
  Answers answers;
  // Dispatch from several threads in turn; arrival order is the order of
  // the dispatch calls.
  for (int i = 0; i < kCalls; ++i) {
    std::thread([&, i] { router.dispatch(call_of("config_get", Json{{"key", std::to_string(i)}}), answers.slot(i)); })
        .join();
  }
  ASSERT_TRUE(answers.wait_for(kCalls));
  std::vector<int> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(off_main);
  auto got = answers.take();
  ASSERT_EQ(got.size(), size_t(kCalls));  // each call answered exactly once
  for (auto& [index, answer] : got) expect_answer(answer, Answer{true, Json(std::to_string(index))}, "sync");
}

TEST(Router, AsyncCallsRunConcurrentlyOffTheMainExecutor) {
  Router router(nullptr, nullptr);
  // Each call waits until all of them have started: only calls that run at
  // the same time can all finish.
  constexpr int kCalls = 4;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::atomic<bool> on_main{false};
  router.set_handler("ai_list_models", [&](Call& call) -> Result<Json> {
    if (rt::main_executor().on_this_thread()) on_main = true;
    KYV_TRY(std::string url, Args(call).get<std::string>("baseUrl"));
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    if (!cv.wait_for(lock, 20s, [&] { return started >= kCalls; })) return fail("calls did not overlap");
    return Json(url);
  });
  Answers answers;
  for (int i = 0; i < kCalls; ++i) {
    router.dispatch(call_of("ai_list_models", Json{{"baseUrl", std::to_string(i)}, {"apiKey", "k"}}),
                    answers.slot(i));
  }
  ASSERT_TRUE(answers.wait_for(kCalls, 30s));
  for (auto& [index, answer] : answers.take()) {
    expect_answer(answer, Answer{true, Json(std::to_string(index))}, "async");
  }
  EXPECT_FALSE(on_main);
  // An argument error of an asynchronous command arrives from its task too.
  Answers errors;
  router.dispatch(call_of("ai_list_models", Json{{"apiKey", "k"}}), errors.slot(0));
  ASSERT_TRUE(errors.wait_for(1));
  expect_answer(errors.take()[0].second,
                rejected("invalid args `baseUrl` for command `ai_list_models`: command ai_list_models missing "
                         "required key baseUrl"),
                "async argument error");
}

TEST(Router, SyncCommandMarkedForTheTaskPoolDoesNotHoldUpOthers) {
  Router router(nullptr, nullptr);
  // The marked command blocks until released; a command posted behind it on
  // the main executor must still answer meanwhile.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> slow_on_main{false};
  router.set_handler(
      "config_get",
      [&](Call&) -> Result<Json> {
        if (rt::main_executor().on_this_thread()) slow_on_main = true;
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, 20s, [&] { return release; })) return fail("never released");
        return Json("slow");
      },
      RunsOn::TaskPool);
  router.set_handler("get_library_path", [](Call&) -> Result<Json> { return Json("/lib"); });

  Answers slow, fast;
  router.dispatch(call_of("config_get", Json{{"key", "k"}}), slow.slot(0));
  router.dispatch(call_of("get_library_path"), fast.slot(0));
  ASSERT_TRUE(fast.wait_for(1));
  expect_answer(fast.take()[0].second, Answer{true, Json("/lib")}, "fast");
  EXPECT_TRUE(slow.take().empty());
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(slow.wait_for(1));
  expect_answer(slow.take()[0].second, Answer{true, Json("slow")}, "slow");
  EXPECT_FALSE(slow_on_main);
}

}  // namespace
}  // namespace kyv::commands
