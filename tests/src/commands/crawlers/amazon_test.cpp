// The Amazon search crawler: the real search page fixture, the card rules and the run's parameters.

#include <cmath>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/commands/crawlers/amazon.hpp"
#include "tests/src/commands/crawlers/crawler_env.hpp"
#include "tests/support/await.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/test_app.hpp"

namespace {

using namespace qm::app::crawlers;
using qm::json::Value;

std::string card(const std::string& asin, const std::string& inner) {
  return "<div data-component-type=\"s-search-result\" data-asin=\"" + asin + "\">" + inner + "</div>";
}
std::string titled(const std::string& asin, const std::string& more = "") {
  return card(asin, "<h2><a href=\"/dp/" + asin + "\"><span>Item " + asin + "</span></a></h2>" + more);
}
std::string page(const std::string& cards) { return "<html><body>" + cards + "</body></html>"; }

// The product of a page holding one card.
std::optional<Value> one_card(const std::string& html) {
  qm::html::Document doc(page(html));
  auto cards = doc.select_all(std::string(kAmazonCardSelector));
  if (cards.size() != 1) return std::nullopt;
  auto product = parse_amazon_card(cards[0], marketplace_for_domain("com"));
  if (!product) return Value();
  return amazon_product_to_json(*product);
}

class AmazonSearch : public ::testing::Test {
 protected:
  qm::test::TempDir dir;
  qm::test::CrawlerService service;
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(dir.path());

  SearchResult search(const Value& params) {
    AmazonSearchCrawler crawler;
    return qm::test::await(qm::rt::Runtime::global().executor(), crawler.start_search(service.client, params, app, "t-2"));
  }
};

TEST_F(AmazonSearch, TheRealSearchPageGivesItsTwentyTwoProducts) {
  service.page(qm::fs::read_file(qm::test::shared_fixture("amazon_search.html")).value());
  auto result = search(Value{{"query", "portable charger"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->search_url, "https://www.amazon.com/s?k=portable+charger");
  ASSERT_EQ(result->item_count, 22u);
  ASSERT_EQ(result->data.size(), 22u);

  const Value& first = result->data[0];
  EXPECT_EQ(first["asin"], "B0FQVG4RWW");
  EXPECT_TRUE(first["name"].get<std::string>().starts_with("Portable Charger with Wall Plug, Slim USB C Power"));
  // This page puts its title link around the h2, so "h2 a" finds no link.
  EXPECT_TRUE(first["url"].is_null()) << first["url"];
  EXPECT_TRUE(first["image"].get<std::string>().starts_with("https://")) << first["image"];
  EXPECT_EQ(first["price"], 25.18);
  EXPECT_EQ(first["listPrice"], 34.99);
  EXPECT_EQ(first["averageRating"], 4.5);
  EXPECT_EQ(first["currency"], "USD");
  EXPECT_EQ(first["isSponsored"], true);
  EXPECT_TRUE(first["numberOfRatings"].is_string()) << first;

  const Value& plain = result->data[7];  // no list price, not sponsored
  EXPECT_EQ(plain["asin"], "B0CXDXP8VR");
  EXPECT_EQ(plain["price"], 69.99);
  EXPECT_TRUE(plain["listPrice"].is_null());
  EXPECT_EQ(plain["isSponsored"], false);
  // Character references in titles are decoded.
  EXPECT_TRUE(result->data[4]["name"].get<std::string>().starts_with("W&P 45W")) << result->data[4]["name"];
  EXPECT_EQ(result->data[14]["price"], 499.0);

  int sponsored = 0;
  for (const auto& product : result->data) {
    sponsored += product["isSponsored"].get<bool>();
    EXPECT_EQ(product.size(), 11u);
  }
  EXPECT_EQ(sponsored, 6);  // cards 0, 1, 6, 11, 16 and 21 hold the sponsored label

  auto requests = service.fake.requests_to("content");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"url":"https://www.amazon.com/s?k=portable+charger","viewport":{"width":1280,"height":720},)"
            R"("gotoOptions":{"waitUntil":"networkidle0","timeout":60000,"referer":"https://www.google.com/"},)"
            R"("waitForSelector":{"selector":"div[data-component-type='s-search-result']","timeout":60000},)"
            R"("userAgent":"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) )"
            R"(Chrome/131.0.0.0 Safari/537.36","setExtraHTTPHeaders":{"Accept":"text/html,application/xhtml+xml,)"
            R"(application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8","Accept-Encoding":"gzip, deflate, br",)"
            R"("Accept-Language":"en-US,en;q=0.9","Cache-Control":"max-age=0","Sec-Fetch-Dest":"document",)"
            R"("Sec-Fetch-Mode":"navigate","Sec-Fetch-Site":"cross-site","Sec-Fetch-User":"?1",)"
            R"("Upgrade-Insecure-Requests":"1"},"bestAttempt":true})");
}

TEST_F(AmazonSearch, PagesDomainAndRepeatsAcrossPages) {
  service.page(page(titled("A") + card("", "<h2><span>no asin</span></h2>") + card("B", "<h2><span> </span></h2>") +
                    titled("A")));
  service.page(page(titled("B") + titled("A") + titled("C")));
  auto result = search(Value{{"query", "  usb hub "}, {"pages", "+2"}, {"domain", "co.uk"}});
  ASSERT_TRUE(result) << result.error();
  std::vector<std::string> asins;
  for (const auto& product : result->data) asins.push_back(product["asin"].get<std::string>());
  // B was skipped on page 1 for lack of a title, so page 2's B is kept.
  EXPECT_EQ(asins, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(result->data[0]["currency"], "GBP");
  EXPECT_EQ(result->data[0]["url"], "https://www.amazon.co.uk/dp/A");
  auto requests = service.fake.requests_to("content");
  ASSERT_EQ(requests.size(), 2u);
  auto first = qm::json::parse(requests[0].body).value();
  EXPECT_EQ(first["url"], "https://www.amazon.co.uk/s?k=++usb+hub+");
  EXPECT_EQ(first["setExtraHTTPHeaders"]["Accept-Language"], "en-GB,en;q=0.9");
  EXPECT_EQ(qm::json::parse(requests[1].body).value()["url"], "https://www.amazon.co.uk/s?k=++usb+hub+&page=2");
  std::vector<std::string> events;
  for (const auto& [name, payload] : app->events()) events.push_back(name + " " + qm::json::dump(payload));
  EXPECT_EQ(events, (std::vector<std::string>{R"(crawler-progress {"page":1,"task_id":"t-2","total_pages":2})",
                                              R"(crawler-progress {"page":2,"task_id":"t-2","total_pages":2})"}));
}

TEST(AmazonParameters, PageCountAndMarketplaceRows) {
  const std::pair<Value, std::uint32_t> pages[] = {
      {Value{{"pages", "3"}}, 3}, {Value{{"pages", "+3"}}, 3},  {Value{{"pages", "0"}}, 1},
      {Value{{"pages", "7"}}, 5}, {Value{{"pages", "-1"}}, 1},  {Value{{"pages", "2.0"}}, 1},
      {Value{{"pages", " 2"}}, 1}, {Value{{"pages", ""}}, 1},   {Value{{"pages", "99999999999"}}, 1},
      {Value{{"pages", 3}}, 1},   {Value::object(), 1},         {Value("x"), 1},
  };
  for (const auto& [params, count] : pages) EXPECT_EQ(page_count(params), count) << params;

  for (const char* key : {"com", "", "DE", "uk", "co.uk "}) {
    auto row = marketplace_for_domain(key);
    EXPECT_EQ(row.host, "www.amazon.com") << key;
    EXPECT_EQ(row.currency, "USD") << key;
    EXPECT_EQ(row.accept_language, "en-US,en;q=0.9") << key;
  }
  EXPECT_EQ(marketplace_for_domain("co.uk").accept_language, "en-GB,en;q=0.9");
  EXPECT_EQ(marketplace_for_domain("com.be").currency, "EUR");
  EXPECT_EQ(marketplace_for_domain("com.be").accept_language, "fr-BE,nl-BE;q=0.9,en;q=0.8");
  qm::env::set("QUIVERMANTLE_AMAZON_HOST_CO_JP", "127.0.0.1:9");
  EXPECT_EQ(marketplace_for_domain("co.jp").host, "127.0.0.1:9");
}

TEST(AmazonCards, PriceRatingAndFlagRules) {
  auto offscreen = [](const std::string& text) {
    return titled("X", "<span class=\"a-price\"><span class=\"a-offscreen\">" + text + "</span></span>");
  };
  auto whole = [](const std::string& w, const std::string& f) {
    std::string fraction = f.empty() ? "" : "<span class=\"a-price-fraction\">" + f + "</span>";
    return titled("X", "<span class=\"a-price\"><span class=\"a-price-whole\">" + w + "</span>" + fraction + "</span>");
  };
  auto rating = [](const std::string& text) { return titled("X", "<span class=\"a-icon-alt\">" + text + "</span>"); };
  struct Case {
    std::string html;
    const char* key;
    Value expected;
  };
  const Case cases[] = {
      {offscreen("$1,299.00"), "price", 1299.0},
      {offscreen("12,99 \xE2\x82\xAC"), "price", 1299.0},
      {offscreen("1.299,00 \xE2\x82\xAC"), "price", 1.299},
      {offscreen("1.2.3"), "price", nullptr},
      {offscreen("free"), "price", nullptr},
      {offscreen(std::string(400, '9')), "price", nullptr},
      {whole("1,299.", "99"), "price", 1299.99},
      {whole("12", ""), "price", 12.0},
      {whole("1.299,", "00"), "price", 1299.0},
      {whole("12", "9x"), "price", nullptr},
      // An offscreen element without digits decides alone.
      {titled("X", "<span class=\"a-price\"><span class=\"a-offscreen\">-</span><span class=\"a-price-whole\">5</span></span>"),
       "price", nullptr},
      // A struck-through price is the list price, never the price.
      {titled("X", "<span class=\"a-price\" data-a-strike=\"true\"><span class=\"a-offscreen\">$9.50</span></span>"),
       "listPrice", 9.5},
      {titled("X", "<span class=\"a-price\" data-a-strike=\"true\"><span class=\"a-offscreen\">$9.50</span></span>"),
       "price", nullptr},
      {rating("4.5 out of 5 stars"), "averageRating", 4.5},
      {rating("4,5 von 5 Sternen"), "averageRating", nullptr},
      {rating("Rated 4.5"), "averageRating", nullptr},
      {titled("X", "<span class=\"puis-sponsored-label-text\">Ad</span>"), "isSponsored", true},
      {titled("X", "<span class=\"a-color-secondary\">SPONSORED</span>"), "isSponsored", true},
      {titled("X", "<span class=\"a-color-secondary\">Other</span><span class=\"a-color-secondary\">Sponsored</span>"),
       "isSponsored", false},
      {titled("X", "<i class=\"a-icon a-icon-prime\"></i>"), "isPrime", true},
      {titled("X"), "isPrime", false},
      {titled("X", "<span class=\"a-size-base s-underline-text\"> (1,234) </span>"), "numberOfRatings", "(1,234)"},
      {card("X", "<h2><a href=\"https://other/x\"><span>t</span></a></h2>"), "url", "https://other/x"},
      {card("X", "<h2><a href=\"//cdn/x\"><span>t</span></a></h2>"), "url", "https://www.amazon.com//cdn/x"},
      {card("X", "<h2><a href=\"\"><span>t</span></a></h2>"), "url", "https://www.amazon.com"},
      {card("X", "<h2><span>t</span></h2>"), "url", nullptr},
      {card("X", "<h2><span>fallback</span><a><span> </span></a></h2>"), "name", "fallback"},
  };
  for (const auto& c : cases) {
    auto product = one_card(c.html);
    ASSERT_TRUE(product && product->is_object()) << c.html;
    EXPECT_EQ((*product)[c.key], c.expected) << c.key << " of " << c.html;
  }
  EXPECT_TRUE(one_card(card("", "<h2><span>t</span></h2>"))->is_null());
  EXPECT_TRUE(one_card(card("X", "<h2><a><span> </span></a></h2>"))->is_null());
  EXPECT_EQ(qm::json::dump(*one_card(card("X", "<h2><span>t</span></h2>"))),
            R"({"asin":"X","averageRating":null,"currency":"USD","image":null,"isPrime":false,"isSponsored":false,)"
            R"("listPrice":null,"name":"t","numberOfRatings":null,"price":null,"url":null})");
}

}  // namespace
