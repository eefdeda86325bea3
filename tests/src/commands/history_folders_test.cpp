/*
 * Drives the history-list and output-folder commands through the command handler, the way the
 * front end calls them, with each test running in a fresh temporary working directory. The fixture
 * builds a TestApp rooted in that directory and an invoke handler over a new AppState.
 * call_command sends a command name with optional JSON arguments and returns ok, text and count.
 * History tests write log files with write_file_atomic and compare the listed JSON text exactly.
 * Folder tests check which directories exist afterwards and which file URIs the TestApp recorded
 * as opened.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/utf8.hpp"
#include "src/commands/folders.hpp"
#include "src/commands/page_kinds.hpp"
#include "src/dispatch/dispatch.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/work_dir.hpp"

namespace fs = std::filesystem;
using qm::test::call_command;

namespace {

// Each test gets its own fixture, so the work directory, the app's recorded URIs and the handler's
// state all start empty. Members are initialised in declaration order, so work exists before app
// takes its path.
class CommandsTest : public ::testing::Test {
 protected:
  qm::test::TempWorkDir work;
  // Held as a shared pointer so the test can read the opened URIs from, and inject failures into,
  // the same app the handler calls.
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(work.path());
  qm::desktop::CommandHandler handler = qm::app::make_invoke_handler(std::make_shared<qm::app::AppState>(), app);
};

// Ties the command table to the page kinds. Every log in kHistoryLogs must have a row here. Each
// row's command answers [] before its log exists and one reduced entry after it is written.
TEST_F(CommandsTest, EachHistoryListReadsItsLogUnderItsKind) {
  struct List {
    const char* command;
    const char* log;
    const char* kind;
  };
  // A row's kind is both the entry_type the command must report and the text spliced into the
  // written URL, so a command reading another kind's log shows up as a mismatch.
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
  std::vector<std::string> missing;
  // Coverage is checked one way only: each known log needs a row, but a row whose log is not in
  // kHistoryLogs is not flagged here.
  for (const auto& log : qm::app::pages::kHistoryLogs) {
    if (std::ranges::none_of(lists, [&](const List& list) { return list.log == log.path; }))
      missing.emplace_back(log.path);
  }
  // Comparing with an empty vector, rather than testing empty(), makes a failure print the paths
  // that lack a row.
  EXPECT_EQ(missing, std::vector<std::string>{}) << "logs without a row";
  for (const auto& list : lists) {
    // Runs before the log is written, so every kind is also checked for the missing-file case.
    auto empty = call_command(handler, list.command);
    ASSERT_TRUE(empty.ok) << list.command << ": " << empty.text;
    EXPECT_EQ(empty.text, "[]") << list.command;

    // Creates the log's folder, for example output/content for the first row, before the file is
    // written into it.
    fs::create_directories(fs::path(list.log).parent_path());
    // The entry also carries payload and item_count, so the expected answer shows those keys
    // dropped and the rest reordered as entry_type, url, filepath, timestamp.
    std::string log = std::string(R"([{"url":"https://a.b/)") + list.kind +
                      R"(","timestamp":"2025-05-01 14:15:00","filepath":"f","payload":{"x":1},"item_count":2}])";
    // .value() stops the test if the write failed, instead of going on to list a stale or absent
    // log.
    qm::fs::write_file_atomic(list.log, log).value();
    // A key the command does not read is ignored.
    auto listed = call_command(handler, list.command, R"({"unused": 1})");
    ASSERT_TRUE(listed.ok) << list.command;
    EXPECT_EQ(listed.text, std::string(R"([{"entry_type":")") + list.kind + R"(","url":"https://a.b/)" + list.kind +
                               R"(","filepath":"f","timestamp":"2025-05-01 14:15:00"}])")
        << list.command;
    // count is the number of entries listed: one here.
    EXPECT_EQ(listed.count, 1);
  }
}

// Awkward logs list their string keys whatever form the file is in; a log that is not UTF-8 or not a JSON
// array is the command's error (the latter with the warning line), never an empty list.
TEST_F(CommandsTest, AwkwardLogsListTheirStringKeysOrFail) {
  // An empty answer marks a failing case. In a failing case, an empty warning marks a UTF-8 read
  // failure rather than a parse failure.
  struct Case {
    const char* name;
    std::string log;
    std::string answer;   // "" where the command fails
    std::string warning;  // the reader's text after the warning's fixed part; "" for none
  };
  // 600 opening brackets nest past the reader's limit; the expected error is reported at column
  // 513 rather than at the end of the input.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // Elements that are not objects, and keys that are missing or not strings, still give an entry
  // with empty url and timestamp and a null filepath. A repeated key keeps its last value, so
  // {"url":"a","url":5} lists an empty url. Keys match exactly: an escaped spelling of url counts,
  // but URL does not.
  const Case cases[] = {
      {"pretty, as the appender writes it",
       "[\n  {\n    \"filepath\": \"output/content/a.html\",\n    \"timestamp\": \"2025-05-01 14:15:00\",\n"
       "    \"url\": \"https://a.b/\"\n  },\n  {\n    \"filepath\": null,\n    \"url\": \"https://c.d/\"\n  }\n]",
       R"([{"entry_type":"content","url":"https://a.b/","filepath":"output/content/a.html","timestamp":"2025-05-01 14:15:00"},)"
       R"({"entry_type":"content","url":"https://c.d/","filepath":null,"timestamp":""}])",
       ""},
      {"compact, keys in any order, white space around",
       " \r\n\t[{\"url\":\"u\",\"timestamp\":\"t\",\"filepath\":\"f\",\"zeta\":[1,{\"b\":2,\"a\":1}]}] \n",
       R"([{"entry_type":"content","url":"u","filepath":"f","timestamp":"t"}])", ""},
      {"missing keys and wrong types",
       R"([{}, {"url": 5, "filepath": ["x"], "timestamp": null}, {"url": true, "filepath": {"a": 1}, "timestamp": 1.5},
           {"filepath": false, "url": null, "timestamp": [1]}])",
       R"([{"entry_type":"content","url":"","filepath":null,"timestamp":""},)"
       R"({"entry_type":"content","url":"","filepath":null,"timestamp":""},)"
       R"({"entry_type":"content","url":"","filepath":null,"timestamp":""},)"
       R"({"entry_type":"content","url":"","filepath":null,"timestamp":""}])",
       ""},
      {"elements that are not objects",
       R"([1, "s", null, true, [{"url": "inner"}], -0, 1E2, 123456789012345678901234567890])",
       "[{\"entry_type\":\"content\",\"url\":\"\",\"filepath\":null,\"timestamp\":\"\"},{\"entry_type\":\"content\","
       "\"url\":\"\",\"filepath\":null,\"timestamp\":\"\"},{\"entry_type\":\"content\",\"url\":\"\",\"filepath\":null,"
       "\"timestamp\":\"\"},{\"entry_type\":\"content\",\"url\":\"\",\"filepath\":null,\"timestamp\":\"\"},{\"entry_"
       "type\":\"content\",\"url\":\"\",\"filepath\":null,\"timestamp\":\"\"},{\"entry_type\":\"content\",\"url\":\"\","
       "\"filepath\":null,\"timestamp\":\"\"},{\"entry_type\":\"content\",\"url\":\"\",\"filepath\":null,\"timestamp\":"
       "\"\"},{\"entry_type\":\"content\",\"url\":\"\",\"filepath\":null,\"timestamp\":\"\"}]",
       ""},
      {"escapes in every form",
       R"([{"url": "q\"b\\s\/n\nt\tc\u0001C\u001Fe\u00e9E\u00C9s\ud83d\ude00z\u0000", "filepath": "a\bb\fc\rd",)"
       R"( "timestamp": "\u0032\u0030\u0032\u0035"}])",
       "[{\"entry_type\":\"content\",\"url\":\"q\\\"b\\\\s/n\\nt\\tc\\u0001C\\u001fe\xC3\xA9"
       "E\xC3\x89s\xF0\x9F\x98\x80z\\u0000\",\"filepath\":\"a\\bb\\fc\\rd\",\"timestamp\":\"2025\"}]",
       ""},
      {"non-ASCII as it stands",
       "[{\"url\": \"https://caf\xC3\xA9.fr/\xE6\x97\xA5\xE6\x9C\xAC\", \"filepath\": \"\xF0\x9F\x98\x80\", "
       "\"timestamp\": \"\x7F\"}]",
       "[{\"entry_type\":\"content\",\"url\":\"https://caf\xC3\xA9.fr/"
       "\xE6\x97\xA5\xE6\x9C\xAC\",\"filepath\":\"\xF0\x9F\x98\x80\",\"timestamp\":\"\x7F\"}]",
       ""},
      {"repeated and escaped keys",
       R"([{"url": "a", "url": "b"}, {"url": "a", "url": 5}, {"u\u0072l": "escaped key", "URL": "case counts"},)"
       R"( {"filepath": "f", "filepath": null, "timestamp": 1, "timestamp": "t"}])",
       "[{\"entry_type\":\"content\",\"url\":\"b\",\"filepath\":null,\"timestamp\":\"\"},{\"entry_type\":\"content\","
       "\"url\":\"\",\"filepath\":null,\"timestamp\":\"\"},{\"entry_type\":\"content\",\"url\":\"escaped "
       "key\",\"filepath\":null,\"timestamp\":\"\"},{\"entry_type\":\"content\",\"url\":\"\",\"filepath\":null,"
       "\"timestamp\":\"t\"}]",
       ""},
      {"the crawler's and the PDF log's keys",
       R"([{"crawler_id": "amazon_search", "filepath": "output/crawlers/amazon_search/a.json", "item_count": 3,)"
       R"( "timestamp": "2025-05-01 14:15:00", "url": "usb hub"}, {"filepath": "p.pdf", "payload": {"html": "<h1>x</h1>",)"
       R"( "scale": 1.0}, "timestamp": "t", "url": "html-input"}])",
       "[{\"entry_type\":\"content\",\"url\":\"usb "
       "hub\",\"filepath\":\"output/crawlers/amazon_search/a.json\",\"timestamp\":\"2025-05-01 "
       "14:15:00\"},{\"entry_type\":\"content\",\"url\":\"html-input\",\"filepath\":\"p.pdf\",\"timestamp\":\"t\"}]",
       ""},
      {"an empty array", " [ ] ", "[]", ""},
      {"an empty file", "", "", "EOF while parsing a value at line 1 column 0"},
      {"an object", "{}", "", "invalid type: map, expected a sequence"},
      {"a string", R"("text")", "", "invalid type: string, expected a sequence"},
      {"null", "null", "", "invalid type: null, expected a sequence"},
      {"stray text after the array", "[1] x", "", "trailing characters at line 1 column 5"},
      {"a second value", "[1] [2]", "", "trailing characters at line 1 column 5"},
      {"a truncated array", "[{\"url\": \"a\"}", "", "EOF while parsing a list at line 1 column 13"},
      {"a trailing comma", "[1,]", "", "trailing comma at line 1 column 4"},
      {"a missing comma", R"([{"url": "a"} {"url": "b"}])", "", "expected `,` or `]` at line 1 column 15"},
      {"a byte-order mark", "\xEF\xBB\xBF[]", "", "expected value at line 1 column 1"},
      {"a raw control character", "[{\"url\": \"a\tb\"}]", "",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"a lone surrogate", R"([{"url": "\ud800"}])", "", "unexpected end of hex escape at line 1 column 17"},
      {"a lone trailing surrogate", R"([{"url": "\udc00x"}])", "",
       "lone leading surrogate in hex escape at line 1 column 16"},
      {"an unknown escape", R"([{"url": "\x"}])", "", "invalid escape at line 1 column 12"},
      {"a number out of range", R"([{"url": "a", "n": 1e400}])", "", "number out of range at line 1 column 24"},
      {"a leading zero", "[01]", "", "invalid number at line 1 column 3"},
      {"a bare word", "[nul]", "", "expected ident at line 1 column 5"},
      {"a single quote", "['a']", "", "expected value at line 1 column 2"},
      {"a key that is not a string", "[{url: \"a\"}]", "", "key must be a string at line 1 column 3"},
      {"nesting too deep", deep, "", "recursion limit exceeded at line 1 column 513"},
      {"not UTF-8", "[{\"url\": \"\xFF\"}]", "", ""},
      {"a truncated UTF-8 sequence", "[{\"url\": \"\xC3\"}]", "", ""},
  };
  // Every case writes the same content log, so each write replaces the previous case's file.
  fs::create_directories("output/content");
  // Shared prefix of both the error text and the stderr warning for parse failures; the case
  // supplies the reader's text after it.
  const std::string parse_failure = "Failed to parse content history at output/content/content_log.json: ";
  // Writes one log and runs the command with stderr captured, so a parse failure's warning line
  // can be compared. The capture wraps only this call, which keeps one case's output out of the
  // next.
  auto list = [&](const std::string& log, std::string& warning) {
    qm::fs::write_file_atomic("output/content/content_log.json", log).value();
    testing::internal::CaptureStderr();
    auto listed = call_command(handler, "list_content_history");
    warning = testing::internal::GetCapturedStderr();
    return listed;
  };
  for (const auto& c : cases) {
    std::string warning;
    auto listed = list(c.log, warning);
    // A failing case without warning text is a UTF-8 failure, reported as a read failure ending in
    // kNotUtf8Text. Any other failure is the parse prefix plus the case's reader text.
    const std::string failure =
        c.warning.empty()
            ? "Failed to read content history at output/content/content_log.json: " + std::string(qm::fs::kNotUtf8Text)
            : parse_failure + c.warning;
    // ok holds exactly when an answer is expected, so the empty-array case, answering [], counts
    // as success.
    EXPECT_EQ(listed.ok, !c.answer.empty()) << c.name;
    EXPECT_EQ(listed.text, c.answer.empty() ? failure : c.answer) << c.name;
    // Only parse failures print a warning line. Successes and UTF-8 failures must leave stderr
    // empty.
    EXPECT_EQ(warning, c.warning.empty() ? "" : "Warning: " + parse_failure + c.warning + "\n") << c.name;
    // The same log as the appenders write it lists the same entries.
    auto value = qm::json::parse(c.log);
    // Skips every case that does not parse as an array, and any input that fails the UTF-8 check,
    // since those have no rewritten form to compare.
    if (!value || !value->is_array() || !qm::json::is_valid_utf8(c.log)) continue;
    EXPECT_EQ(list(qm::json::dump(*value, qm::json::Style::Pretty), warning).text, c.answer) << c.name << ", rewritten";
    EXPECT_EQ(warning, "") << c.name << ", rewritten";
  }

  // A log that cannot be read is an error too; a missing one lists no entry.
  fs::remove("output/content/content_log.json");
  // With the log removed, the missing-file case must answer [] rather than an error.
  EXPECT_EQ(call_command(handler, "list_content_history").text, "[]");
  // A directory at the log's path makes the read fail. Only the message's prefix is checked,
  // because the system's reason after it is not fixed by the test.
  fs::create_directories("output/content/content_log.json");
  auto unreadable = call_command(handler, "list_content_history");
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(unreadable.text.rfind("Failed to read content history at output/content/content_log.json: ", 0), 0u)
      << unreadable.text;
}

// open_output_directory answers null and creates output before opening it;
// open_output_subdirectory creates the named folder, nested ones included.
TEST_F(CommandsTest, OutputFoldersAreCreatedAndOpened) {
  auto root = call_command(handler, "open_output_directory");
  ASSERT_TRUE(root.ok) << root.text;
  EXPECT_EQ(root.text, "null");
  EXPECT_TRUE(fs::is_directory(work.path() / "output"));

  auto pdfs = call_command(handler, "open_output_subdirectory", R"({"subdir": "pdfs"})");
  ASSERT_TRUE(pdfs.ok) << pdfs.text;
  EXPECT_TRUE(fs::is_directory(work.path() / "output/pdfs"));

  // "a b..c" holds .. only inside a name, so it is accepted. The trailing slash appears neither in
  // the created path nor in the opened URI.
  auto nested = call_command(handler, "open_output_subdirectory", R"({"subdir": "crawls/a b..c/"})");
  ASSERT_TRUE(nested.ok) << nested.text;
  EXPECT_TRUE(fs::is_directory(work.path() / "output/crawls/a b..c"));

  // Each successful open records one URI in call order, so three calls give three entries.
  auto uris = app->opened_uris();
  ASSERT_EQ(uris.size(), 3u);
  EXPECT_EQ(uris[0], qm::app::file_uri(work.path() / "output"));
  EXPECT_EQ(uris[1], qm::app::file_uri(work.path() / "output/pdfs"));
  EXPECT_EQ(uris[2], qm::app::file_uri(work.path() / "output/crawls/a b..c"));
  // Checks file_uri's encoding directly: slashes stay, while space, %, # and ? are
  // percent-encoded, and non-ASCII bytes are encoded byte by byte.
  EXPECT_EQ(qm::app::file_uri("/tmp/a b/\xC3\xA9%#?"), "file:///tmp/a%20b/%C3%A9%25%23%3F");
}

// Absolute paths, paths that step up with .., backslashes and NUL are all refused with the same
// text. Even "pdfs/..", which leads back to output itself, is refused.
TEST_F(CommandsTest, SubdirOutsideTheOutputFolderIsRefused) {
  const char* refused[] = {R"("/etc")", R"("..")", R"("a/../..")", R"("pdfs/..")", R"("a\\b")", R"("a\u0000b")"};
  for (const char* subdir : refused) {
    auto answer = call_command(handler, "open_output_subdirectory", std::string(R"({"subdir": )") + subdir + "}");
    EXPECT_FALSE(answer.ok) << subdir;
    EXPECT_EQ(answer.text, "Invalid subdirectory: it must be a relative path inside the output folder") << subdir;
  }
  EXPECT_TRUE(app->opened_uris().empty());
  // No refused call opens anything or creates output.
  EXPECT_FALSE(fs::exists(work.path() / "output"));

  // A missing subdir argument fails. Only that the message names the key is checked.
  auto missing = call_command(handler, "open_output_subdirectory", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("subdir"), std::string::npos) << missing.text;
}

TEST_F(CommandsTest, FolderFailuresNameTheFolder) {
  // Simulates a failing data-folder lookup. Its text comes back unchanged from both
  // open_output_directory and get_output_directory, and nullopt restores normal lookup.
  app->fail_data_dir(std::string("no home folder"));
  auto unresolved = call_command(handler, "open_output_directory");
  EXPECT_FALSE(unresolved.ok);
  EXPECT_EQ(unresolved.text, "no home folder");
  EXPECT_EQ(call_command(handler, "get_output_directory").text, "no home folder");
  app->fail_data_dir(std::nullopt);

  const std::string output = (work.path() / "output").string();
  // With opening failing, the folder is still resolved, so the message names the absolute output
  // path before the opener's reason.
  app->fail_open(std::string("no file manager"));
  auto unopened = call_command(handler, "open_output_directory");
  EXPECT_FALSE(unopened.ok);
  EXPECT_EQ(unopened.text, "Could not open the folder " + output + ": no file manager");
  app->fail_open(std::nullopt);
  // Clears output so the next step can put a plain file in its place.
  fs::remove_all(work.path() / "output");

  // With a file at output, creating output/pdfs fails with the system's not-a-directory text, and
  // nothing is opened.
  qm::fs::write_file_atomic(work.path() / "output", "a file").value();
  auto blocked = call_command(handler, "open_output_subdirectory", R"({"subdir": "pdfs"})");
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.text, "Could not open the folder " + output + "/pdfs: Not a directory");
  EXPECT_TRUE(app->opened_uris().empty());
}

// get_output_directory answers the absolute path as a JSON string and, unlike the open commands,
// does not create the folder. Unknown argument keys are ignored.
TEST_F(CommandsTest, OutputDirectoryIsTheAbsolutePathWithoutCreatingIt) {
  auto answer = call_command(handler, "get_output_directory", R"({"ignored": 1})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, qm::json::dump(qm::json::Value((work.path() / "output").string())));
  EXPECT_FALSE(fs::exists(work.path() / "output"));
}

}  // namespace
