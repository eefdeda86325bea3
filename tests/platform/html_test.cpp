// The HTML layer with the selectors the site crawlers use.

#include <gtest/gtest.h>

#include "platform/html/html.hpp"

namespace {

using qm::html::Document;
using qm::html::Selector;

// The same card fixture: two s-search-result divs, the first nested in a widget with a plain and a
// struck price, the second with an empty data-asin and a valueless data-a-strike.
const char* kCards = R"(<!doctype html><html><body>
<div data-csa-c-type="widget">
  <div data-component-type="s-search-result" data-asin="A1" id="c1">
    <h2><a href="/dp/A1"><span>First &amp; best</span></a></h2>
    <img class="s-image other" src="https://img/1.jpg">
    <span class="a-price"><span class="a-offscreen">$1,299.00</span></span>
    <span class="a-price" data-a-strike="true"><span class="a-offscreen">$1,499.00</span></span>
    <span class="a-size-base s-underline-text">1,234</span>
    <i class="a-icon a-icon-prime"></i>
  </div>
</div>
<div data-component-type="s-search-result" data-asin="" id="c2">
  <h2><span>Second</span></h2>
  <span class="a-price" data-a-strike><span class="a-price-whole">9.</span></span>
  <a data-empty="">x</a>
</div>
<div data-component-type='other' data-asin="A3"></div>
<script id="__NEXT_DATA__" type="application/json">{"a": "<b>"}</script>
</body></html>)";

TEST(Html, SelectorsOfTheCrawlersFindTheirElementsInDocumentOrder) {
  Document doc(kCards);
  // Only exact attribute values match, and order follows the document, so index 0 is c1 even
  // though it is nested deeper than c2.
  auto cards = doc.select_all("div[data-component-type='s-search-result']");
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].attribute("id"), "c1");
  EXPECT_EQ(cards[1].attribute("id"), "c2");
  EXPECT_EQ(cards[1].attribute("data-asin"), "");   // present, empty
  // An absent attribute gives nullopt, which is distinct from the empty string above.
  EXPECT_EQ(cards[1].attribute("data-missing"), std::nullopt);

  struct Case {
    int card;
    const char* selector;
    const char* text;  // nullptr: no match
  };
  // Each selector runs from one card only. An expected nullptr means no descendant of that card
  // matches; otherwise the text is the decoded, joined text of the first match.
  const Case cases[] = {
      {0, "h2 a span", "First & best"},
      {1, "h2 a span", nullptr},
      {1, "h2 span", "Second"},
      {0, "img.s-image", ""},
      {0, "span.a-price:not([data-a-strike]) span.a-offscreen", "$1,299.00"},
      {0, "span.a-price[data-a-strike] span.a-offscreen", "$1,499.00"},
      {1, "span.a-price:not([data-a-strike]) span.a-price-whole", nullptr},
      {1, "span.a-price[data-a-strike] span.a-price-whole", "9."},
      {0, "span.a-size-base.s-underline-text", "1,234"},
      {1, "span.a-size-base.s-underline-text", nullptr},
      // The widget is an ancestor of the card: the selector still matches inside it.
      {0, "[data-csa-c-type='widget'] span.a-size-base", "1,234"},
      {0, "i.a-icon-prime", ""},
      {1, "i.a-icon-prime", nullptr},
  };
  for (const auto& c : cases) {
    auto match = cards[c.card].select_first(c.selector);
    if (!c.text) {
      EXPECT_FALSE(match) << c.selector;
      continue;
    }
    ASSERT_TRUE(match) << c.selector;
    EXPECT_EQ(match->text(), c.text) << c.selector;
  }
  EXPECT_EQ(cards[0].select_first("img.s-image")->attribute("src"), "https://img/1.jpg");
  // The element itself is not among its descendants.
  EXPECT_FALSE(cards[0].select_first("div[data-component-type='s-search-result']"));

  // The script's content is returned verbatim, so the <b> in its JSON is not treated as markup.
  auto script = doc.select_first("script#__NEXT_DATA__");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->text(), R"({"a": "<b>"})");
}

TEST(Html, InvalidSelectorsMatchNothing) {
  Document doc(kCards);
  // Each malformed text is refused by parse, and select_all returns an empty list for it instead
  // of failing.
  for (const char* bad : {"", "   ", "##x", "a[=x]", "!", "div)"}) {
    EXPECT_FALSE(Selector::parse(bad)) << bad;
    EXPECT_TRUE(doc.select_all(bad).empty()) << bad;
  }
  // A valid selector still parses after all the refusals.
  EXPECT_TRUE(Selector::parse("div[data-component-type='s-search-result']"));
}

TEST(Html, TextJoinsNestedTextNodesAndSkipsComments) {
  Document doc("<p id=p>12<span>.<!-- no -->99</span>\n</p>");
  auto p = doc.select_first("#p");
  ASSERT_TRUE(p);
  // Text nodes from the nested span are joined in order, the comment is left out and the trailing
  // newline is kept.
  EXPECT_EQ(p->text(), "12.99\n");
  EXPECT_EQ(p->tag_name(), "p");
}

}  // namespace
