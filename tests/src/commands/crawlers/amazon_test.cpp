// The Amazon search crawler: the real search page fixture, the card rules and the run's parameters.

#include <cmath>
#include <tuple>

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

// Builds a search-result div whose data-asin is the given text; an empty asin gives data-asin="",
// which parse_amazon_card refuses (the card returns null in the card-rules test).
std::string card(const std::string& asin, const std::string& inner) {
  return "<div data-component-type=\"s-search-result\" data-asin=\"" + asin + "\">" + inner + "</div>";
}
// Every card built here passes the title rule: the heading links to /dp/<asin> and reads "Item
// <asin>", and `more` lands after the h2 inside the same card, where the price, rating and flag
// spans are looked up.
std::string titled(const std::string& asin, const std::string& more = "") {
  return card(asin, "<h2><a href=\"/dp/" + asin + "\"><span>Item " + asin + "</span></a></h2>" + more);
}
std::string page(const std::string& cards) { return "<html><body>" + cards + "</body></html>"; }

// The product of a page holding one card.
std::optional<Value> one_card(const std::string& html, std::string_view domain = "com") {
  // Three outcomes: nullopt when the page does not hold exactly one card, a null Value when
  // parse_amazon_card refuses the card, or the product's JSON object; callers use is_object to
  // tell a parsed card from a refused one.
  qm::html::Document doc(page(html));
  auto cards = doc.select_all(std::string(kAmazonCardSelector));
  if (cards.size() != 1) return std::nullopt;
  // The marketplace is dereferenced without a check, so `domain` must be a known marketplace key.
  auto product = parse_amazon_card(cards[0], *marketplace_for_domain(domain));
  if (!product) return Value();
  return amazon_product_to_json(*product);
}

// Each test gets a fresh temp dir, a CrawlerService that points the API base address at the fake
// and sets credentials, and a TestApp rooted in that dir that records emitted events.
class AmazonSearch : public ::testing::Test {
 protected:
  qm::test::TempDir dir;
  qm::test::CrawlerService service;
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(dir.path());

  // Runs a fresh crawler's start_search to completion on the global runtime executor; the task id
  // "t-2" is what the progress events carry.
  SearchResult search(const Value& params) {
    AmazonSearchCrawler crawler;
    return qm::test::await(qm::rt::Runtime::global().executor(),
                           crawler.start_search(service.client, params, app, "t-2"));
  }
};

// Checks the crawler end to end against a saved real search page: fields read from five chosen
// cards, per-card invariants over all 22 cards, the sponsored count, and the exact body of the
// single content request.
TEST_F(AmazonSearch, TheRealSearchPageGivesWhatItsCardsShow) {
  // The saved search page lives beside the sources, not in them; without it there is nothing to check.
  auto page = qm::fs::read_file(qm::test::shared_fixture("amazon_search.html"));
  // The fixture is read from disk at run time, so a missing file skips the test instead of failing
  // it.
  if (!page) GTEST_SKIP() << "the saved search page is not there: " << page.error();
  // One scripted answer is enough because no "pages" key means one page is fetched.
  service.page(*page);
  auto result = search(Value{{"query", "portable charger"}});
  ASSERT_TRUE(result) << result.error();
  // The space in the query becomes '+' in the k parameter.
  EXPECT_EQ(result->search_url, "https://www.amazon.com/s?k=portable+charger");
  ASSERT_EQ(result->item_count, 22u);
  ASSERT_EQ(result->data.size(), 22u);

  // What the page shows on five cards: the title, the price with its struck list price, the link around
  // the title's h2, the stars and the count of the ratings link's label.
  struct Shown {
    std::size_t card;
    const char* asin;
    const char* name;
    Value price, list_price, rating;
    const char* ratings;
    const char* url;  // the start of the link, character references decoded
    bool sponsored;
  };
  // `card` indexes result->data, so these rows hold only while products keep the page's card
  // order.
  const Shown shown[] = {
      {0, "B0FQVG4RWW",
       "Portable Charger with Wall Plug, Slim USB C Power Bank with Built-in Cables, 10000mah LED Display External "
       "Battery Pack Compatible with iPhone/Android & More (Black)",
       25.18, 34.99, 4.5, "381",
       "https://www.amazon.com/sspa/click?ie=UTF8&spc=MToyMjQ4MTM4NDg4NTA3NjUxOjE3ODY4OTQ3NTE6c3BfYXRmOjMwMTA2ODY2Mj"
       "I5OTgwMjo6MDo6&url=%2FCoowisty-Portable-10000mah-External-Compatible%2Fdp%2FB0FQVG4RWW%2F",
       true},
      // Its count reads "(84.7K)" beside an "Overall Pick" badge.
      {2, "B0CB1FW5FC",
       "INIU 45W Fast Charging Portable Charger, Smaller 10000mAh Travel Power Bank | Flight-Safe, Detachable USB C "
       "Cable, Travel Essential, External Battery Phone Pack for iPhone 17 Samsung S26 iPad etc",
       21.59, 23.99, 4.4, "84,753",
       "https://www.amazon.com/INIU-Portable-High-Speed-Flashlight-Compatible/dp/B0CB1FW5FC/ref=sr_1_3?dib=", false},
      {7, "B0CXDXP8VR",
       "Anker Power Bank, 20,000mAh Travel Essential, Built-in USB-C Cable(Black) | 1 USB-C and 1 USB-A port, for "
       "MacBook Pro/Air, iPhone 17/16/15/14, Samsung, Switch and more",
       69.99, nullptr, 4.6, "9,190",
       "https://www.amazon.com/Anker-Portable-Charger-Charging-Battery/dp/B0CXDXP8VR/ref=sr_1_8?dib=", false},
      // A "Recycled materials" badge in a widget.
      {11, "B0CH7ZNF2W",
       "iWALK Portable Charger for iPhone 17/16/15 USB-C Small Power Bank 20W 4,500mAh Fast Charging Battery Pack "
       "Compatible with iPhone 15/16/17 Plus/17 Pro/17 Pro Max, Samsung Galaxy S25/S24/S23 Android",
       24.99, nullptr, 4.3, "13,352", "https://www.amazon.com/sspa/click?ie=UTF8&spc=", true},
      {14, "B0D7PPG25F",
       "Jackery Explorer 1000 v2 Portable Power Station,1070Wh,1500W | 1 Hr Fast Charge, LiFePO4 Battery, 100W USB-C "
       "Output, Solar Generator for Camping, Emergency, RV (Solar Panel Optional)",
       499.0, 559.0, 4.7, "3,553",
       "https://www.amazon.com/Jackery-Explorer-Portable-Generator-Emergency/dp/B0D7PPG25F/ref=sr_1_15?dib=", false},
  };
  for (const auto& c : shown) {
    const Value& product = result->data[c.card];
    EXPECT_EQ(product["asin"], c.asin) << c.card;
    EXPECT_EQ(product["name"], c.name) << c.card;
    EXPECT_EQ(product["price"], c.price) << c.card;
    EXPECT_EQ(product["listPrice"], c.list_price) << c.card;
    EXPECT_EQ(product["averageRating"], c.rating) << c.card;
    EXPECT_EQ(product["numberOfRatings"], c.ratings) << c.card;
    ASSERT_TRUE(product["url"].is_string()) << c.card;
    // Only the prefix is compared, so whatever follows it in the link may change without failing
    // the check.
    EXPECT_TRUE(product["url"].get<std::string>().starts_with(c.url)) << product["url"];
    EXPECT_EQ(product["isSponsored"], c.sponsored) << c.card;
  }

  // Every card's ratings link is labelled with its exact count and its stars text gives the rating; every
  // link leads to its own product.
  const char* counts[] = {"381",    "226",    "84,753", "458",    "7",     "84,753", "1,576", "9,190",
                          "1,143",  "236",    "20,283", "13,352", "4,323", "551",    "3,553", "2,291",
                          "10,478", "13,352", "2,718",  "22,199", "1,547", "1,002"};
  const double ratings[] = {4.5, 4.2, 4.4, 4.6, 4.6, 4.4, 4.2, 4.6, 3.8, 4.6, 4.2,
                            4.3, 4.6, 4.3, 4.7, 4.5, 4.4, 4.3, 4.4, 4.4, 4.6, 4.3};
  int sponsored = 0;
  // Invariants that hold for every card on the page, not only the five chosen ones.
  for (std::size_t i = 0; i < 22; ++i) {
    const Value& product = result->data[i];
    EXPECT_EQ(product["numberOfRatings"], counts[i]) << i;
    EXPECT_EQ(product["averageRating"], ratings[i]) << i;
    const std::string url = product["url"].get<std::string>();
    const std::string asin = product["asin"].get<std::string>();
    EXPECT_TRUE(url.starts_with("https://www.amazon.com/")) << url;
    // A sponsored link carries the product path percent-encoded inside its url= parameter (see
    // card 0 above), so either form of the /dp/<asin> path is accepted.
    EXPECT_TRUE(url.find("/dp/" + asin) != std::string::npos || url.find("%2Fdp%2F" + asin) != std::string::npos)
        << url;
    EXPECT_TRUE(product["image"].get<std::string>().starts_with("https://m.media-amazon.com/images/")) << i;
    EXPECT_EQ(product["currency"], "USD");
    EXPECT_TRUE(product["price"].is_number()) << i;
    // The bool adds as 0 or 1, counting the sponsored cards.
    sponsored += product["isSponsored"].get<bool>();
    // Eleven keys, the same set the minimal card dump in the card-rules test lists, with absent
    // values kept as null.
    EXPECT_EQ(product.size(), 11u);
  }
  EXPECT_EQ(sponsored, 6);  // cards 0, 1, 6, 11, 16 and 21 hold the sponsored label

  // A one-page search makes exactly one content request.
  auto requests = service.fake.requests_to("content");
  ASSERT_EQ(requests.size(), 1u);
  // Compared as exact text, so key order matters: the selector wait reuses the card selector with
  // single quotes and the navigation timeout of 60000.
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

// Page 1 keeps A and drops the card with no asin, the card B whose title is blank, and the
// repeated A. Page 2 keeps B, drops A as already seen, and keeps C.
TEST_F(AmazonSearch, PagesDomainAndRepeatsAcrossPages) {
  service.page(page(titled("A") + card("", "<h2><span>no asin</span></h2>") + card("B", "<h2><span> </span></h2>") +
                    titled("A")));
  service.page(page(titled("B") + titled("A") + titled("C")));
  // "+2" counts as 2 pages, and the query's spaces are not trimmed: "  usb hub " is sent as
  // "++usb+hub+".
  auto result = search(Value{{"query", "  usb hub "}, {"pages", "+2"}, {"domain", "co.uk"}});
  ASSERT_TRUE(result) << result.error();
  std::vector<std::string> asins;
  for (const auto& product : result->data) asins.push_back(product["asin"].get<std::string>());
  // B was skipped on page 1 for lack of a title, so page 2's B is kept.
  EXPECT_EQ(asins, (std::vector<std::string>{"A", "B", "C"}));
  // The co.uk marketplace sets the currency and the host that the relative /dp/A link is resolved
  // against.
  EXPECT_EQ(result->data[0]["currency"], "GBP");
  EXPECT_EQ(result->data[0]["url"], "https://www.amazon.co.uk/dp/A");
  auto requests = service.fake.requests_to("content");
  ASSERT_EQ(requests.size(), 2u);
  auto first = qm::json::parse(requests[0].body).value();
  EXPECT_EQ(first["url"], "https://www.amazon.co.uk/s?k=++usb+hub+");
  EXPECT_EQ(first["setExtraHTTPHeaders"]["Accept-Language"], "en-GB,en;q=0.9");
  // Only pages after the first carry &page=N; page 1's URL has no page parameter.
  EXPECT_EQ(qm::json::parse(requests[1].body).value()["url"], "https://www.amazon.co.uk/s?k=++usb+hub+&page=2");
  std::vector<std::string> events;
  // Each fetched page emits one crawler-progress event, in order, carrying the page number, the
  // task id and the total page count.
  for (const auto& [name, payload] : app->events()) events.push_back(name + " " + qm::json::dump(payload));
  EXPECT_EQ(events, (std::vector<std::string>{R"(crawler-progress {"page":1,"task_id":"t-2","total_pages":2})",
                                              R"(crawler-progress {"page":2,"task_id":"t-2","total_pages":2})"}));
}

TEST_F(AmazonSearch, AnUnknownMarketplaceIsRefusedBeforeAnyFetch) {
  // Keys are matched exactly: a partial key, an empty one and an upper-case one are all refused,
  // with unknown_marketplace_text naming the key.
  for (const char* domain : {"uk", "", "DE"}) {
    auto result = search(Value{{"query", "hub"}, {"domain", domain}});
    ASSERT_FALSE(result) << domain;
    EXPECT_EQ(result.error(), unknown_marketplace_text(domain));
  }
  // The refusal comes before any content request is sent or any event is emitted.
  EXPECT_TRUE(service.fake.requests_to("content").empty());
  EXPECT_TRUE(app->events().empty());
  // Absent or not a text, the key is "com".
  service.page(page(titled("A")), 2);
  // A missing domain and a numeric domain both fall back to "com".
  for (const Value& params : {Value{{"query", "hub"}}, Value{{"query", "hub"}, {"domain", 5}}}) {
    auto result = search(params);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->search_url, "https://www.amazon.com/s?k=hub");
  }
}

// page_count accepts only a text of digits with an optional leading '+'. "7" is capped at 5, while
// "0", a sign, a decimal, a leading blank, an empty text, an overflowing number, a JSON number, an
// empty object and a non-object all give 1.
TEST(AmazonParameters, PageCountAndMarketplaceRows) {
  const std::pair<Value, std::uint32_t> pages[] = {
      {Value{{"pages", "3"}}, 3},  {Value{{"pages", "+3"}}, 3}, {Value{{"pages", "0"}}, 1},
      {Value{{"pages", "7"}}, 5},  {Value{{"pages", "-1"}}, 1}, {Value{{"pages", "2.0"}}, 1},
      {Value{{"pages", " 2"}}, 1}, {Value{{"pages", ""}}, 1},   {Value{{"pages", "99999999999"}}, 1},
      {Value{{"pages", 3}}, 1},    {Value::object(), 1},        {Value("x"), 1},
  };
  for (const auto& [params, count] : pages) EXPECT_EQ(page_count(params), count) << params;

  // The returned marketplace row carries the host, the currency and the Accept-Language header the
  // requests send.
  auto us = marketplace_for_domain("com");
  ASSERT_TRUE(us);
  EXPECT_EQ(us->host, "www.amazon.com");
  EXPECT_EQ(us->currency, "USD");
  EXPECT_EQ(us->accept_language, "en-US,en;q=0.9");
  // A key that names no marketplace is refused, never searched on another one.
  for (const char* key : {"", "DE", "uk", "co.uk ", "com.de"}) EXPECT_FALSE(marketplace_for_domain(key)) << key;
  EXPECT_EQ(unknown_marketplace_text("uk"), R"(Unknown Amazon marketplace "uk")");
  EXPECT_EQ(marketplace_for_domain("co.uk")->accept_language, "en-GB,en;q=0.9");
  EXPECT_EQ(marketplace_for_domain("com.be")->currency, "EUR");
  EXPECT_EQ(marketplace_for_domain("com.be")->accept_language, "fr-BE,nl-BE;q=0.9,en;q=0.8");
  // The environment variable replaces the co.jp host, which lets a test point that marketplace at
  // a local address.
  qm::env::set("QUIVERMANTLE_AMAZON_HOST_CO_JP", "127.0.0.1:9");
  EXPECT_EQ(marketplace_for_domain("co.jp")->host, "127.0.0.1:9");
}

// Card-level rules on the "com" marketplace, whose prices use a decimal point and comma grouping.
TEST(AmazonCards, PriceRatingAndFlagRules) {
  // Puts the whole price text in the a-offscreen span, the first place a price is read from.
  auto offscreen = [](const std::string& text) {
    return titled("X", "<span class=\"a-price\"><span class=\"a-offscreen\">" + text + "</span></span>");
  };
  // Splits the price into a-price-whole and an optional a-price-fraction span; an empty `f` leaves
  // the fraction span out.
  auto whole = [](const std::string& w, const std::string& f) {
    std::string fraction = f.empty() ? "" : "<span class=\"a-price-fraction\">" + f + "</span>";
    return titled("X", "<span class=\"a-price\"><span class=\"a-price-whole\">" + w + "</span>" + fraction + "</span>");
  };
  // The stars text goes in the a-icon-alt span.
  auto rating = [](const std::string& text) { return titled("X", "<span class=\"a-icon-alt\">" + text + "</span>"); };
  struct Case {
    std::string html;
    const char* key;
    Value expected;
  };
  // On "com", commas are grouping marks and are dropped. "12,99" reads as 1299, and "1.299,00"
  // becomes "1.29900", which reads 1.299. Two points, no digits, or 400 nines give null; the whole
  // and fraction parts join into 1299.99; a fraction with a letter gives null.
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
      {titled(
           "X",
           "<span class=\"a-price\"><span class=\"a-offscreen\">-</span><span class=\"a-price-whole\">5</span></span>"),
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
      {card("X", "<h2><a href=\"https://other/x\"><span>t</span></a></h2>"), "url", "https://other/x"},
      {card("X", "<h2><a href=\"//cdn/x\"><span>t</span></a></h2>"), "url", "https://www.amazon.com//cdn/x"},
      {card("X", "<h2><a href=\"\"><span>t</span></a></h2>"), "url", "https://www.amazon.com"},
      {card("X", "<h2><span>t</span></h2>"), "url", nullptr},
      {card("X", "<h2><span>fallback</span><a><span> </span></a></h2>"), "name", "fallback"},
  };
  // Each case must parse to an object before its key is compared, so a refused card fails loudly
  // instead of comparing against null.
  for (const auto& c : cases) {
    auto product = one_card(c.html);
    ASSERT_TRUE(product && product->is_object()) << c.html;
    EXPECT_EQ((*product)[c.key], c.expected) << c.key << " of " << c.html;
  }
  // An empty asin refuses the whole card, not just one field.
  EXPECT_TRUE(one_card(card("", "<h2><span>t</span></h2>"))->is_null());
  // A title link whose text is blank, with no other heading text to fall back to, also refuses the
  // card.
  EXPECT_TRUE(one_card(card("X", "<h2><a><span> </span></a></h2>"))->is_null());
  // The smallest accepted card: a present but missing value stays as null, the currency comes from
  // the marketplace, and both flags default to false.
  EXPECT_EQ(qm::json::dump(*one_card(card("X", "<h2><span>t</span></h2>"))),
            R"({"asin":"X","averageRating":null,"currency":"USD","image":null,"isPrime":false,"isSponsored":false,)"
            R"("listPrice":null,"name":"t","numberOfRatings":null,"price":null,"url":null})");
}

// Shared case shape for the tests below, which can pick the marketplace through expect_cards.
struct CardCase {
  std::string html;
  const char* key;
  Value expected;
};

// ASSERT_TRUE returns from this helper only, so a failing case skips the rest of the list while
// the calling test carries on.
void expect_cards(const std::vector<CardCase>& cases, std::string_view domain = "com") {
  for (const auto& c : cases) {
    auto product = one_card(c.html, domain);
    ASSERT_TRUE(product && product->is_object()) << c.html;
    EXPECT_EQ((*product)[c.key], c.expected) << c.key << " of " << c.html << " on " << domain;
  }
}

// The aria-label holds the count as a label, while the shown text can be an abbreviation such as
// "(84.7K)".
std::string ratings_link(const std::string& label, const std::string& shown) {
  return "<a aria-label=\"" + label +
         "\" href=\"/dp/X#customerReviews\"><span class=\"a-size-mini s-underline-text\">" + shown + "</span></a>";
}
// The underlined small-text span is one of the places a rating count is read from when no label
// gives one.
std::string underline(const std::string& text) {
  return "<span class=\"a-size-base s-underline-text\">" + text + "</span>";
}
// A widget span's text can be a count or any badge text, so it counts only when it reads as a
// count.
std::string widget(const std::string& text) {
  return "<span data-csa-c-type=\"widget\"><span class=\"a-size-base a-color-base\">" + text + "</span></span>";
}

// Resolves the card's url when the link wraps the heading rather than sitting inside it.
TEST(AmazonCards, TitleLinkFallsBackToTheLinkAroundTheHeading) {
  expect_cards({
      // Today's cards: the link wraps the h2.
      {card("X", "<a href=\"/dp/X/ref=1\"><h2 aria-label=\"t\"><span>t</span></h2></a>"), "url",
       "https://www.amazon.com/dp/X/ref=1"},
      {card("X", "<a href=\"https://www.amazon.com/dp/X\"><div><h2><span>t</span></h2></div></a>"), "url",
       "https://www.amazon.com/dp/X"},
      {card("X", "<span><a href=\"/near\"><h2><span>t</span></h2></a></span>"), "url", "https://www.amazon.com/near"},
      // A link without an href is none.
      {card("X", "<a name=\"n\"><h2><span>t</span></h2></a>"), "url", nullptr},
      // A link beside the heading does not enclose it.
      {card("X", "<a href=\"/image\"><img class=\"s-image\" src=\"i\"></a><h2><span>t</span></h2>"), "url", nullptr},
  });
  // A link around the whole card is not the card's own.
  qm::html::Document doc(page("<a href=\"/elsewhere\">" + card("X", "<h2><span>t</span></h2>") + "</a>"));
  // The url field is optional, and the dereference assumes the card parses, which the asin X and
  // title t make sure of.
  auto cards = doc.select_all(std::string(kAmazonCardSelector));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(parse_amazon_card(cards[0], *marketplace_for_domain("com"))->url, std::nullopt);
}

// The count comes from the ratings link's label when it holds one; otherwise it comes from the
// selector texts that pass is_rating_count.
TEST(AmazonCards, RatingCountIsTheLabelsExactCountOrACountTheRulesFind) {
  expect_cards({
      {titled("X", ratings_link("84,753 ratings", "(84.7K)")), "numberOfRatings", "84,753"},
      {titled("X", ratings_link("1 rating", "(1)")), "numberOfRatings", "1"},
      // The label wins over the Part's selectors.
      {titled("X", underline("(9)") + ratings_link("1,576 ratings", "(1.5K)")), "numberOfRatings", "1,576"},
      // A label without a count leaves it to the selectors, whose texts count only when they read as one.
      {titled("X", ratings_link("ratings", "") + underline("(84.7K)")), "numberOfRatings", "(84.7K)"},
      {titled("X", underline(" (1,234) ")), "numberOfRatings", "(1,234)"},
      {titled("X", widget("1,234")), "numberOfRatings", "1,234"},
      {titled("X", widget("Carbon impact")), "numberOfRatings", nullptr},
      {titled("X", widget("Products highlighted as 'Overall Pick' are:")), "numberOfRatings", nullptr},
      {titled("X", underline("Leave ad feedback") + widget("2,718")), "numberOfRatings", "2,718"},
      // A link to the reviews without a label is no ratings link.
      {titled("X", "<a href=\"#customerReviews\">(12)</a>" + widget("Recycled materials")), "numberOfRatings", nullptr},
  });
  // On "de" the label's count is returned exactly as written, point grouping included, and is not
  // normalized.
  expect_cards({{titled("X", ratings_link("84.753 Sternebewertungen", "84.753")), "numberOfRatings", "84.753"}}, "de");

  // A count is digit groups of three after a lead group of one to three digits, or Indian-style
  // pairs, separated by a comma, a point or a blank, optionally in balanced brackets. A decimal is
  // allowed only before a K or M suffix. "4.5", "12,34" and "1234,567" fail the grouping.
  const std::pair<const char*, bool> counts[] = {
      {"84,753", true},
      {"1.234", true},
      {"1 234", true},
      {"1\xE2\x80\xAF"
       "234",
       true},
      {"1,00,000", true},
      {"(381)", true},
      {"(84.7K)", true},
      {"1K", true},
      {"2.5 M", true},
      {"7", true},
      {"4.5", false},
      {"12,34", false},
      {"1,2345", false},
      {"1234,567", false},
      {"(1,234", false},
      {"", false},
      {"Carbon impact", false},
      {"84.7KB", false},
      {"1.2.3K", false},
      {"-5", false},
  };
  for (const auto& [text, count] : counts) EXPECT_EQ(is_rating_count(text), count) << text;
  // count_in_label takes the count out of a label's text; a stars text yields none.
  EXPECT_EQ(count_in_label("84,753 ratings"), "84,753");
  EXPECT_EQ(count_in_label("4.5 out of 5 stars"), std::nullopt);
}

// Marketplaces flagged decimal_comma read a comma as the decimal mark and a point or blank as
// grouping.
TEST(AmazonCards, DecimalCommaStorefrontsReadTheirOwnNumbers) {
  auto offscreen = [](const std::string& text) {
    return titled("X", "<span class=\"a-price\"><span class=\"a-offscreen\">" + text + "</span></span>");
  };
  auto strike = [](const std::string& text) {
    return titled(
        "X", "<span class=\"a-price\" data-a-strike=\"true\"><span class=\"a-offscreen\">" + text + "</span></span>");
  };
  auto rating = [](const std::string& text) { return titled("X", "<span class=\"a-icon-alt\">" + text + "</span>"); };
  const std::string euro = " \xE2\x82\xAC";
  // On these marketplaces "12,99" reads 12.99 and "1.299,00" reads 1299. Two commas give null, and
  // a point-decimal rating text is still read.
  for (const char* domain : {"de", "fr", "it", "es", "nl", "com.be", "at"}) {
    expect_cards({{offscreen("12,99" + euro), "price", 12.99},
                  {offscreen("1.299,00" + euro), "price", 1299.0},
                  {offscreen("1\xE2\x80\xAF"
                             "299,00" +
                             euro),
                   "price", 1299.0},
                  {offscreen("12,9,9" + euro), "price", nullptr},
                  {strike("19,99" + euro), "listPrice", 19.99},
                  {rating("4,5 von 5 Sternen"), "averageRating", 4.5},
                  {rating("4.5 out of 5 stars"), "averageRating", 4.5},
                  {titled("X",
                          "<span class=\"a-price\"><span class=\"a-price-whole\">1.299,</span>"
                          "<span class=\"a-price-fraction\">00</span></span>"),
                   "price", 1299.0}},
                 domain);
  }
  // Other currency texts around the number do not change how it is read.
  expect_cards({{offscreen("R$ 1.299,90"), "price", 1299.9}}, "com.br");
  expect_cards({{offscreen("1 299,00 kr"), "price", 1299.0}}, "se");
  expect_cards({{offscreen("1.299,00 TL"), "price", 1299.0}}, "com.tr");
  expect_cards({{offscreen("1 299,00 K\xC4\x8D"), "price", 1299.0}}, "cz");
  expect_cards({{offscreen("99,99 z\xC5\x82"), "price", 99.99}}, "pl");
  // Decimal-point storefronts read as before, the United States one exactly as the card rules say.
  for (const char* domain :
       {"com", "ca", "co.uk", "co.jp", "in", "com.mx", "com.au", "sg", "ae", "sa", "eg", "ie", "cn"}) {
    expect_cards({{offscreen("$1,299.99"), "price", 1299.99},
                  {offscreen("12,99" + euro), "price", 1299.0},
                  {offscreen("1.299,00" + euro), "price", 1.299},
                  {rating("4,5 von 5 Sternen"), "averageRating", nullptr}},
                 domain);
  }
  // The decimal_comma flag on the marketplace row decides which of the two readings applies.
  EXPECT_TRUE(marketplace_for_domain("de")->decimal_comma);
  EXPECT_FALSE(marketplace_for_domain("co.uk")->decimal_comma);
}

// Each marketplace row names whether the rating comes before the scale or after it, with "glued"
// marking a scale-first text with no blank before the rating.
TEST(AmazonCards, EachMarketplaceReadsTheRatingWhereItsPagesWriteIt) {
  auto rating = [](const std::string& text) { return titled("X", "<span class=\"a-icon-alt\">" + text + "</span>"); };
  // How each storefront's pages write the stars of a card, and the form its row reads them by: every real
  // text holds the rating and the scale 5, which reads on any form, so the form is checked beside it.
  constexpr RatingForm first = RatingForm::rating_first, scale = RatingForm::scale_first,
                       glued = RatingForm::scale_first_glued;
  const std::tuple<const char*, const char*, double, RatingForm> forms[] = {
      {"com", "4.5 out of 5 stars", 4.5, first},        {"ca", "4.1 out of 5 stars", 4.1, first},
      {"co.uk", "3.9 out of 5 stars", 3.9, first},      {"de", "4,5 von 5 Sternen", 4.5, first},
      {"fr", "4,2 sur 5 étoiles", 4.2, first},          {"it", "4,3 su 5 stelle", 4.3, first},
      {"es", "4,4 de 5 estrellas", 4.4, first},         {"co.jp", "5つ星のうち4.4", 4.4, glued},
      {"in", "4.0 out of 5 stars", 4.0, first},         {"com.br", "4,7 de 5 estrelas", 4.7, first},
      {"com.mx", "4.6 de 5 estrellas", 4.6, first},     {"com.au", "3.5 out of 5 stars", 3.5, first},
      {"nl", "4,1 van 5 sterren", 4.1, first},          {"sg", "4.8 out of 5 stars", 4.8, first},
      {"ae", "4.2 out of 5 stars", 4.2, first},         {"sa", "4.3 من 5 نجوم", 4.3, first},
      {"se", "4,6 av 5 stjärnor", 4.6, first},          {"pl", "4,4 na 5 gwiazdek", 4.4, first},
      {"com.be", "4,5 sur 5 étoiles", 4.5, first},      {"at", "3,8 von 5 Sternen", 3.8, first},
      {"com.tr", "5 yıldız üzerinden 4,5", 4.5, scale}, {"eg", "4.1 من 5 نجوم", 4.1, first},
      {"ie", "4.7 out of 5 stars", 4.7, first},         {"cz", "4,2 z 5 hvězdiček", 4.2, first},
      {"cn", "4.5 颗星，最多 5 颗星", 4.5, first},
  };
  // Each row's form is checked beside the reading, because a text holding only the rating and 5
  // would read the same under any form.
  for (const auto& [domain, text, expected, form] : forms) {
    EXPECT_EQ(marketplace_for_domain(domain)->rating_form, form) << domain;
    expect_cards({{rating(text), "averageRating", expected}}, domain);
    // With a count after it the text holds three numbers, and the storefront's form alone finds the rating.
    expect_cards({{rating(std::string(text) + " (1.234)"), "averageRating", expected}}, domain);
  }

  // Scale-first texts give null when the number after the scale is above 5 or the scale is not 5.
  // The rating-first "com" takes the first number even over a scale of 10, so "5 out of 10 stars"
  // gives 5.0.
  const std::tuple<const char*, const char*, Value> texts[] = {
      // Full marks, a blank or a full stop beside the numbers, and the scale with no rating after it.
      {"co.jp", "5つ星のうち5.0", 5.0},
      {"com.tr", "5 yıldız üzerinden 5,0", 5.0},
      {"com", "5.0 out of 5 stars", 5.0},
      {"co.jp", "5つ星のうち 3.9", 3.9},
      {"com", "4.4 out of 5 stars.", 4.4},
      {"co.jp", "5つ星のうち", nullptr},
      {"com.tr", "5 yıldız üzerinden", nullptr},
      // A page in another storefront's form gives the rating, never the scale.
      {"co.jp", "4.4 out of 5 stars", 4.4},
      {"com.tr", "4,5 von 5 Sternen", 4.5},
      {"com.tr", "4.5 out of 5 stars", 4.5},
      {"de", "5 yıldız üzerinden 4,5", 4.5},
      {"com", "5つ星のうち4.4", 4.4},
      // Without the scale 5 beside the rating, the storefront's form alone decides.
      {"com", "4 Stars", 4.0},
      {"com", "4.5 out of 10 stars", 4.5},
      {"com", "5 out of 10 stars", 5.0},
      {"com", "5 stars (12)", 5.0},
      {"com.tr", "5 yıldız üzerinden 4,5.", 4.5},
      {"com.tr", "5 yıldız üzerinden 7,5", nullptr},
      {"com.tr", "10 yıldız üzerinden 7,5", nullptr},
      {"co.jp", "5つ星のうち4.4 (1,234)", 4.4},
      {"co.jp", "Amazon プライム", nullptr},
  };
  for (const auto& [domain, text, expected] : texts) expect_cards({{rating(text), "averageRating", expected}}, domain);
}

}  // namespace
