// The page commands end to end: the real program in serve mode against the fake rendering
// service, checked by what reaches the service, the answers, the events, the files and the history logs.

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "quivermantle/api/error.hpp"
#include "src/commands/page_kinds.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/serve_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using qm::test::FakeAnswer;
using qm::test::FakeService;
using qm::test::ServeApp;
using qm::test::ServeEvent;
using Value = qm::json::Value;

// A version-4 UUID in lowercase hex: the third group must start with 4 and the fourth with 8, 9, a
// or b. regex_match is used with it, so the whole id has to fit, with nothing before or after.
const std::regex kTaskId("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
// Kept as a string, not a regex, because it is spliced into larger patterns. pattern() puts it in
// place of {STAMP}, and the batch test appends it to a file-name prefix. It matches eight digits,
// an underscore and six digits.
const std::string kStamp = "[0-9]{8}_[0-9]{6}";
// Used only with regex_match, so a history timestamp must be exactly "YYYY-MM-DD HH:MM:SS", with
// no fraction and no zone suffix.
const std::regex kLogTime("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");

// Opened in binary mode so that bytes such as the screenshot row's 0xff 0xd8 0x00 compare exactly.
// A file that cannot be opened inserts no characters and so comes back as an empty string, which
// then fails the comparison instead of throwing.
std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The environment a started program gets. It points the program at the fake service and carries
// the account and token that every request is later checked against ("acc-1" as the account,
// "Bearer tok-1" as the Authorization header).
std::map<std::string, std::string> credentials(const FakeService& fake) {
  return {{"QUIVERMANTLE_API_BASE_URL", fake.base_url()}, {"CF_ACCOUNT_ID", "acc-1"}, {"CF_API_TOKEN", "tok-1"}};
}

// Each test gets a fresh fake service and its own program instance. The program is started
// explicitly by a test, never in SetUp, so a test can first change the environment or the process
// limits.
class PageCommands : public testing::Test {
 protected:
  void SetUp() override {
    // The tests drive the built executable, so without it every test is skipped rather than
    // failed.
    if (!stdfs::is_regular_file(stdfs::path(qm::test::binary_dir()) / "quivermantle")) {
      GTEST_SKIP() << "build/quivermantle is not built";
    }
  }
  // Replaces any running instance; the environment map is handed over whole, so a test's map must
  // carry every variable it needs.
  void start(std::map<std::string, std::string> env) { app = std::make_unique<ServeApp>(std::move(env)); }
  void start() { start(credentials(fake)); }

  // Calls a single-page command; gives its task id.
  std::string start_task(const std::string& command, const std::string& args) {
    // A non-string answer value (an error answer, for example) gives an empty id. completion()
    // then finds no event for it and reports that as a failure.
    const auto answer = app->call(command, args);
    EXPECT_TRUE(answer.ok()) << command << ": " << answer.body;
    if (!answer.value.is_string()) return "";
    const std::string id = answer.value.get<std::string>();
    EXPECT_TRUE(std::regex_match(id, kTaskId)) << id;
    return id;
  }
  // The one completion event of a task (fails when there is none, or more than one).
  Value completion(const std::string& event, const std::string& task_id) {
    auto mine = [&](const ServeEvent& e) {
      return e.name != "page-task-progress" && e.payload.is_object() && e.payload.value("task_id", "") == task_id;
    };
    // Waits for the first matching event. After a short pause the events are queried again with no
    // wait, so a duplicate completion that arrives just after the first one is still caught and
    // counted.
    auto found = app->wait_events(mine, 1);
    EXPECT_EQ(found.size(), 1u) << "no event for " << task_id;
    if (found.empty()) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    found = app->wait_events(mine, 1, std::chrono::milliseconds(0));
    EXPECT_EQ(found.size(), 1u) << "more than one event for " << task_id;
    EXPECT_EQ(found[0].name, event);
    return found[0].payload;
  }
  // Reads a history log under the instance's data directory. A missing or unparsable file gives a
  // JSON null, so callers' is_array or size checks fail instead of the test crashing.
  Value log(const std::string& relative) {
    const auto text = read_file(app->data_dir() / relative);
    auto parsed = qm::json::parse(text);
    return parsed ? parsed.value() : Value(nullptr);
  }

  // Declared before app, so the fake is built first (start() needs its base_url) and is destroyed
  // only after the program instance has gone.
  FakeService fake;
  std::unique_ptr<ServeApp> app;
};

// The commands of the offered kinds (`command` of each kind's names) that `tested` leaves out.
template <class... K>
std::vector<std::string> untested(qm::app::pages::KindList<K...> /*kinds*/,
                                  std::string_view qm::app::pages::Commands::*command,
                                  const std::set<std::string, std::less<>>& tested) {
  // K::commands... expands into one Commands per kind, and the member pointer chooses which name
  // to check, the single or the batch one. For example, single names "x" and "y" with tested =
  // {"x"} give {"y"}. The std::less<> comparator lets contains() look up the string_view without
  // building a string.
  std::vector<std::string> missing;
  for (const qm::app::pages::Commands& names : {K::commands...}) {
    if (!tested.contains(names.*command)) missing.emplace_back(names.*command);
  }
  return missing;
}

// One row per single-page kind: the command and its arguments, the exact request the fake must
// receive, the canned answer, and what must end up in the saved file and the history log.
struct KindRow {
  std::string command;
  std::string endpoint;
  std::string event;
  std::string args;  // the command's arguments
  std::string body;  // the exact request body
  FakeAnswer answer;
  std::string file;      // path pattern of the saved file, the stamp as {STAMP}
  std::string bytes;     // the saved file's content
  std::string log;       // the kind's history log
  std::string page_url;  // "url" of the history entry
  std::string payload;   // "payload" of the history entry, compact; empty where the log has none
};

// Escapes the regex metacharacters of a literal path, leaving braces alone so the placeholder
// survives, and then swaps in kStamp. For example, "output/markdown/my notes_{STAMP}.md" becomes
// "output/markdown/my notes_[0-9]{8}_[0-9]{6}\.md".
std::string pattern(std::string file) {
  std::string out;
  for (char c : file) {
    if (std::string("().[]+?^$|\\").find(c) != std::string::npos) out.push_back('\\');
    out.push_back(c);
  }
  return std::regex_replace(out, std::regex("\\{STAMP\\}"), kStamp);
}

TEST_F(PageCommands, EachKindSendsSavesLogsAndReportsOnce) {
  const std::vector<KindRow> rows = {
      {"fetch_content", "content", "content-complete",
       R"({"input": {"userAgent": "UA", "url": "https://example.com/a?b=1&c=2", "viewport": {"width": 800, "height": 600}}})",
       R"({"url":"https://example.com/a?b=1&c=2","viewport":{"width":800,"height":600},"userAgent":"UA"})",
       FakeAnswer::json_text(200, R"({"success": true, "result": "<html>\u00e9</html>", "errors": [{"x": 1}]})"),
       "output/content/example.com_a_b=1_c=2_{STAMP}.html", "<html>\xc3\xa9</html>", "output/content/content_log.json",
       "https://example.com/a?b=1&c=2", ""},
      {"fetch_markdown", "markdown", "markdown-complete",
       R"({"input": {"url": "http://example.org/"}, "label": "my notes"})", R"({"url":"http://example.org/"})",
       FakeAnswer::json_text(200, R"({"success": true, "result": "# Title\n"})"), "output/markdown/my notes_{STAMP}.md",
       "# Title\n", "output/markdown/markdown_log.json", "http://example.org/", ""},
      {"fetch_links", "links", "links-complete",
       R"({"input": {"url": "https://example.com/", "visibleLinksOnly": true, "excludeExternalLinks": null}})",
       R"({"url":"https://example.com/","visibleLinksOnly":true})",
       FakeAnswer::json_text(200, R"({"success": true, "result": ["https://example.com/b", "https://a.example/"]})"),
       "output/links/example.com__{STAMP}.json", "[\n  \"https://example.com/b\",\n  \"https://a.example/\"\n]",
       "output/links/links_log.json", "https://example.com/", ""},
      {"scrape_page", "scrape", "scrape-complete",
       R"({"input": {"url": "https://example.com/", "elements": [{"selector": "h1"}, {"selector": "p"}]}})",
       R"({"url":"https://example.com/","elements":[{"selector":"h1"},{"selector":"p"}]})",
       FakeAnswer::json_text(200, R"({"success": true, "result": [
           {"selector": "h1", "results": [{"width": 120, "text": "Hi", "top": 16.5, "extra": 1,
             "attributes": [{"name": "class", "value": "a"}, {"name": "class", "value": "b"}]}]},
           {"selector": "p", "results": []}]})"),
       "output/scrape/example.com__{STAMP}.json",
       "[\n  {\n    \"results\": [\n      {\n        \"attributes\": [\n          {\n            \"name\": \"class\",\n"
       "            \"value\": \"a\"\n          },\n          {\n            \"name\": \"class\",\n"
       "            \"value\": \"b\"\n          }\n        ],\n        \"height\": null,\n        \"html\": null,\n"
       "        \"left\": null,\n        \"text\": \"Hi\",\n        \"top\": 16.5,\n        \"width\": 120.0\n"
       "      }\n    ],\n    \"selector\": \"h1\"\n  },\n  {\n    \"results\": [],\n    \"selector\": \"p\"\n  }\n]",
       "output/scrape/scrape_log.json", "https://example.com/", ""},
      {"extract_json", "json", "json-complete",
       R"({"input": {"url": "https://example.com/", "prompt": "Title?", "responseFormat": {"schema": {"type": "object"}}}})",
       R"({"url":"https://example.com/","prompt":"Title?","response_format":{"type":"json_schema","json_schema":{"type":"object"}}})",
       FakeAnswer::json_text(200, R"({"success": true, "result": {"b": 1, "a": "x"}})"),
       "output/json/example.com__{STAMP}.json", "{\n  \"a\": \"x\",\n  \"b\": 1\n}", "output/json/json_log.json",
       "https://example.com/", ""},
      {"take_snapshot", "snapshot", "snapshot-complete",
       R"({"input": {"url": "https://example.com/s", "screenshotOptions": {"format": "jpeg", "quality": 80}}, "label": "snap"})",
       R"({"url":"https://example.com/s","screenshotOptions":{"type":"jpeg","quality":80}})",
       FakeAnswer::json_text(
           200,
           R"({"success": true, "result": {"screenshot": "data:image/png;base64,aGVsbG8=", "content": "<p>x</p>"}})"),
       "output/snapshots/snap_{STAMP}.jpeg", "hello", "output/snapshots/snapshots_log.json", "https://example.com/s",
       ""},
      {"take_screenshot", "screenshot", "screenshot-complete",
       R"({"input": {"url": "https://example.com/x", "screenshotOptions": {"format": "jpeg", "fullPage": true}}})",
       R"({"url":"https://example.com/x","screenshotOptions":{"fullPage":true,"type":"jpeg"}})",
       FakeAnswer::of_type(200, "image/jpeg", std::string("\xff\xd8\x00jpeg", 7)),
       "output/screenshots/example.com_x_{STAMP}.jpeg", std::string("\xff\xd8\x00jpeg", 7),
       "output/screenshots/screenshot_log.json", "https://example.com/x",
       R"({"screenshotOptions":{"fullPage":true,"type":"jpeg"},"url":"https://example.com/x"})"},
      {"generate_pdf", "pdf", "pdf-complete",
       R"({"input": {"html": "<h1>Hi</h1>", "pdfOptions": {"landscape": true}}, "label": "Q4 report!"})",
       R"({"html":"<h1>Hi</h1>","pdfOptions":{"landscape":true}})",
       FakeAnswer::of_type(200, "application/pdf", "%PDF-1.4 fake"), "output/pdfs/html-input_Q4_report_{STAMP}.pdf",
       "%PDF-1.4 fake", "output/pdfs/pdf_log.json", "html-input",
       R"({"html":"<h1>Hi</h1>","pdfOptions":{"landscape":true}})"},
  };
  // Every single-page command that PageKinds offers must have a row, so adding a kind without
  // extending this table fails here.
  std::set<std::string, std::less<>> tested;
  for (const auto& row : rows) tested.insert(row.command);
  EXPECT_EQ(untested(qm::app::pages::PageKinds{}, &qm::app::pages::Commands::single, tested),
            std::vector<std::string>{})
      << "kinds without a row";
  // One instance serves all rows. Each kind appears once, which is why every history log below
  // must hold exactly one entry.
  start();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    // Queues the canned answer for this endpoint before the command runs, so the task's one
    // request receives it.
    fake.script(row.endpoint, row.answer);
    const std::string id = start_task(row.command, row.args);
    const Value event = completion(row.event, id);
    ASSERT_TRUE(event.is_object());
    // Exactly two keys, the task id and the filepath, so a successful completion carries no
    // "error" key at all.
    ASSERT_EQ(event.size(), 2u) << event.dump();
    const std::string path = event.value("filepath", "");
    // Names follow the rows. Without a label, the host and path are joined with underscores
    // ("example.com/a?b=1&c=2" gives "example.com_a_b=1_c=2_"). A label replaces them and may keep
    // a space ("my notes"), while "Q4 report!" turns into "Q4_report" after "html-input_".
    EXPECT_TRUE(std::regex_match(path, std::regex(pattern(row.file)))) << path;
    EXPECT_EQ(read_file(app->data_dir() / path), row.bytes);

    const auto requests = fake.requests_to(row.endpoint);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].account, "acc-1");
    // Compared as a string, so key order and dropped keys matter. In the content row the userAgent
    // moves to the end, and in the links row the null excludeExternalLinks is not sent at all.
    EXPECT_EQ(requests[0].body, row.body);
    EXPECT_EQ(requests[0].header("Authorization").value_or(""), "Bearer tok-1");

    const Value entries = log(row.log);
    // Only the screenshot and PDF rows expect a fourth key, "payload", in the entry.
    ASSERT_TRUE(entries.is_array() && entries.size() == 1) << entries.dump();
    const Value& entry = entries[0];
    EXPECT_EQ(entry.value("filepath", ""), path);
    EXPECT_EQ(entry.value("url", ""), row.page_url);
    EXPECT_TRUE(std::regex_match(entry.value("timestamp", ""), kLogTime));
    EXPECT_EQ(entry.size(), row.payload.empty() ? 3u : 4u);
    if (!row.payload.empty()) {
      // The dump is compact with sorted keys, so the screenshot payload lists screenshotOptions
      // before url, and fullPage before type, unlike the request body.
      EXPECT_EQ(qm::json::dump(entry["payload"]), row.payload);
    }
  }
  // The snapshot's HTML lies beside its image under the same name.
  const std::string image = log("output/snapshots/snapshots_log.json")[0].value("filepath", "");
  // Cuts at the last dot, so "…/snap_<stamp>.jpeg" becomes "…/snap_<stamp>.html", which must hold
  // the answer's content field.
  EXPECT_EQ(read_file(app->data_dir() / (image.substr(0, image.rfind('.')) + ".html")), "<p>x</p>");
}

struct FailureRow {
  std::string command;
  std::string endpoint;
  std::string event;
  std::string input;
  FakeAnswer answer;
  // With prefix set, only the first error.size() bytes are compared. This covers errors whose tail
  // comes from a decoder or the client.
  std::string error;  // the event's "error", or its beginning when `prefix`
  bool prefix = false;
};

TEST_F(PageCommands, FailuresReachTheEventAndSaveNothing) {
  const std::string url_input = R"({"url": "https://example.com/"})";
  std::string long_body;
  // 300 characters of two bytes each make a 600-byte body. The expected error keeps the first 200
  // characters (400 bytes), so the cut falls between characters, never inside one.
  for (int i = 0; i < 300; ++i) long_body += "\xd0\x96";  // 300 two-byte characters
  std::string first_200;
  for (int i = 0; i < 200; ++i) first_200 += "\xd0\x96";
  // A failed answer without errors, or with null errors, yields a per-kind default text, while an
  // errors array is passed on compactly. A 200 answer that is not the expected JSON (HTML, or link
  // objects instead of strings) gives a decoding error. A seven-character screenshot string,
  // unlike the padded one in the success rows, fails to decode. The screenshot answer with a JSON
  // content type reports its empty errors array. The PDF 403 reports its messages.
  const std::vector<FailureRow> rows = {
      {"fetch_content", "content", "content-complete", url_input, FakeAnswer::of_type(403, "text/plain", long_body),
       "HTTP 403: " + first_200},
      {"fetch_markdown", "markdown", "markdown-complete", url_input, FakeAnswer::of_type(500, "text/html", ""),
       "HTTP 500: "},
      {"fetch_content", "content", "content-complete", url_input, FakeAnswer::json_text(200, R"({"success": false})"),
       R"(API error: {"error":"content fetch failed"})"},
      {"fetch_links", "links", "links-complete", url_input,
       FakeAnswer::json_text(200, R"({"success": false, "errors": [{"code": 7, "message": "no"}]})"),
       R"(API error: [{"code":7,"message":"no"}])"},
      {"extract_json", "json", "json-complete", url_input,
       FakeAnswer::json_text(200, R"({"success": false, "errors": null})"),
       R"(API error: {"error":"json extraction failed"})"},
      {"fetch_content", "content", "content-complete", url_input, FakeAnswer::of_type(200, "text/html", "<html>"),
       "error decoding response body", true},
      {"fetch_links", "links", "links-complete", url_input,
       FakeAnswer::json_text(200, R"({"success": true, "result": [{"href": "x"}]})"), "error decoding response body",
       true},
      {"take_snapshot", "snapshot", "snapshot-complete", url_input,
       FakeAnswer::json_text(200, R"({"success": true, "result": null})"), "Snapshot returned no data"},
      {"take_snapshot", "snapshot", "snapshot-complete", url_input,
       FakeAnswer::json_text(200, R"({"success": true, "result": {"screenshot": "aGVsbG8", "content": ""}})"),
       "Base64 decode error: ", true},
      {"take_screenshot", "screenshot", "screenshot-complete", url_input,
       FakeAnswer::of_type(200, "application/json; charset=utf-8",
                           R"({"success": true, "errors": [], "messages": [], "result": null})"),
       "API error: []"},
      {"generate_pdf", "pdf", "pdf-complete", url_input,
       FakeAnswer::of_type(403, "application/json", R"({"messages": ["denied"]})"), R"(API error: ["denied"])"},
      {"generate_pdf", "pdf", "pdf-complete", url_input, FakeAnswer::of_type(502, "text/html", "<h1>Bad gateway</h1>"),
       "HTTP 502: <h1>Bad gateway</h1>"},
  };
  start();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + " / " + row.error);
    fake.script(row.endpoint, row.answer);
    // Every failure row takes the same input object, wrapped as the command's "input" argument.
    const std::string id = start_task(row.command, R"({"input": )" + row.input + "}");
    const Value event = completion(row.event, id);
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event.size(), 2u) << event.dump();
    const std::string error = event.value("error", "");
    if (row.prefix) {
      // Compares only the row's leading text; the full error is printed on a mismatch.
      EXPECT_EQ(error.substr(0, row.error.size()), row.error) << error;
    } else {
      EXPECT_EQ(error, row.error);
    }
  }
  // Each went out once: a page request that made the service work is not sent again, a 5xx answer included.
  EXPECT_EQ(fake.requests().size(), rows.size());
  // Nothing was logged; only the snapshot folder exists (made before the image failed to decode).
  for (const auto& folder : {"content", "markdown", "links", "json", "screenshots", "pdfs"}) {
    // The folder must not exist at all, which shows that these failures never even created their
    // output directory.
    EXPECT_FALSE(stdfs::exists(app->data_dir() / "output" / folder)) << folder;
  }
  EXPECT_TRUE(stdfs::is_empty(app->data_dir() / "output" / "snapshots"));
}

// Plain files are placed where the content and pdfs folders belong, so creating those directories
// must fail.
TEST_F(PageCommands, UnwritableOutputFailsTheTask) {
  start();
  stdfs::create_directories(app->data_dir() / "output");
  std::ofstream(app->data_dir() / "output" / "content") << "a file where the folder belongs";
  std::ofstream(app->data_dir() / "output" / "pdfs") << "a file where the folder belongs";
  Value event =
      completion("content-complete", start_task("fetch_content", R"({"input": {"url": "https://example.com/"}})"));
  // rfind(text, 0) == 0 is a starts-with test: the content kind wraps the file-system error in its
  // own prefix.
  EXPECT_EQ(event.value("error", "").rfind("Failed to create output directory: ", 0), 0u) << event.dump();
  // The pdf kind passes the file system's text on as it is.
  event = completion("pdf-complete", start_task("generate_pdf", R"({"input": {"url": "https://example.com/"}})"));
  const std::string error = event.value("error", "");
  EXPECT_FALSE(error.empty());
  // The pdf error must be non-empty and carry no "Failed to" wording at all.
  EXPECT_EQ(error.find("Failed to"), std::string::npos) << error;
  EXPECT_EQ(event.count("filepath"), 0u);
}

// An empty token counts as missing. The refusal comes back directly in the call's answer, not in a
// later event.
TEST_F(PageCommands, MissingCredentialsAnswerAtOnceWithoutATask) {
  start({{"QUIVERMANTLE_API_BASE_URL", fake.base_url()}, {"CF_ACCOUNT_ID", "acc-1"}, {"CF_API_TOKEN", ""}});
  // The batch commands get an empty URL list and are still refused, so the credential check comes
  // before the list is looked at.
  for (const std::string command : {"fetch_content", "generate_pdf", "batch_content", "batch_pdfs"}) {
    const bool batch = command.rfind("batch_", 0) == 0;
    const auto answer = app->call(command, batch ? R"({"urls": [], "input": {"url": "https://example.com/"}})"
                                                 : R"({"input": {"url": "https://example.com/"}})");
    EXPECT_FALSE(answer.ok()) << command;
    EXPECT_EQ(answer.error(), qm::api::kMissingCredentialsText) << command;
  }
  // Gives any stray task time to emit an event or send a request before both are checked to be
  // empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(PageCommands, RefusedConnectionIsTheClientsText) {
  // Tried again, as a request that never went out, before it fails.
  start({{"QUIVERMANTLE_API_BASE_URL", "http://127.0.0.1:" + std::to_string(qm::test::closed_port())},
         {"QUIVERMANTLE_WAIT_SCALE", "0.001"},
         {"CF_ACCOUNT_ID", "acc-1"},
         {"CF_API_TOKEN", "tok-1"}});
  const Value event =
      completion("markdown-complete", start_task("fetch_markdown", R"({"input": {"url": "https://example.com/"}})"));
  EXPECT_EQ(event.value("error", "").rfind("error sending request for url (", 0), 0u) << event.dump();
  // A batch call still succeeds as a whole; the connection error appears in the item's "error"
  // field instead.
  const auto answer = app->call("batch_screenshots", R"({"urls": ["https://a.example/"], "input": {"url": "x"}})");
  ASSERT_TRUE(answer.ok()) << answer.body;
  EXPECT_EQ(answer.value["results"][0]["error"].get<std::string>().rfind("error sending request for url (", 0), 0u);
}

TEST_F(PageCommands, HundredTasksAtOnceEachCompleteOnce) {
  start();
  constexpr int kTasks = 100;
  // Every request is held until all 100 are in, so no task can complete while others are still
  // being started.
  fake.hold_until(kTasks);  // no answer until every request is in
  std::map<std::string, std::string> url_of;
  for (int i = 0; i < kTasks; ++i) {
    const std::string url = "https://example.com/page" + std::to_string(i);
    // Keyed by task id. A repeated id would overwrite an entry, and the size check after the loop
    // would catch that.
    url_of[start_task("fetch_content", R"({"input": {"url": ")" + url + R"("}})")] = url;
    // The last start is exempt: once the hundredth request arrives, the fake may answer them all
    // before the check runs.
    if (i < kTasks - 1) {
      EXPECT_TRUE(app->events().empty()) << "an event before the requests were answered";
    }
  }
  ASSERT_EQ(url_of.size(), static_cast<std::size_t>(kTasks));
  const auto events = app->wait_events([](const ServeEvent& e) { return e.name == "content-complete"; }, kTasks);
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kTasks));
  std::set<std::string> paths;
  for (const auto& event : events) {
    const std::string id = event.payload.value("task_id", "");
    ASSERT_EQ(url_of.count(id), 1u) << event.payload.dump();
    const std::string path = event.payload.value("filepath", "");
    const std::string stem = "example.com_" + url_of[id].substr(20) + "_";  // named from its own URL
    EXPECT_EQ(path.rfind("output/content/" + stem, 0), 0u) << path;
    EXPECT_TRUE(stdfs::is_regular_file(app->data_dir() / path)) << path;
    paths.insert(path);
  }
  // A hundred distinct paths: no two concurrent tasks wrote the same file.
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kTasks));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // After a pause, still exactly 100 events, so no task completed twice.
  EXPECT_EQ(app->events().size(), static_cast<std::size_t>(kTasks));
  const Value entries = log("output/content/content_log.json");
  ASSERT_TRUE(entries.is_array());
  // Every concurrent task's entry must be in the log; none may be lost when they append at the
  // same time.
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(kTasks));
}

// The service lets one request through per interval and answers the others 429: the tasks wait for it and
// every page is saved.
TEST_F(PageCommands, UnderTheRateLimitEveryPageIsSaved) {
  auto env = credentials(fake);
  env["QUIVERMANTLE_WAIT_SCALE"] = "0.01";
  env["QUIVERMANTLE_RATE_LIMIT_SECONDS"] = "3600";
  start(env);
  // Counts the requests the fake actually served, skipping those it refused with 429.
  auto answered = [&](const std::string& endpoint) {
    std::size_t count = 0;
    for (const auto& r : fake.requests_to(endpoint)) count += r.rate_limited ? 0 : 1;
    return count;
  };

  // A batch, which sends each URL the moment the one before it has ended.
  fake.limit_rate(qm::test::FakeRateLimit{std::chrono::milliseconds(50), true});
  std::string urls;
  for (int i = 0; i < 8; ++i) urls += std::string(i ? "," : "") + "\"https://example.com/b" + std::to_string(i) + "\"";
  const auto batch = app->call("batch_content", R"({"urls": [)" + urls + R"(], "input": {"url": "x"}})");
  ASSERT_TRUE(batch.ok()) << batch.body;
  ASSERT_EQ(batch.value["results"].size(), 8u);
  for (const auto& item : batch.value["results"]) {
    EXPECT_TRUE(item["error"].is_null()) << item.dump();
    EXPECT_TRUE(stdfs::is_regular_file(app->data_dir() / item["filepath"].get<std::string>())) << item.dump();
  }
  // More than eight requests but exactly eight served: some requests were refused and repeated,
  // and each URL was served once.
  EXPECT_GT(fake.requests_to("content").size(), 8u);
  EXPECT_EQ(answered("content"), 8u);

  // Twenty tasks at once, refused without "Retry-After".
  fake.limit_rate(qm::test::FakeRateLimit{std::chrono::milliseconds(20), false});
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i)
    ids.insert(
        start_task("fetch_markdown", R"({"input": {"url": "https://example.com/t)" + std::to_string(i) + R"("}})"));
  // All twenty complete and none is dropped, even though the refusals carry no Retry-After.
  const auto events = app->wait_events([](const ServeEvent& e) { return e.name == "markdown-complete"; }, 20);
  ASSERT_EQ(events.size(), 20u);
  for (const auto& event : events) {
    EXPECT_EQ(ids.count(event.payload.value("task_id", "")), 1u);
    EXPECT_TRUE(event.payload.contains("filepath")) << event.payload.dump();
  }
  EXPECT_EQ(log("output/markdown/markdown_log.json").size(), 20u);
  EXPECT_EQ(answered("markdown"), 20u);
}

// A task told to wait (Retry-After) says so, with its id, before it completes; a task started while the first
// waits queues behind it and says so too.
TEST_F(PageCommands, ASingleTaskTellsItsWaitForTheRateLimit) {
  auto env = credentials(fake);
  // A Retry-After of 60 s times 0.025 gives a 1.5 s wait.
  env["QUIVERMANTLE_WAIT_SCALE"] = "0.025";  // Retry-After: 60 -> 1.5 s
  start(env);
  // The code 971 in the body sits beside a Retry-After header, and it is the header that sets the
  // wait.
  FakeAnswer refused = FakeAnswer::json_text(429, R"({"success": false, "errors": [{"code": 971}]})");
  refused.headers.emplace_back("Retry-After", "60");
  fake.script("markdown", refused);
  const std::string first = start_task("fetch_markdown", R"({"input": {"url": "https://example.com/first"}})");
  const auto waiting = [&](const std::string& id) {
    return [id](const ServeEvent& e) { return e.name == "page-task-progress" && e.payload.value("task_id", "") == id; };
  };
  // The second task starts only after the first has reported its wait, so it begins while the
  // first is waiting.
  ASSERT_EQ(app->wait_events(waiting(first), 1).size(), 1u);
  const std::string second = start_task("fetch_markdown", R"({"input": {"url": "https://example.com/second"}})");
  for (const std::string& id : {first, second}) {
    SCOPED_TRACE(id == first ? "the refused task" : "the task queued behind it");
    const Value done = completion("markdown-complete", id);
    EXPECT_TRUE(done.contains("filepath")) << done.dump();
    const auto events = app->events();
    const auto told = std::find_if(events.begin(), events.end(), waiting(id));
    ASSERT_NE(told, events.end());
    // Two keys: the task id and retry_in.
    EXPECT_EQ(told->payload.size(), 2u) << told->payload.dump();
    // What is left of the 1.5 s, in whole seconds rounded up.
    const int seconds = told->payload.value("retry_in", 0);
    if (id == first) {
      // The first task reports the whole 1.5 s, rounded up to 2. The second starts later, when
      // less remains, so it may see 1 or 2.
      EXPECT_EQ(seconds, 2);
    } else {
      EXPECT_TRUE(seconds == 1 || seconds == 2) << told->payload.dump();
    }
    const auto ended = std::find_if(events.begin(), events.end(), [&](const ServeEvent& e) {
      return e.name == "markdown-complete" && e.payload.value("task_id", "") == id;
    });
    // Iterator differences give the positions in the event list, so the wait notice must come
    // before the completion.
    EXPECT_LT(told - events.begin(), ended - events.begin());
  }
}

TEST_F(PageCommands, BatchGoesThroughItsListInOrderOneAtATime) {
  start();
  // Three answers are served in order. The first is held back 700 ms, the second is a 500, and the
  // third succeeds without any "result" and is still saved.
  FakeAnswer slow = FakeAnswer::json_text(200, R"({"success": true, "result": "<p>one</p>"})");
  slow.delay = std::chrono::milliseconds(700);
  fake.script("content", slow);
  fake.script("content", FakeAnswer::of_type(500, "text/plain", "boom"));
  fake.script("content", FakeAnswer::json_text(200, R"({"success": true})"));
  const std::vector<std::string> urls = {"https://one.example/", " not a url ", "https://one.example/"};
  // Run on another thread so the test can watch the fake while the batch is still working.
  auto running = std::async(std::launch::async, [&] {
    return app->call("batch_content",
                     R"({"urls": ["https://one.example/", " not a url ", "https://one.example/"],
                         "input": {"url": "https://template.example/", "userAgent": "UA"}})");
  });
  // While the first answer is delayed, nothing else has been sent.
  for (int i = 0; i < 200 && fake.requests_to("content").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(fake.requests_to("content").size(), 1u);
  const auto answer = running.get();
  ASSERT_TRUE(answer.ok()) << answer.body;

  const auto requests = fake.requests_to("content");
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // Each request replaces the template's url with its own entry, keeping userAgent. " not a url
    // " is sent with its spaces unchanged.
    EXPECT_EQ(requests[i].body, R"({"url":")" + urls[i] + R"(","userAgent":"UA"})");
  }
  const Value& results = answer.value["results"];
  ASSERT_EQ(results.size(), 3u) << answer.body;
  const std::regex saved("output/content/one\\.example__" + kStamp + "\\.html");
  // Written in key order url, filepath, error, both texts always present.
  EXPECT_TRUE(
      std::regex_search(answer.body, std::regex(R"(^\{"results":\[\{"url":"https://one\.example/","filepath":")")));
  EXPECT_TRUE(std::regex_match(results[0]["filepath"].get<std::string>(), saved));
  EXPECT_TRUE(results[0]["error"].is_null());
  EXPECT_EQ(results[1]["url"], " not a url ");
  EXPECT_TRUE(results[1]["filepath"].is_null());
  EXPECT_EQ(results[1]["error"], "HTTP 500: boom");
  // The same page saved again in the same second keeps its own file.
  const std::regex saved_again("output/content/one\\.example__" + kStamp + "(_2)?\\.html");
  EXPECT_TRUE(std::regex_match(results[2]["filepath"].get<std::string>(), saved_again));
  EXPECT_NE(results[2]["filepath"], results[0]["filepath"]);
  EXPECT_TRUE(results[2]["error"].is_null());
  // Two successes were logged and the 500 was not, and the batch emitted no events.
  EXPECT_EQ(log("output/content/content_log.json").size(), 2u);
  EXPECT_TRUE(app->events().empty());
  // An empty list sends nothing.
  const auto empty = app->call("batch_content", R"({"urls": [], "input": {"url": "https://template.example/"}})");
  // An empty list gives exactly this body, and the request count stays at three.
  EXPECT_EQ(empty.body, R"({"results":[]})");
  EXPECT_EQ(fake.requests_to("content").size(), 3u);
}

TEST_F(PageCommands, BatchesOfEveryKindAnswerOneItemPerUrl) {
  start();
  const std::vector<std::pair<std::string, std::string>> batches = {
      {"batch_markdown", R"({"url": "x"})"},
      {"batch_links", R"({"url": "x"})"},
      {"batch_scrape", R"({"url": "x", "elements": [{"selector": "h1"}]})"},
      {"batch_json", R"({"url": "x", "prompt": "p"})"},
      {"batch_snapshots", R"({"url": "x"})"},
      {"batch_screenshots", R"({"url": "x"})"},
      {"batch_pdfs", R"({"html": "<p>h</p>"})"},
  };
  // batch_content has a test of its own.
  std::set<std::string, std::less<>> tested = {"batch_content"};
  for (const auto& batch : batches) tested.insert(batch.first);
  // Every batch command PageKinds offers must appear here or be the separately tested
  // batch_content.
  EXPECT_EQ(untested(qm::app::pages::PageKinds{}, &qm::app::pages::Commands::batch, tested), std::vector<std::string>{})
      << "kinds without a row";
  for (const auto& [command, input] : batches) {
    SCOPED_TRACE(command);
    const auto answer =
        app->call(command, R"({"urls": ["https://a.example/", "https://b.example/"], "input": )" + input + "}");
    ASSERT_TRUE(answer.ok()) << answer.body;
    const Value& results = answer.value["results"];
    ASSERT_EQ(results.size(), 2u);
    for (const auto& item : results) {
      EXPECT_TRUE(item["error"].is_null()) << item.dump();
      EXPECT_TRUE(stdfs::is_regular_file(app->data_dir() / item["filepath"].get<std::string>())) << item.dump();
    }
  }
  // Each PDF request carries its entry and the template's HTML; the log names the entry.
  const auto pdfs = fake.requests_to("pdf");
  ASSERT_EQ(pdfs.size(), 2u);
  // The template had only html, so each entry's url is put in front of it.
  EXPECT_EQ(pdfs[1].body, R"({"url":"https://b.example/","html":"<p>h</p>"})");
  const Value pdf_log = log("output/pdfs/pdf_log.json");
  ASSERT_EQ(pdf_log.size(), 2u);
  EXPECT_EQ(pdf_log[1]["url"], "https://b.example/");
  // The history payload is the sent body with its keys sorted.
  EXPECT_EQ(qm::json::dump(pdf_log[1]["payload"]), R"({"html":"<p>h</p>","url":"https://b.example/"})");
  EXPECT_TRUE(app->events().empty());
}

TEST_F(PageCommands, PdfAndScreenshotBatchesEndAtAFileThatCannotBeSaved) {
  // The program may write no file larger than 64 KiB (the limit and the ignored SIGXFSZ pass to it at
  // its start), and the second entry's answer is larger: its file cannot be saved.
  constexpr rlim_t kLimit = 64 * 1024;
  for (const char* endpoint : {"pdf", "screenshot"}) {
    const char* type = std::string_view(endpoint) == "pdf" ? "application/pdf" : "image/png";
    fake.script(endpoint, FakeAnswer::of_type(200, type, "small"));
    fake.script(endpoint, FakeAnswer::of_type(200, type, std::string(2 * kLimit, 'x')));
  }
  // SIGXFSZ is ignored so that a write past the limit fails rather than killing the process. The
  // limit is lowered just for the start, so the started program inherits it, and is restored at
  // once so this test process keeps its own limit.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = kLimit;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  start();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  for (const auto& [command, endpoint, log_path] :
       {std::tuple{"batch_pdfs", "pdf", "output/pdfs/pdf_log.json"},
        std::tuple{"batch_screenshots", "screenshot", "output/screenshots/screenshot_log.json"}}) {
    SCOPED_TRACE(command);
    const auto answer = app->call(
        command,
        R"({"urls": ["https://a.example/", "https://b.example/", "https://c.example/"], "input": {"url": "x"}})");
    // Unlike a failed request, a file that cannot be saved fails the whole call, and the third URL
    // is never requested.
    EXPECT_FALSE(answer.ok()) << answer.body;
    EXPECT_EQ(answer.error(), "File too large");
    EXPECT_EQ(fake.requests_to(endpoint).size(), 2u);  // the third entry is never requested
    const Value entries = log(log_path);
    // Only the first, small answer was saved and logged.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["url"], "https://a.example/");
    EXPECT_TRUE(stdfs::is_regular_file(app->data_dir() / entries[0]["filepath"].get<std::string>()));
  }
}

TEST_F(PageCommands, UnreadableArgumentsAreRefusedBeforeAnyWork) {
  start();
  // The calls are missing input, use a number url, a number label, a scrape without elements,
  // input without url, a batch without urls, a non-string url, or batch input without url.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"fetch_content", R"({})"},
      {"fetch_content", R"({"input": {"url": 5}})"},
      {"fetch_content", R"({"input": {"url": "https://example.com/"}, "label": 3})"},
      {"scrape_page", R"({"input": {"url": "https://example.com/"}})"},
      {"take_screenshot", R"({"input": {}})"},
      {"batch_content", R"({"input": {"url": "https://example.com/"}})"},
      {"batch_content", R"({"urls": ["a", 1], "input": {"url": "https://example.com/"}})"},
      {"batch_markdown", R"({"urls": ["a"], "input": {}})"},
  };
  for (const auto& [command, args] : calls) {
    const auto answer = app->call(command, args);
    EXPECT_FALSE(answer.ok()) << command << " " << args;
    EXPECT_FALSE(answer.error().empty());
  }
  // Allows time for any wrongly started task to send a request or emit an event before checking
  // that none did.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
