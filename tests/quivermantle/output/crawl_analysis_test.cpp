/*
 * Checks the crawl analyses two ways: on a parsed CrawlResult through visitors run by
 * visit_result, and on a raw result file opened by open_crawl_result and read by statistics_of,
 * search_in and page_urls_of. Several tests require the file-based answers to equal the parsed
 * ones, errors included. The rest pin the text matching underneath them: ASCII search without
 * case, per-character lower-casing against ICU's, and match positions that must equal those found
 * by lower-casing a page whole.
 */
#include "quivermantle/output/crawl_analysis.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/loaded_file.hpp"
#include "platform/json/utf8.hpp"
#include "quivermantle/output/crawl_folder.hpp"
#include "quivermantle/records/reports.hpp"
#include "tests/support/work_dir.hpp"

namespace {

using qm::records::CrawlRecord;
using qm::records::CrawlResult;

// Fields not passed stay absent, which is how the cases mark a record with no status, html or
// markdown.
CrawlRecord record(std::string url, std::optional<std::string> status = std::nullopt,
                   std::optional<std::string> html = std::nullopt, std::optional<std::string> markdown = std::nullopt) {
  CrawlRecord r;
  r.url = std::move(url);
  r.status = std::move(status);
  r.html = std::move(html);
  r.markdown = std::move(markdown);
  return r;
}

TEST(CrawlStatistics, CountsStatusesBytesAndRoundsMegabytes) {
  CrawlResult result;
  result.status = "completed";
  // Content bytes here are 1048576 + 524288 + 2 (the two UTF-8 bytes of é) = 1572866, about
  // 1.500002 megabytes, shown as 1.5; the record without a status is counted as "unknown".
  result.records = {record("a", "completed", std::string(1048576, 'h'), std::nullopt),
                    record("b", "completed", std::nullopt, std::string(524288, 'm')),
                    record("c", std::nullopt, "\xc3\xa9", std::nullopt)};
  auto stats = qm::output::visit_result(result, qm::output::StatisticsVisitor());
  EXPECT_EQ(stats.total_records, 3u);
  EXPECT_EQ(stats.status_breakdown, (std::map<std::string, std::uint64_t>{{"completed", 2}, {"unknown", 1}}));
  EXPECT_EQ(stats.total_content_size_bytes, 1572866u);
  EXPECT_EQ(stats.total_content_size_mb, 1.5);
  // job_status comes from the result's own status, and browser_seconds appears as 0.0 when no
  // browser time was set.
  EXPECT_EQ(qm::json::dump(qm::records::crawl_statistics_to_json(stats)),
            R"({"job_status":"completed","total_records":3,"status_breakdown":{"completed":2,"unknown":1},)"
            R"("total_content_size_bytes":1572866,"total_content_size_mb":1.5,"browser_seconds":0.0})");

  // Megabytes round to two decimals: 5243 / 1048576 ≈ 0.0050001 becomes 0.01, 5242 / 1048576 ≈
  // 0.0049992 becomes 0.0, and 1572864 bytes are exactly 1.5.
  const std::pair<std::size_t, double> sizes[] = {{5243, 0.01}, {5242, 0.0}, {0, 0.0}, {1048576 * 3 / 2, 1.5}};
  for (auto [bytes, mb] : sizes) {
    CrawlResult one;
    one.records = {record("x", std::nullopt, std::string(bytes, 'x'))};
    one.browser_seconds_used = 2.25;
    auto s = qm::output::visit_result(one, qm::output::StatisticsVisitor());
    EXPECT_EQ(s.total_content_size_mb, mb) << bytes;
    EXPECT_EQ(s.browser_seconds, 2.25);
  }
}

TEST(CrawlSearch, HitsAndSnippetWindows) {
  const std::string eighty(80, 'a');
  const std::string long_tail(100, 'z');
  std::string dotted_i;  // each İ lower-cases to two characters
  for (int i = 0; i < 200; ++i) dotted_i += "\xc4\xb0";
  // A snippet of nullopt expects no hit; an empty string expects a hit whose page text gave
  // nothing to show, as when only the URL matched.
  struct Case {
    const char* name;
    CrawlRecord record;
    std::string query;
    std::optional<std::string> snippet;  // none: no hit
  };
  // Snippets keep up to 80 characters before the match and 80 after its end, add "..." on each cut
  // side, turn line feeds into blanks and trim the ends. In "first occurrence", "Q one " plus 75
  // z's is the match and the 80 characters after it. In "markdown before html" only markdown is
  // searched, so the html's "price" gives no hit. In the last case each İ lowers to two
  // characters, so the match stands at character 400 of the lowered text, past the 201-character
  // page, and only "..." remains.
  const Case cases[] = {
      {"case-insensitive text", record("u1", std::nullopt, std::nullopt, "The PRICE is right"), "Price",
       "The PRICE is right"},
      {"matched by URL only", record("https://shop/price", std::nullopt, std::nullopt, "nothing"), "Price", ""},
      {"no match", record("u", std::nullopt, "<b>x</b>"), "price", std::nullopt},
      {"markdown before html", record("u", std::nullopt, "price", "none"), "price", std::nullopt},
      {"html when no markdown", record("u", std::nullopt, "a price"), "price", "a price"},
      {"exactly 80 before", record("u", std::nullopt, std::nullopt, eighty + "Q" + long_tail), "q",
       eighty + "Q" + std::string(80, 'z') + "..."},
      {"81 before", record("u", std::nullopt, std::nullopt, "b" + eighty + "Q"), "q", "..." + eighty + "Q"},
      {"line feeds become blanks, ends trimmed", record("u", std::nullopt, std::nullopt, "\n first\nQ\nlast \n"), "q",
       "first Q last"},
      {"first occurrence", record("u", std::nullopt, std::nullopt, "Q one " + long_tail + " Q two"), "q",
       "Q one " + std::string(75, 'z') + "..."},
      {"empty query, empty text", record("u"), "", ""},
      {"empty query, long text", record("u", std::nullopt, std::nullopt, std::string(90, 'k')), "",
       std::string(80, 'k') + "..."},
      {"lower-casing lengthens the text", record("u", std::nullopt, std::nullopt, dotted_i + "Q"), "q", "..."},
  };
  for (const auto& c : cases) {
    CrawlResult result;
    result.records = {c.record};
    // Each case holds one record, so it expects either no hit or exactly one carrying that
    // record's URL.
    auto hits = qm::output::visit_result(result, qm::output::SearchVisitor(c.query));
    if (!c.snippet) {
      EXPECT_TRUE(hits.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(hits.size(), 1u) << c.name;
    EXPECT_EQ(hits[0].url, c.record.url) << c.name;
    EXPECT_EQ(hits[0].snippet, *c.snippet) << c.name;
  }
}

TEST(CrawlCompare, SortedSetsOfUrls) {
  CrawlResult a, b;
  a.records = {record("https://x/b"), record("https://x/a"), record("https://x/a"), record("https://x/c")};
  b.records = {record("https://x/d"), record("https://x/a"), record("https://x/B")};
  auto urls = [](const CrawlResult& result) { return qm::output::visit_result(result, qm::output::PageUrlsVisitor()); };
  // added holds b's URLs missing from a, removed holds a's missing from b, and common those in
  // both.
  auto diff = qm::output::compare_url_sets(urls(a), urls(b));
  EXPECT_EQ(diff.added, (std::vector<std::string>{"https://x/B", "https://x/d"}));
  EXPECT_EQ(diff.removed, (std::vector<std::string>{"https://x/b", "https://x/c"}));
  EXPECT_EQ(diff.common, (std::vector<std::string>{"https://x/a"}));
  EXPECT_EQ(diff.count_a, 3u);
  EXPECT_EQ(diff.count_b, 3u);

  auto same = qm::output::compare_url_sets(urls(a), urls(a));
  EXPECT_TRUE(same.added.empty() && same.removed.empty());
  EXPECT_EQ(same.common.size(), 3u);
}

TEST(CrawlAnalysis, MissingAndUnreadableRawResults) {
  qm::test::TempWorkDir work;
  std::filesystem::create_directories("output");
  // Ids resolve here to output/<id>.json: "good" is a one-record result, "bad" a cut-off text, and
  // "none" has no file.
  qm::fs::write_file_atomic("output/good.json", R"({"status":"completed","records":[{"url":"u"}]})").value();
  qm::fs::write_file_atomic("output/bad.json", "{").value();

  using qm::output::compare_sources;
  using qm::output::open_crawl_result;
  // A missing result is no error: the outer value is present but holds no source, and a comparison
  // whose first crawl is missing is likewise empty.
  EXPECT_FALSE(open_crawl_result("none").value().has_value());
  EXPECT_FALSE(compare_sources(open_crawl_result("none"), open_crawl_result("good")).value().has_value());
  EXPECT_EQ(qm::output::statistics_of(*open_crawl_result("good").value()).value().total_records, 1u);
  // The first crawl's error comes first; a missing first one still lets the second one's error through.
  EXPECT_FALSE(compare_sources(open_crawl_result("bad"), open_crawl_result("none")));
  EXPECT_FALSE(compare_sources(open_crawl_result("none"), open_crawl_result("bad")));
  // An unparsable file still opens as a source; its error appears only when an analysis reads it.
  EXPECT_FALSE(qm::output::statistics_of(*open_crawl_result("bad").value()));
  EXPECT_FALSE(qm::output::search_in(*open_crawl_result("bad").value(), ""));
}

// The mapped walk and the record reader give the same answers, errors included, on texts the walk takes
// and on texts it leaves to the reader.
TEST(CrawlAnalysis, TheFileWalkAnswersAsTheRecordReaderDoes) {
  qm::test::TempWorkDir work;
  std::filesystem::create_directories("output");
  // Wraps record texts in a completed result; more is spliced in after the records array as
  // further top-level keys.
  auto doc = [](const std::string& records, const std::string& more = "") {
    return R"({"status":"completed","records":[)" + records + "]" + more + "}";
  };
  // As a record's json value, 505 levels of brackets are still taken by the reader while 600
  // exceed it; the walk takes neither.
  std::string deep_505, deep_600;
  for (int i = 0; i < 505; ++i) deep_505 += "[";
  for (int i = 0; i < 505; ++i) deep_505 += "]";
  for (int i = 0; i < 600; ++i) deep_600 += "[";
  for (int i = 0; i < 600; ++i) deep_600 += "]";
  struct Case {
    const char* name;
    std::string text;
    bool walked;  // the walk vouches for it (else the reader decides)
  };
  // A case marked false is left to the reader, which may still accept it, as with the 505-level
  // nesting.
  const Case cases[] = {
      {"plain",
       doc(R"({"url":"https://s/Price","status":"ok","html":"<p>A price</p>"},{"url":"b","markdown":"PRICE"})",
           R"(,"browserSecondsUsed":3,"total":2,"cursor":{"a":[1,2.5,true,null]},"extra":"x")"),
       true},
      {"escapes in the page", doc(R"({"url":"u","html":"<a href=\"/price\">x</a>\nnice \\ tab\there"})"), true},
      {"unicode escapes", doc(R"({"url":"u","markdown":"\u0050RICE \u00e9t\u00E9 \ud83d\ude00 nice"})"), true},
      {"dotted capital I before the match",
       doc(R"({"url":"u","markdown":"\u0130\u0130\u0130 price"},{"url":"v","markdown":"İİİİ price"})"), true},
      {"Kelvin sign", doc(R"({"url":"u","markdown":"\u212Aelvin"},{"url":"K","markdown":"Kelvin"})"), true},
      {"non-ASCII text", doc(R"({"url":"https://s/été","markdown":"déjà vu, déjà PRICE ça"})"), true},
      {"nulls are absent", doc(R"({"url":"u","status":null,"html":null,"markdown":null,"json":null})"), true},
      {"escaped key names", doc(R"({"ur\u006c":"https://esc","m\u0061rkdown":"price"})"), true},
      {"further keys of every kind",
       doc(R"({"url":"u","json":{"z":[{"a":-0.5e-3}],"b":"\/"},"metadata":{"n":18446744073709551615}})",
           R"(,"total":null,"browserSecondsUsed":null,"id":"x")"),
       true},
      {"slash escapes", doc(R"({"url":"u","markdown":"a\/b price"})"), true},
      {"no records key", R"({"status":"running"})", true},
      {"a big integer further", doc(R"({"url":"u"})", R"(,"big":123456789012345678901234567890)"), false},
      {"nesting the reader still takes", doc(R"({"url":"u","json":)" + deep_505 + "}"), false},
      {"nesting beyond the reader", doc(R"({"url":"u","json":)" + deep_600 + "}"), false},
      {"repeated url", doc(R"({"url":"a","url":"b"})"), false},
      {"repeated status", R"({"status":"a","status":"b"})", false},
      {"bad escape", doc(R"({"url":"u","html":"\x"})"), false},
      {"lone surrogate", doc(R"({"url":"u","html":"\ud800 x"})"), false},
      {"bad atom in a further key", doc(R"({"url":"u","x":tru})"), false},
      {"leading zero", doc(R"({"url":"u"})", R"(,"x":01)"), false},
      {"number out of range", doc(R"({"url":"u"})", R"(,"x":1e400)"), false},
      {"total with a fraction", doc(R"({"url":"u"})", R"(,"total":1.5)"), false},
      {"negative zero total", doc(R"({"url":"u"})", R"(,"total":-0)"), false},
      {"records null", R"({"records":null})", false},
      {"a record that is no object", doc(R"(["u"])"), false},
      {"status null", R"({"status":null,"records":[]})", false},
      {"url null", doc(R"({"url":null})"), false},
      {"trailing text", doc(R"({"url":"u"})") + " {}", false},
      // A value left unread would be passed over by counting brackets, and the stray brace taken as the end.
      {"a colon after a string", doc(R"({"url":"u":"v"}})"), false},
      {"a colon after a further string", doc(R"({"url":"u"})", R"(,"x":[{"a":"b":1}}])"), false},
      {"byte-order mark", "\xEF\xBB\xBF" + doc(R"({"url":"u"})"), false},
      {"raw control character", doc("{\"url\":\"u\",\"html\":\"a\tb\"}"), false},
      {"invalid UTF-8", doc("{\"url\":\"u\",\"html\":\"\xff\"}"), false},
      {"empty", "", false},
      {"not an object", "[]", false},
  };
  // The queries meet escaped quotes and slashes in the pages, non-ASCII text, the empty query, an
  // i with a combining dot and a tab.
  const char* queries[] = {"price", "Price", "\"/price\"", "nice", "a/b", "é", "", "kelvin", "i\xcc\x87", "\t"};
  // Maps success to "" and failure to its displayed message, so two errors compare by message.
  auto text_of = [](const auto& answer) -> std::string {
    if (!answer) return "error: " + qm::api::display_api_error(answer.error());
    return "";
  };
  for (const auto& c : cases) {
    qm::fs::write_file_atomic("output/j.json", c.text).value();
    // Opening only locates the file, so even an invalid text yields a source here.
    auto source = qm::output::open_crawl_result("j").value();
    ASSERT_TRUE(source) << c.name;
    qm::records::ResultView head;
    auto raw = qm::fs::LoadedFile::read(source->file).value();
    // scan_crawl_result reports whether the walk answered from the file's bytes on its own; the
    // record callback ignores every record.
    EXPECT_EQ(qm::output::scan::scan_crawl_result(
                  raw.text(), raw.capacity(), [](const auto&) {}, head),
              c.walked)
        << c.name;

    auto exact = qm::output::parse_crawl_result_text(c.text);
    auto stats = qm::output::statistics_of(*source);
    if (exact) {
      ASSERT_TRUE(stats) << c.name << ": " << text_of(stats);
      EXPECT_EQ(qm::json::dump(qm::records::crawl_statistics_to_json(*stats)),
                qm::json::dump(qm::records::crawl_statistics_to_json(
                    qm::output::visit_result(*exact, qm::output::StatisticsVisitor()))))
          << c.name;
      auto urls = qm::output::page_urls_of(*source).value();
      // Comparing with an empty set puts every URL under removed, so each dump shows the whole
      // sorted, de-duplicated URL list.
      auto diff = qm::output::compare_url_sets(urls, {});
      EXPECT_EQ(qm::json::dump(qm::records::crawl_diff_to_json(diff)),
                qm::json::dump(qm::records::crawl_diff_to_json(
                    qm::output::compare_url_sets(qm::output::visit_result(*exact, qm::output::PageUrlsVisitor()), {}))))
          << c.name;
      for (const char* query : queries) {
        auto hits = qm::output::search_in(*source, query).value();
        auto expected = qm::output::visit_result(*exact, qm::output::SearchVisitor(query));
        ASSERT_EQ(hits.size(), expected.size()) << c.name << " / " << query;
        for (std::size_t i = 0; i < hits.size(); ++i) {
          EXPECT_EQ(hits[i].url, expected[i].url) << c.name << " / " << query;
          EXPECT_EQ(hits[i].snippet, expected[i].snippet) << c.name << " / " << query;
        }
      }
    } else {
      // When the reader rejects the text, all three analyses must fail with the reader's own
      // message, whatever the walk did first.
      const std::string error = "error: " + qm::api::display_api_error(exact.error());
      EXPECT_EQ(text_of(stats), error) << c.name;
      EXPECT_EQ(text_of(qm::output::search_in(*source, "x")), error) << c.name;
      EXPECT_EQ(text_of(qm::output::page_urls_of(*source)), error) << c.name;
    }
  }
}

TEST(CrawlAnalysis, AsciiSearchWithoutCase) {
  using qm::output::find_ascii_nocase;
  const std::string long_text = std::string(1000, 'x') + "NeedLe" + std::string(40, 'y');
  EXPECT_EQ(find_ascii_nocase(long_text, "needle"), 1000u);
  EXPECT_EQ(find_ascii_nocase(long_text, "needles"), std::string_view::npos);
  EXPECT_EQ(find_ascii_nocase("ab", ""), 0u);
  EXPECT_EQ(find_ascii_nocase("a", "ab"), std::string_view::npos);
  // "@" and "`", like "[" and "{", differ only in bit 0x20, as capital and small letters do;
  // folding them would find "`{" in "@`[{" at position 1.
  EXPECT_EQ(find_ascii_nocase("@`[{", "`{"), std::string_view::npos);  // only letters fold
  EXPECT_EQ(find_ascii_nocase("xx@[", "@["), 2u);
  // Moving one B through all 40 positions tries every offset; with "ab" appended the match starts
  // at at - 1 when an a precedes the B, and at 40 when the B opens the text.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'a');
    text.replace(at, 1, "B");
    EXPECT_EQ(find_ascii_nocase(text, "b"), at);
    if (at + 2 <= 40) {
      EXPECT_EQ(find_ascii_nocase(text + "ab", "ab"), at == 0 ? 40u : at - 1) << at;
    }
  }
}

// The search compares a page character by character only where a character that lower-cases into the query's
// first one stands, and lower-cases each on its own: that holds for every character but the two it treats
// apart (the dotted capital I, two characters lower-cased; the capital sigma, whose neighbours decide).
TEST(CrawlSearch, EveryCharacterLowerCasesOnItsOwnButTheTwoTreatedApart) {
  // All code points in 272 blocks of 0x1000, each block lowered in one call and compared with
  // ICU's one-character mapping.
  for (char32_t first = 0; first <= 0x10FFFF; first += 0x1000) {
    // A block of characters, each between blanks (which neither are cased nor let a neighbour through).
    std::string block, expected;
    for (char32_t c = first; c < first + 0x1000; ++c) {
      // Surrogates cannot be encoded as characters; U+0130 and U+03A3 are the two lowered
      // otherwise and are checked below.
      if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x130 || c == 0x3A3) continue;
      qm::json::append_utf8(block, c);
      block += ' ';
      qm::json::append_utf8(expected, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
      expected += ' ';
    }
    ASSERT_EQ(qm::output::to_lower_text(block), expected) << "block " << static_cast<std::uint32_t>(first);
  }
  // İ becomes i plus a combining dot; Σ becomes ς ending a word after a letter ("ΟΣ" to "ος") and
  // σ when alone or followed by a letter ("ΟΣΟ" to "οσο").
  EXPECT_EQ(qm::output::to_lower_text("\u0130"), "i\u0307");
  EXPECT_EQ(qm::output::to_lower_text("\u03a3 \u039f\u03a3 \u039f\u03a3\u039f"),
            "\u03c3 \u03bf\u03c2 \u03bf\u03c3\u03bf");
}

// Pages in mixed scripts: where the query stands, found character by character, is where lower-casing the
// whole page finds it, whatever the page holds before the match and whatever the query's case folding.
TEST(CrawlSearch, PagesInAnyScriptMatchAsLowerCasingThemWhole) {
  // Sharp s in both cases, dotted and dotless i, sigma in every position, CJK and fullwidth
  // letters, the Kelvin and angstrom signs, and an empty page.
  const std::string pages[] = {
      "Die \u1E9E und die Stra\u00dfe, GR\u00d6SSE gro\u00df",
      "\u0130stanbul'da \u0130ndirim: \u00dcr\u00fcn FIYATI \u0130\u0130\u0130 clearance \u0131\u0130i",
      "\u039f\u0394\u039f\u03a3 \u03bf\u03b4\u03bf\u03c2 \u03a3\u039f\u03a6\u0399\u0391 \u03c3\u03bf\u03c6\u03af\u03b1 "
      "\u0395\u039b\u039b\u0391\u03a3.",
      "\u6771\u4eac\u306e\u30bb\u30fc\u30eb \uff23\uff2c\uff25\uff21\uff32 \ud55c\uad6d\uc5b4 \u212aelvin \u212b",
      "A\u0130 \u0130i\u0307 K\u212a\u212ak caf\u00c9 CAF\u00c9 ma\u00f1ana MA\u00d1ANA",
      "",
  };
  const std::string queries[] = {"clearance",
                                 "Stra\u00dfe",
                                 "\u00fcR\u00dcN",
                                 "fiyati",
                                 "\u0130",
                                 "i",
                                 "i\u0307",
                                 "\u0307",
                                 "\u03c3\u03bf\u03c6\u03af\u03b1",
                                 "\u03bf\u03c2",
                                 "\u03c3",
                                 "\u03a3\u039f",
                                 "\u6771\u4eac",
                                 "\uff43\uff4c",
                                 "kelvin",
                                 "kk",
                                 "\u00e5",
                                 "caf\u00e9",
                                 "ma\u00f1ana",
                                 "ai",
                                 "\u0131",
                                 "",
                                 "\u1e9e",
                                 "gro\u00df"};
  for (const auto& page : pages) {
    for (const auto& query : queries) {
      // match_in_lowered, which lowers the page whole, is the reference; match_in must find the
      // same position or the same miss.
      const qm::output::TextQuery q(query);
      const auto expected = qm::output::match_in_lowered(page, q);
      EXPECT_EQ(qm::output::match_in(page, q), expected) << page << " / " << query;
      // And as the page stands in a JSON text, escaped or not.
      for (const std::string& raw :
           {qm::json::dump(qm::json::Value(page)), qm::json::dump(qm::json::Value(page + "\n"))}) {
        // Stripping the dumped quotes leaves the escaped body for RawText; the appended "\n"
        // forces at least one escape into it.
        auto text = qm::json::RawText::read(std::string_view(raw).substr(1, raw.size() - 2));
        ASSERT_TRUE(text);
        std::string unescaped;
        // On a match, unescaped receives the decoded page text, which must equal RawText's.
        const auto found = qm::output::match_in(*text, q, unescaped);
        EXPECT_EQ(found, qm::output::match_in_lowered(text->text(), q)) << raw << " / " << query;
        if (found) {
          EXPECT_EQ(unescaped, text->text());
        }
      }
    }
  }
}

// A crawl of such pages, read either way: its hits and snippets are those of lower-casing each page whole.
TEST(CrawlSearch, MixedScriptCrawlsGiveTheExactReadersHitsAndSnippets) {
  qm::test::TempWorkDir work;
  std::filesystem::create_directories("output");
  const std::string words[] = {"\u0130ndirim",       "Stra\u00dfe", "\u039f\u0394\u039f\u03a3",
                               "\u6771\u4eac",       "CLEARANCE",   "\u00dcR\u00dcN",
                               "price \u6771\u4eac", "\u212aelvin", "\u03c3\u03bf\u03c6\u03af\u03b1"};
  CrawlResult result;
  // 60 records of 40 words, word (i*7 + w*(i % 5 + 1)) % 9, with a line feed after words 0, 9, 18,
  // 27 and 36; markdown is dropped when i % 3 == 0, so a third of the pages are searched in their
  // html.
  for (std::size_t i = 0; i < 60; ++i) {
    std::string text;
    for (std::size_t w = 0; w < 40; ++w)
      text += words[(i * 7 + w * (i % 5 + 1)) % std::size(words)] + (w % 9 ? " " : "\n");
    result.records.push_back(record("https://shop.test/" + words[i % std::size(words)] + "/" + std::to_string(i),
                                    "completed", "<p>" + text + "</p>",
                                    i % 3 ? std::optional<std::string>(text) : std::nullopt));
  }
  qm::fs::write_file_atomic("output/mixed.json", qm::records::serialize_crawl_result_pretty(result)).value();
  auto source = qm::output::open_crawl_result("mixed").value();
  ASSERT_TRUE(source);
  // "indir" finds nothing: a dotted capital I lower-cases to "i" and a combining dot.
  for (const char* query : {"clearance", "\u00fcr\u00fcn", "\u0130NDIR", "i\u0307ndir", "indir", "stra\u00dfe",
                            "\u03bf\u03b4\u03bf\u03c2", "\u6771", "kelvin", "PRICE \u6771", "shop.test/\u00fc"}) {
    const qm::output::TextQuery q(query);
    std::vector<qm::records::SearchHit> expected;
    for (const auto& r : result.records) {
      // The search's own rule: markdown if present, else html; the URL is tried only when the page
      // misses, giving an empty snippet.
      const std::string page = r.markdown ? *r.markdown : r.html ? *r.html : std::string();
      if (auto at = qm::output::match_in_lowered(page, q)) {
        expected.push_back({r.url, qm::output::snippet_of(page, *at, q.characters)});
      } else if (qm::output::match_in_lowered(r.url, q)) {
        expected.push_back({r.url, ""});
      }
    }
    auto hits = qm::output::search_in(*source, query).value();
    const auto read = qm::output::visit_result(result, qm::output::SearchVisitor(query));
    ASSERT_EQ(hits.size(), expected.size()) << query;
    ASSERT_EQ(read.size(), expected.size()) << query;
    // Every query but "indir" must hit at least one record.
    EXPECT_EQ(hits.empty(), std::string_view(query) == "indir") << query;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].url, expected[i].url) << query;
      EXPECT_EQ(hits[i].snippet, expected[i].snippet) << query;
      EXPECT_EQ(read[i].url, expected[i].url) << query;
      EXPECT_EQ(read[i].snippet, expected[i].snippet) << query;
    }
  }
}

}  // namespace
