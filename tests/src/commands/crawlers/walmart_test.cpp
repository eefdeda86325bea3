// The Walmart search crawler against pages of the fake rendering service.

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/commands/crawlers/walmart.hpp"
#include "tests/src/commands/crawlers/crawler_env.hpp"
#include "tests/support/await.hpp"
#include "tests/support/member_count.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/test_app.hpp"

namespace {

using namespace qm::app::crawlers;
using qm::json::Value;

// Reads the saved search page from the source tree's fixtures folder.
std::string fixture() {
  return qm::fs::read_file(qm::test::source_dir() + "/tests/src/commands/crawlers/fixtures/walmart_search.html")
      .value();
}

std::string page_with_data(const std::string& data) {
  return "<html><body><script id=\"__NEXT_DATA__\" type=\"application/json\">" + data + "</script></body></html>";
}

// Wraps a JSON items array as a page with one item stack.
std::string stacks(const std::string& items_json) {
  return page_with_data(R"({"props":{"pageProps":{"initialData":{"searchResult":{"itemStacks":[{"items":)" +
                        items_json + "}]}}}}}");
}

class WalmartSearch : public ::testing::Test {
 protected:
  qm::test::TempDir dir;
  qm::test::CrawlerService service;
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(dir.path());

  // Runs a fresh crawler's search on the global runtime and waits for its result, with events
  // tagged by task id "t-1".
  SearchResult search(const Value& params) {
    WalmartSearchCrawler crawler;
    return qm::test::await(qm::rt::Runtime::global().executor(),
                           crawler.start_search(service.client, params, app, "t-1"));
  }
  // The crawler-progress payloads in the order they were emitted.
  std::vector<Value> progress() const {
    std::vector<Value> pages;
    for (const auto& [name, payload] : app->events()) {
      if (name == "crawler-progress") pages.push_back(payload);
    }
    return pages;
  }
};

TEST_F(WalmartSearch, ReadsListingsFromThePageDataAndDropsRepeatsAcrossPages) {
  service.page(fixture());
  // Page two repeats id 111 from page one, adds 444, and has an entry with an empty id.
  service.page(stacks(R"([{"name":"Page two repeat","usItemId":"111"},{"name":"Page two new","usItemId":"444"},)"
                      R"({"name":"Page two empty id","usItemId":""}])"));
  auto result = search(Value{{"query", "usb hub"}, {"pages", "2"}});
  ASSERT_TRUE(result) << result.error();
  // Spaces in the query become "+" in the search URL.
  EXPECT_EQ(result->search_url, "https://www.walmart.com/search?q=usb+hub");

  std::vector<std::string> names;
  for (const auto& product : result->data) names.push_back(product["name"].get<std::string>());
  // Item 111 from page two is dropped as a repeat. Both fixture entries named "No id" stay, but
  // page two's empty-id entry does not.
  EXPECT_EQ(names, (std::vector<std::string>{"Hub & Dock, 7-in-1", "Fallback fields", "Lower-case type is a listing",
                                             "No id", "No id", "Page two new"}));
  EXPECT_EQ(result->item_count, 6u);

  // Records are written with sorted keys, and prices are numbers such as 12.97 and 20.0.
  EXPECT_EQ(qm::json::dump(result->data[0]),
            R"({"availability":"In stock","averageRating":4.5,"brand":"Anker","canonicalUrl":"/ip/hub-dock/111",)"
            R"("fulfillmentType":"FC","image":"https://img/111.jpg","inStock":true,"isSponsored":false,)"
            R"("name":"Hub & Dock, 7-in-1","numberOfReviews":1234,"price":12.97,"priceRange":"",)"
            R"("savings":"SAVE $7.03","seller":"Walmart.com","usItemId":"111","wasPrice":20.0})");
  // Fields absent from the listing come out as null rather than being left out.
  EXPECT_EQ(qm::json::dump(result->data[1]),
            R"({"availability":"OUT_OF_STOCK","averageRating":3.0,"brand":null,"canonicalUrl":null,)"
            R"("fulfillmentType":null,"image":"https://img/222.jpg","inStock":false,"isSponsored":true,)"
            R"("name":"Fallback fields","numberOfReviews":56,"price":10.0,"priceRange":null,"savings":null,)"
            R"("seller":"Shop","usItemId":"222","wasPrice":null})");
  EXPECT_TRUE(result->data[2]["inStock"].is_null());  // a text "true" is not a boolean
  EXPECT_EQ(result->data[2]["usItemId"], "");

  auto requests = service.fake.requests_to("content");
  ASSERT_EQ(requests.size(), 2u);
  // The first request carries the search URL, a 1280x720 viewport, the domcontentloaded wait and
  // the item-stack selector.
  EXPECT_EQ(
      requests[0].body,
      R"({"url":"https://www.walmart.com/search?q=usb+hub","viewport":{"width":1280,"height":720},)"
      R"("gotoOptions":{"waitUntil":"domcontentloaded"},"waitForSelector":{"selector":"[data-testid='item-stack']"}})");
  // Later pages add &page=N to the search URL.
  EXPECT_EQ(qm::json::parse(requests[1].body).value()["url"], "https://www.walmart.com/search?q=usb+hub&page=2");
  auto pages = progress();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(qm::json::dump(pages[1]), R"({"page":2,"task_id":"t-1","total_pages":2})");
}

TEST_F(WalmartSearch, PageDataProblemsEndTheSearchWithTheirText) {
  struct Case {
    std::string page;
    std::string error;  // "" for success with no records
  };
  // A page with no __NEXT_DATA__ script, unparsable script JSON, itemStacks that is not an array,
  // and pageProps that is not an object each fail with their text. Stacks without items succeed
  // with no records.
  const Case cases[] = {
      {"<html><body><script id=other>{}</script></body></html>", "Could not find script tag: script#__NEXT_DATA__"},
      {page_with_data("{\"props\": "), "Failed to parse JSON from script tag: "},
      {page_with_data(R"({"props":{"pageProps":{"initialData":{"searchResult":{"itemStacks":{}}}}}})"),
       "Could not find itemStacks in __NEXT_DATA__"},
      {page_with_data(R"({"props":{"pageProps":[]}})"), "Could not find itemStacks in __NEXT_DATA__"},
      {page_with_data(R"({"props":{"pageProps":{"initialData":{"searchResult":{"itemStacks":[{"title":"x"}]}}}}})"),
       ""},
  };
  for (const auto& c : cases) {
    service.page(c.page);
    auto result = search(Value{{"query", "q"}});
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->item_count, 0u);
      EXPECT_EQ(result->data, Value::array());
    } else {
      ASSERT_FALSE(result) << c.page;
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    }
  }
}

TEST_F(WalmartSearch, AFailedPageEndsTheRunWithItsTextAfterItsProgressEvent) {
  service.page(stacks(R"([{"name":"one","usItemId":"1"}])"));
  // Page two answers 503, so page three is never requested.
  service.fake.script("content", qm::test::FakeAnswer::of_type(503, "text/plain", "busy"));
  auto result = search(Value{{"query", "q"}, {"pages", "3"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "HTTP 503: busy");
  auto pages = progress();
  // The progress event for page two is emitted before its fetch fails, so two events exist.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]["page"], 1);
  EXPECT_EQ(pages[1]["page"], 2);
  EXPECT_EQ(pages[1]["total_pages"], 3);

  // A non-string query stops the search with its own text, without fetching.
  auto unread = search(Value{{"query", 5}});
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "Search query is required");
}

// A member that the product's declaration leaves out is read from the page but never written to a file.
TEST(WalmartItems, EveryMemberOfAProductIsDeclared) {
  // The number of declared members must equal the struct's member count.
  EXPECT_EQ(describe(qm::json::Tag<WalmartProduct>{}).declaration().size(), qm::test::member_count<WalmartProduct>());
}

TEST(WalmartItems, ValueAtPathFollowsObjectKeysOnly) {
  // value_at_path splits the path on dots and follows object keys only: "l.0.x" does not index
  // into the array, and the literal key "d.e" is not matched.
  auto item = qm::json::parse_tree(R"({"a":{"b":{"c":1}},"l":[{"x":1}],"d.e":2})").value();
  EXPECT_NE(value_at_path(item, "a.b.c"), nullptr);
  EXPECT_EQ(value_at_path(item, "a.b.x"), nullptr);
  EXPECT_EQ(value_at_path(item, "l.0.x"), nullptr);
  EXPECT_EQ(value_at_path(item, "d.e"), nullptr);
}

}  // namespace
