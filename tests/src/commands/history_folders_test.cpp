#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "src/commands/folders.hpp"
#include "src/program/dispatch.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/work_dir.hpp"

namespace fs = std::filesystem;
using qm::test::call_command;

namespace {

class CommandsTest : public ::testing::Test {
 protected:
  qm::test::TempWorkDir work;
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(work.path());
  qm::desktop::CommandHandler handler = qm::app::make_invoke_handler(std::make_shared<qm::app::AppState>(), app);
};

TEST_F(CommandsTest, EachHistoryListReadsItsLogUnderItsKind) {
  struct List {
    const char* command;
    const char* log;
    const char* kind;
  };
  const List lists[] = {
      {"list_content_history", "output/content/content_log.json", "content"},
      {"list_markdown_history", "output/markdown/markdown_log.json", "markdown"},
      {"list_json_history", "output/json/json_log.json", "json"},
      {"list_links_history", "output/links/links_log.json", "links"},
      {"list_scrape_history", "output/scrape/scrape_log.json", "scrape"},
      {"list_snapshot_history", "output/snapshots/snapshots_log.json", "snapshot"},
      {"list_pdf_history", "output/pdfs/pdf_log.json", "pdf"},
      {"list_screenshot_history", "output/screenshots/screenshot_log.json", "screenshot"},
      {"list_crawler_history", "output/crawlers/crawler_log.json", "crawler"},
  };
  for (const auto& list : lists) {
    auto empty = call_command(handler, list.command);
    ASSERT_TRUE(empty.ok) << list.command << ": " << empty.text;
    EXPECT_EQ(empty.text, "[]") << list.command;

    fs::create_directories(fs::path(list.log).parent_path());
    std::string log = std::string(R"([{"url":"https://a.b/)") + list.kind +
                      R"(","timestamp":"2025-05-01 14:15:00","filepath":"f","payload":{"x":1},"item_count":2}])";
    qm::fs::write_file_atomic(list.log, log).value();
    // A key the command does not read is ignored.
    auto listed = call_command(handler, list.command, R"({"unused": 1})");
    ASSERT_TRUE(listed.ok) << list.command;
    EXPECT_EQ(listed.text, std::string(R"([{"entry_type":")") + list.kind + R"(","url":"https://a.b/)" + list.kind +
                               R"(","filepath":"f","timestamp":"2025-05-01 14:15:00"}])")
        << list.command;
    EXPECT_EQ(listed.count, 1);
  }
}

TEST_F(CommandsTest, OutputFoldersAreCreatedAndOpened) {
  auto root = call_command(handler, "open_output_directory");
  ASSERT_TRUE(root.ok) << root.text;
  EXPECT_EQ(root.text, "null");
  EXPECT_TRUE(fs::is_directory(work.path() / "output"));

  auto pdfs = call_command(handler, "open_output_subdirectory", R"({"subdir": "pdfs"})");
  ASSERT_TRUE(pdfs.ok) << pdfs.text;
  EXPECT_TRUE(fs::is_directory(work.path() / "output/pdfs"));

  auto nested = call_command(handler, "open_output_subdirectory", R"({"subdir": "crawls/a b..c/"})");
  ASSERT_TRUE(nested.ok) << nested.text;
  EXPECT_TRUE(fs::is_directory(work.path() / "output/crawls/a b..c"));

  auto uris = app->opened_uris();
  ASSERT_EQ(uris.size(), 3u);
  EXPECT_EQ(uris[0], qm::app::file_uri(work.path() / "output"));
  EXPECT_EQ(uris[1], qm::app::file_uri(work.path() / "output/pdfs"));
  EXPECT_EQ(uris[2], qm::app::file_uri(work.path() / "output/crawls/a b..c"));
  EXPECT_EQ(qm::app::file_uri("/tmp/a b/\xC3\xA9%#?"), "file:///tmp/a%20b/%C3%A9%25%23%3F");
}

TEST_F(CommandsTest, SubdirOutsideTheOutputFolderIsRefused) {
  const char* refused[] = {R"("/etc")", R"("..")", R"("a/../..")", R"("pdfs/..")", R"("a\\b")", R"("a\u0000b")"};
  for (const char* subdir : refused) {
    auto answer = call_command(handler, "open_output_subdirectory", std::string(R"({"subdir": )") + subdir + "}");
    EXPECT_FALSE(answer.ok) << subdir;
    EXPECT_EQ(answer.text, "Invalid subdirectory: it must be a relative path inside the output folder") << subdir;
  }
  EXPECT_TRUE(app->opened_uris().empty());
  EXPECT_FALSE(fs::exists(work.path() / "output"));

  auto missing = call_command(handler, "open_output_subdirectory", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("subdir"), std::string::npos) << missing.text;
}

TEST_F(CommandsTest, FolderFailuresNameTheFolder) {
  app->fail_data_dir(std::string("no home folder"));
  auto unresolved = call_command(handler, "open_output_directory");
  EXPECT_FALSE(unresolved.ok);
  EXPECT_EQ(unresolved.text, "no home folder");
  EXPECT_EQ(call_command(handler, "get_output_directory").text, "no home folder");
  app->fail_data_dir(std::nullopt);

  const std::string output = (work.path() / "output").string();
  app->fail_open(std::string("no file manager"));
  auto unopened = call_command(handler, "open_output_directory");
  EXPECT_FALSE(unopened.ok);
  EXPECT_EQ(unopened.text, "Could not open the folder " + output + ": no file manager");
  app->fail_open(std::nullopt);
  fs::remove_all(work.path() / "output");

  qm::fs::write_file_atomic(work.path() / "output", "a file").value();
  auto blocked = call_command(handler, "open_output_subdirectory", R"({"subdir": "pdfs"})");
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.text, "Could not open the folder " + output + "/pdfs: Not a directory");
  EXPECT_TRUE(app->opened_uris().empty());
}

TEST_F(CommandsTest, OutputDirectoryIsTheAbsolutePathWithoutCreatingIt) {
  auto answer = call_command(handler, "get_output_directory", R"({"ignored": 1})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, qm::json::dump(qm::json::Value((work.path() / "output").string())));
  EXPECT_FALSE(fs::exists(work.path() / "output"));
}

}  // namespace
