// A page task whose history entry cannot be written, through the program's command table against the
// fake rendering service: the saved file stands, and its completion event says that its entry is missing
// and why.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env/env.hpp"
#include "platform/fs/atomic_file.hpp"
#include "quivermantle/output/history_log.hpp"
#include "src/dispatch/dispatch.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using qm::json::Value;

class PageHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    qm::env::set("QUIVERMANTLE_API_BASE_URL", fake.base_url());
    qm::env::set_pair("CF_ACCOUNT_ID", "acc", "CF_API_TOKEN", "tok");
    fake.script_always("content", qm::test::FakeAnswer::json(200, Value{{"success", true}, {"result", "<p>x</p>"}}));
  }
  // Runs fetch_content to its completion event; its payload.
  Value fetch() {
    const std::size_t before = app->events().size();
    auto answer = qm::test::call_command(handler, "fetch_content", R"({"input":{"url":"https://a.test/"}})");
    EXPECT_TRUE(answer.ok) << answer.text;
    for (int i = 0; i < 2000 && app->events().size() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto events = app->events();
    if (events.size() <= before) return nullptr;
    EXPECT_EQ(events.back().first, "content-complete");
    return events.back().second;
  }
  static std::string log_text() { return qm::fs::read_file(qm::output::kContentLog.path).value(); }

  qm::test::TempWorkDir work;
  qm::test::FakeService fake;
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(work.path());
  qm::desktop::CommandHandler handler = qm::app::make_invoke_handler(
      std::make_shared<qm::app::AppState>(qm::app::AppState{std::make_shared<qm::http::Client>()}), app);
};

TEST_F(PageHistory, AnEntryThatCannotBeWrittenIsReportedBesideTheSavedFile) {
  // A log the disk has no room to grow (the result file itself is small enough).
  stdfs::create_directories("output/content");
  const std::string big = qm::json::dump(Value::array({std::string(20000, 'x')}), qm::json::Style::Pretty);
  qm::fs::write_file_atomic(qm::output::kContentLog.path, big).value();
  Value full;
  {
    qm::test::FileSizeLimit limit(16384);
    full = fetch();
  }
  ASSERT_TRUE(full.contains("filepath")) << full;
  EXPECT_TRUE(stdfs::is_regular_file(full["filepath"].get<std::string>()));
  EXPECT_FALSE(full.contains("error")) << full;
  EXPECT_EQ(full.value("history_error", ""), "The history entry could not be written: File too large") << full;
  EXPECT_EQ(log_text(), big);  // as it was, whole

  // With room again the entry is written, and nothing is said.
  const Value room = fetch();
  EXPECT_TRUE(room.contains("filepath")) << room;
  EXPECT_FALSE(room.contains("history_error")) << room;
  EXPECT_EQ(qm::json::parse(log_text()).value().size(), 2u);

  // A log the reader refuses is left as it is, and named.
  qm::fs::write_file_atomic(qm::output::kContentLog.path, "{}").value();
  const Value refused = fetch();
  EXPECT_TRUE(refused.contains("filepath")) << refused;
  EXPECT_EQ(refused.value("history_error", ""),
            "The history entry could not be written: output/content/content_log.json is not a JSON array: "
            "invalid type: map, expected a sequence")
      << refused;
  EXPECT_EQ(log_text(), "{}");
}

// The same in a batch: each item saved keeps its path, and says beside it why its entry is missing.
TEST_F(PageHistory, ABatchItemWhoseEntryCannotBeWrittenSaysWhy) {
  stdfs::create_directories("output/content");
  const std::string big = qm::json::dump(Value::array({std::string(20000, 'x')}), qm::json::Style::Pretty);
  struct Case {
    const char* name;
    std::string log;
    std::size_t file_size_limit;  // 0: none
    std::string history_error;    // "": the entries are written
  };
  const Case cases[] = {
      {"a full disk", big, 16384, "The history entry could not be written: File too large"},
      {"a log the reader refuses", "{}", 0,
       "The history entry could not be written: output/content/content_log.json is not a JSON array: "
       "invalid type: map, expected a sequence"},
      {"room again", big, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qm::fs::write_file_atomic(qm::output::kContentLog.path, c.log).value();
    qm::test::Answer answer;
    {
      std::optional<qm::test::FileSizeLimit> limit;
      if (c.file_size_limit > 0) limit.emplace(c.file_size_limit);
      answer = qm::test::call_command(handler, "batch_content",
                                      R"({"urls":["https://a.test/1","https://a.test/2"],"input":{"url":"x"}})");
    }
    ASSERT_TRUE(answer.ok) << answer.text;
    const Value results = qm::json::parse(answer.text).value()["results"];
    ASSERT_EQ(results.size(), 2u);
    for (const auto& item : results) {
      EXPECT_TRUE(stdfs::is_regular_file(item["filepath"].get<std::string>())) << item;
      EXPECT_TRUE(item["error"].is_null()) << item;
      EXPECT_EQ(item.value("history_error", ""), c.history_error) << item;
    }
    if (!c.history_error.empty()) {
      EXPECT_EQ(log_text(), c.log);  // as it was, whole
    }
  }
  EXPECT_EQ(qm::json::parse(log_text()).value().size(), 3u);
}

}  // namespace
