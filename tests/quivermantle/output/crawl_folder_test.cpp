/*
 * Checks the folders a CrawlFolderWriter makes and how a job's raw result is found. The save
 * helper runs the writer's sequence, create, add one page of records, finish with the final
 * result, and returns the folder name; stored_status reads a job's result back through
 * open_crawl_result and statistics_of. Tests cover naming, the files each format brings, refusing
 * to write through planted links, the order of lookup places, keeping stored folder names inside
 * output/crawls, and error kinds.
 */
#include "quivermantle/output/crawl_folder.hpp"

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/crawl_analysis.hpp"
#include "quivermantle/records/results.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm::json::Value;
using qm::records::CrawlRecord;
using qm::records::CrawlResult;

// The json field decides, with html and markdown, which page files each format writes.
CrawlRecord page(std::string url, std::optional<std::string> html, std::optional<std::string> markdown,
                 std::optional<Value> json = std::nullopt) {
  CrawlRecord r;
  r.url = std::move(url);
  r.html = std::move(html);
  r.markdown = std::move(markdown);
  r.json = std::move(json);
  return r;
}

std::string read(const fs::path& path) { return qm::fs::read_file(path).value(); }

fs::path crawl_folder(const std::string& name) { return fs::path("output/crawls") / name; }

// Sorted names, or none for a missing folder, so expectations can list them in order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A whole result's folder written at once, as a crawl writes it page by page; the folder's name.
qm::api::ApiResult<std::string> save(const std::string& url, const std::optional<std::string>& label,
                                     const CrawlResult& result,
                                     const std::optional<std::vector<std::string>>& formats) {
  // Any step's error is returned as is; the name is returned only after finish succeeds.
  auto writer = qm::output::CrawlFolderWriter::create(url, label, formats, result.status);
  if (!writer) return qm::unexpected(std::move(writer).error());
  qm::records::RecordPage page;
  page.assign(result.records);
  if (auto added = writer->add(page); !added) return qm::unexpected(std::move(added).error());
  if (auto raw = writer->finish(result); !raw) return qm::unexpected(std::move(raw).error());
  return writer->name();
}

// The status of the job's raw result as the analyses read it; none when the job has no raw result.
qm::api::ApiResult<std::optional<std::string>> stored_status(const std::string& id) {
  // An error when locating fails, none when the job has no raw result, else the stored job status;
  // an unparsable file fails in statistics_of.
  auto source = qm::output::open_crawl_result(id);
  if (!source) return qm::unexpected(std::move(source).error());
  if (!*source) return std::optional<std::string>();
  auto stats = qm::output::statistics_of(**source);
  if (!stats) return qm::unexpected(std::move(stats).error());
  return std::optional<std::string>(std::move(stats->job_status));
}

class CrawlFolderTest : public ::testing::Test {
 protected:
  qm::test::TempWorkDir work;
};

TEST_F(CrawlFolderTest, FolderNameIsYieldedAndTheStoreLeftAlone) {
  qm::jobs::add_job("j", "https://docs.site", Value(), std::nullopt).value();
  struct Case {
    std::optional<std::string> label;
    const char* pattern;
  };
  // Names are host, label slug, then local YYYYMMDD_HHMMSS; an empty label gives "page", and runs
  // of other characters become one "_" ("rerun: batch 1/3" gives "rerun_batch_1_3").
  const Case cases[] = {
      {std::nullopt, "docs.site_\\d{8}_\\d{6}"},
      {std::string("Nightly run"), "docs.site_Nightly_run_\\d{8}_\\d{6}"},
      {std::string("rerun: batch 1/3"), "docs.site_rerun_batch_1_3_\\d{8}_\\d{6}"},
      {std::string(""), "docs.site_page_\\d{8}_\\d{6}"},
  };
  for (const auto& c : cases) {
    // An empty result with no formats writes raw.json alone.
    auto name = save("https://docs.site", c.label, CrawlResult{}, std::nullopt).value();
    EXPECT_TRUE(std::regex_match(name, std::regex(c.pattern))) << name;
    EXPECT_EQ(names_in(crawl_folder(name)), std::vector<std::string>{"raw.json"});
  }
  // Recording the folder in the job is the caller's.
  EXPECT_FALSE(qm::jobs::get_job("j").value()->further.contains("output_dir"));
  // Long URL and label slugs still give one valid name.
  auto name = save(std::string(300, 'u'), std::string(300, 'l'), CrawlResult{}, std::nullopt);
  ASSERT_TRUE(name) << qm::api::display_api_error(name.error());
  // Both 300-character slugs still give a name of at most 255 bytes, the usual file-name limit.
  EXPECT_LE(name->size(), 255u);
  EXPECT_TRUE(fs::exists(crawl_folder(*name) / "raw.json"));
}

TEST_F(CrawlFolderTest, FormatsChooseThePageFilesAndCombinedDocuments) {
  CrawlResult result;
  result.status = "completed";
  // The third record has no URL, so its page file is named "page"; only the first two carry json
  // values, and only the first and third markdown.
  result.records = {page("https://a.com/one", "<p>1</p>", "# One", Value{{"z", 1}, {"a", 2}}),
                    page("https://a.com/two", "<p>2</p>", std::nullopt, Value("text")),
                    page("", std::nullopt, "# Three")};
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> formats;
    std::vector<std::string> files;
    std::vector<std::string> pages;
  };
  // Format names match only in lower case and unknown ones still create an empty pages folder; a
  // repeated name counts once; markdown and json add a combined document, html does not.
  const Case cases[] = {
      {"no formats", std::nullopt, {"raw.json"}, {}},
      {"empty formats", std::vector<std::string>{}, {"raw.json"}, {}},
      {"names compared exactly", std::vector<std::string>{"HTML", "Markdown"}, {"pages", "raw.json"}, {}},
      {"markdown",
       std::vector<std::string>{"markdown", "markdown"},
       {"combined.md", "pages", "raw.json"},
       {"a.com_one.md", "page.md"}},
      {"json",
       std::vector<std::string>{"json"},
       {"combined.json", "pages", "raw.json"},
       {"a.com_one.json", "a.com_two.json"}},
      {"html", std::vector<std::string>{"html"}, {"pages", "raw.json"}, {"a.com_one.html", "a.com_two.html"}},
  };
  for (const auto& c : cases) {
    fs::remove_all("output");
    auto name = save("https://a.com", std::nullopt, result, c.formats);
    ASSERT_TRUE(name) << c.name;
    fs::path folder = crawl_folder(*name);
    EXPECT_EQ(names_in(folder), c.files) << c.name;
    EXPECT_EQ(names_in(folder / "pages"), c.pages) << c.name;
  }

  fs::remove_all("output");
  fs::path folder = crawl_folder(
      save("https://a.com", std::nullopt, result, std::vector<std::string>{"html", "markdown", "json"}).value());
  EXPECT_EQ(read(folder / "pages/a.com_one.html"), "<p>1</p>");
  // JSON page files get two-space indents and sorted keys, "a" before "z".
  EXPECT_EQ(read(folder / "pages/a.com_one.json"), "{\n  \"a\": 2,\n  \"z\": 1\n}");
  // Per record with markdown, in order: a "# url" heading, the markdown, and a rule; the URL-less
  // record keeps "# ", and the second record, with no markdown, is left out.
  EXPECT_EQ(read(folder / "combined.md"), "# https://a.com/one\n\n# One\n\n---\n\n# \n\n# Three\n\n---\n\n");
  EXPECT_EQ(
      read(folder / "combined.json"),
      "[\n  {\n    \"data\": {\n      \"a\": 2,\n      \"z\": 1\n    },\n    \"url\": \"https://a.com/one\"\n  },\n"
      "  {\n    \"data\": \"text\",\n    \"url\": \"https://a.com/two\"\n  }\n]");
  auto back = qm::output::parse_crawl_result_text(read(folder / "raw.json")).value();
  EXPECT_EQ(back.records.size(), 3u);
  // raw.json reads back with all three records and lists status before records.
  EXPECT_EQ(read(folder / "raw.json").rfind("{\n  \"status\": \"completed\",\n  \"records\": [", 0), 0u);
}

// The local stamps of this second and the next `count` - 1, as crawl folder names carry them.
std::vector<std::string> stamps_from_now(int count) {
  std::vector<std::string> stamps;
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < count; ++i) {
    const std::time_t at = now + i;
    std::tm parts{};
    ::localtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &parts);
    stamps.emplace_back(text);
  }
  return stamps;
}

// A save makes its folder and its files new: links planted where its folder would go are passed by, a
// second save in the same second gets a folder of its own, and nothing outside is written through.
TEST_F(CrawlFolderTest, SavesMakeTheirFolderNewAndNeverWriteThroughPlantedLinks) {
  // A folder outside output whose pages/docs.site_p.html, the page file a save would write, is a
  // link to the victim file.
  const fs::path outside = work.path() / "outside";
  fs::create_directories(outside / "pages");
  qm::fs::write_file_atomic(outside / "victim", "untouched").value();
  fs::create_symlink(outside / "victim", outside / "pages" / "docs.site_p.html");
  fs::create_directories("output/crawls");
  // The name this save would take, for each second it may run in.
  for (const auto& stamp : stamps_from_now(3)) fs::create_symlink(outside, crawl_folder("docs.site_" + stamp));

  CrawlResult result;
  result.status = "completed";
  result.records = {page("https://docs.site/p", "<p>first</p>", std::nullopt),
                    page("https://docs.site/p", "<p>again</p>", std::nullopt)};
  const std::vector<std::string> html{"html"};
  auto first = save("https://docs.site", std::nullopt, result, html);
  ASSERT_TRUE(first) << qm::api::display_api_error(first.error());
  auto second = save("https://docs.site", std::nullopt, result, html);
  ASSERT_TRUE(second) << qm::api::display_api_error(second.error());

  // The plain name is a planted link, so the first save takes the "_2" suffix; the second takes
  // another free name, with or without a suffix depending on the second it runs in.
  EXPECT_TRUE(std::regex_match(*first, std::regex("docs.site_\\d{8}_\\d{6}_2"))) << *first;
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(std::regex_match(*second, std::regex("docs.site_\\d{8}_\\d{6}(_[23])?"))) << *second;
  for (const auto& name : {*first, *second}) {
    EXPECT_FALSE(fs::is_symlink(crawl_folder(name))) << name;
    // Two records of one page name share its file: the later one's text.
    EXPECT_EQ(read(crawl_folder(name) / "pages" / "docs.site_p.html"), "<p>again</p>");
  }
  // The victim and the outside listing are unchanged, so neither link was written through.
  EXPECT_EQ(read(outside / "victim"), "untouched");
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"pages", "victim"}));
  EXPECT_EQ(names_in(outside / "pages"), std::vector<std::string>{"docs.site_p.html"});
}

// An output folder that the user keeps elsewhere, linked in its place, is written as usual.
TEST_F(CrawlFolderTest, AnOutputFolderLinkedElsewhereKeepsWorking) {
  const fs::path elsewhere = work.path() / "other-disk" / "output";
  fs::create_directories(elsewhere);
  // Only output is the link; crawls is made inside its target.
  fs::create_symlink(elsewhere, "output");
  CrawlResult result;
  result.records = {page("https://a.com/one", "<p>1</p>", std::nullopt)};
  auto name = save("https://a.com", std::nullopt, result, std::vector<std::string>{"html"});
  ASSERT_TRUE(name) << qm::api::display_api_error(name.error());
  EXPECT_EQ(read(elsewhere / "crawls" / *name / "pages" / "a.com_one.html"), "<p>1</p>");
  EXPECT_TRUE(fs::exists(elsewhere / "crawls" / *name / "raw.json"));
}

TEST_F(CrawlFolderTest, RawResultIsFoundInItsFolderThenTheOlderPlaces) {
  qm::jobs::add_job("job1", "https://a.com", Value(), std::nullopt).value();
  const std::string name = save("https://a.com", std::nullopt, CrawlResult{}, std::nullopt).value();
  qm::jobs::update_job("job1", Value{{"output_dir", name}}).value();
  const fs::path raw = crawl_folder(name) / "raw.json";
  fs::create_directories("output/job1");
  // The two older places, output/<id>/raw.json and then output/<id>.json, are each used only when
  // the places before them hold no file.
  qm::fs::write_file_atomic("output/job1/raw.json", R"({"status":"old folder"})").value();
  qm::fs::write_file_atomic("output/job1.json", R"({"status":"old file"})").value();

  // With all three present the folder named in the store wins; removing it falls back to the old
  // folder, then to the old file.
  EXPECT_EQ(qm::output::find_raw_json("job1"), raw);
  fs::remove_all(raw.parent_path());
  EXPECT_EQ(stored_status("job1").value(), "old folder");
  fs::remove_all("output/job1");
  EXPECT_EQ(stored_status("job1").value(), "old file");

  // An unreadable store does not stop the lookup.
  qm::fs::write_file_atomic(qm::jobs::kJobStoreFile, "not json").value();
  // The store really fails to open, so the lookup below runs without it.
  ASSERT_FALSE(qm::jobs::open_job_store());
  EXPECT_EQ(qm::output::find_raw_json("job1"), fs::path("output/job1.json"));

  // Ids that are not plain file names have no such places.
  qm::fs::write_file_atomic("output/..json", "{}").value();
  fs::create_directories("output/a");
  qm::fs::write_file_atomic("output/a/b.json", "{}").value();
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "c:d"}) EXPECT_FALSE(qm::output::find_raw_json(id)) << id;
  EXPECT_FALSE(stored_status("nowhere").value().has_value());
}

TEST_F(CrawlFolderTest, StoredFolderNameIsFollowedOnlyInsideTheCrawlsFolder) {
  // A planted result outside output/crawls, and store entries edited to point at it.
  fs::create_directories("elsewhere");
  qm::fs::write_file_atomic("elsewhere/raw.json", R"({"status":"planted"})").value();
  fs::create_directories("output/crawls/ok");
  qm::fs::write_file_atomic("output/crawls/ok/raw.json", R"({"status":"kept"})").value();
  const std::string planted = fs::absolute("elsewhere").string();
  // A NUL would cut the name short for the system: output/crawls/.. and output/crawls/ok.
  for (const std::string& dir : {planted, std::string("../../elsewhere"), std::string(".."), std::string("a/b"),
                                 std::string("..\0x", 4), std::string("ok\0x", 4)}) {
    // Each folder name is tried on a freshly added job that is removed afterwards.
    qm::jobs::add_job("edited", "https://a.com", Value(), std::nullopt).value();
    qm::jobs::update_job("edited", Value{{"output_dir", dir}}).value();
    EXPECT_FALSE(qm::output::find_raw_json("edited")) << dir;
    EXPECT_FALSE(stored_status("edited").value().has_value()) << dir;
    qm::jobs::remove_jobs({"edited"}).value();
  }
  qm::jobs::add_job("plain", "https://a.com", Value(), std::nullopt).value();
  qm::jobs::update_job("plain", Value{{"output_dir", "ok"}}).value();
  EXPECT_EQ(stored_status("plain").value(), "kept");
}

TEST_F(CrawlFolderTest, UnreadableRawResultsAreErrors) {
  // "folder" resolves to a directory named raw.json, an Io error; unparsable text and records
  // given as a string are both Json errors.
  fs::create_directories("output/folder/raw.json");
  qm::fs::write_file_atomic("output/text.json", "not json").value();
  qm::fs::write_file_atomic("output/typed.json", R"({"records":"no"})").value();
  struct Case {
    const char* id;
    qm::api::ApiError::Kind kind;
  };
  const Case cases[] = {{"folder", qm::api::ApiError::Kind::Io},
                        {"text", qm::api::ApiError::Kind::Json},
                        {"typed", qm::api::ApiError::Kind::Json}};
  for (const auto& c : cases) {
    auto loaded = stored_status(c.id);
    ASSERT_FALSE(loaded) << c.id;
    EXPECT_EQ(loaded.error().kind, c.kind) << c.id;
  }
}

TEST_F(CrawlFolderTest, AFolderWrittenPageByPageIsTheWholeResultsFolder) {
  CrawlResult whole;
  whole.status = "done after all";  // not the status the folder began with
  whole.records = {page("https://a.com/one", "<p>1</p>", "# One"), page("https://a.com/two", "<p>2</p>", std::nullopt)};
  whole.total = 2;
  whole.browser_seconds_used = 4.5;
  whole.further["id"] = "j";
  const std::vector<std::string> formats{"html", "markdown"};
  // A writer that is discarded leaves nothing behind.
  auto discarded = qm::output::CrawlFolderWriter::create("https://gone.com", std::nullopt, formats, "completed");
  ASSERT_TRUE(discarded);
  const std::vector<CrawlRecord> gone{page("https://a.com/gone", "<p>x</p>", "# Gone")};
  qm::records::RecordPage dropped;
  dropped.assign(gone);
  ASSERT_TRUE(discarded->add(dropped));
  discarded->discard();
  EXPECT_FALSE(fs::exists(discarded->folder()));
  EXPECT_TRUE(fs::is_empty("output/crawls"));

  // One add per record, as a crawl delivers them; the create-time status differs from whole's.
  auto writer = qm::output::CrawlFolderWriter::create("https://a.com", std::nullopt, formats, "completed");
  ASSERT_TRUE(writer);
  for (const auto& record : whole.records) {
    qm::records::RecordPage one;
    one.take(std::vector<CrawlRecord>{record});  // the records are gone; the page keeps their texts
    ASSERT_TRUE(writer->add(one));
  }
  // raw.json is written from the result finish receives, so it carries whole's status, total,
  // browser time and further keys.
  auto raw = writer->finish(whole);
  ASSERT_TRUE(raw) << qm::api::display_api_error(raw.error());
  const fs::path folder = fs::path(*raw).parent_path();
  EXPECT_EQ(read(*raw), qm::records::serialize_crawl_result_pretty(whole));
  // Only the first record has markdown, so it alone fills combined.md and gets a .md page.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"combined.md", "pages", "raw.json"}));
  EXPECT_EQ(names_in(folder / "pages"), (std::vector<std::string>{"a.com_one.html", "a.com_one.md", "a.com_two.html"}));
  EXPECT_EQ(read(folder / "combined.md"), "# https://a.com/one\n\n# One\n\n---\n\n");
  EXPECT_EQ(read(folder / "pages/a.com_two.html"), "<p>2</p>");
}

}  // namespace
