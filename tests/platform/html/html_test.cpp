// The HTML layer with the selectors the site crawlers use.

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/html/html.hpp"
#include "platform/html/selector_shape.hpp"

namespace {

using qm::html::Document;
using qm::html::Selector;

// Two search-result cards: c1 is nested in a widget div and has both a plain and a struck-through
// price, while c2 has an empty data-asin and a data-a-strike with no value. A third div differs
// only in its data-component-type, and a JSON script closes the body, so selectors testing
// attribute presence and attribute value can be told apart.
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
  // Only divs whose attribute equals s-search-result match, so the 'other' div is left out. Order
  // follows the document, so index 0 is c1 even though it sits deeper, inside the widget.
  auto cards = doc.select_all("div[data-component-type='s-search-result']");
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].attribute("id"), "c1");
  EXPECT_EQ(cards[1].attribute("id"), "c2");
  EXPECT_EQ(cards[1].attribute("data-asin"), "");  // present, empty
  // An absent attribute gives nullopt, while one present with no text gives an empty string, so
  // callers can tell the two apart.
  EXPECT_EQ(cards[1].attribute("data-missing"), std::nullopt);

  struct Case {
    std::size_t card;
    const char* selector;
    const char* text;  // nullptr: no match
  };
  // Each case runs select_first from one card, so only that card's descendants can match. The
  // expected text is the joined text of the first match, with &amp; already decoded; an img or i
  // gives an empty string. For c2, the valueless data-a-strike still counts as present, which is
  // why its :not case finds nothing.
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
    // A null text means the selector must find nothing inside this card, and the case is finished
    // before match is dereferenced.
    if (!c.text) {
      EXPECT_FALSE(match) << c.selector;
      continue;
    }
    // ASSERT ends the test on an empty result, so match-> is never reached without a match.
    ASSERT_TRUE(match) << c.selector;
    EXPECT_EQ(match->text(), c.text) << c.selector;
  }
  EXPECT_EQ(cards[0].select_first("img.s-image")->attribute("src"), "https://img/1.jpg");
  // The element itself is not among its descendants.
  EXPECT_FALSE(cards[0].select_first("div[data-component-type='s-search-result']"));

  // Selecting from the Document searches the whole tree. The script's text is its raw content, so
  // the <b> inside the JSON stays as characters and is not parsed as a tag.
  auto script = doc.select_first("script#__NEXT_DATA__");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->text(), R"({"a": "<b>"})");
}

// Each bad selector must be refused both by Selector::parse and by select_all, which returns an
// empty list instead of failing.
TEST(Html, InvalidSelectorsMatchNothing) {
  Document doc(kCards);
  // The last one passes the grammar check and is refused by modest itself.
  for (const char* bad : {"", "   ", "##x", "a[=x]", "!", "div)", "div:no-such-class"}) {
    EXPECT_FALSE(Selector::parse(bad)) << bad;
    EXPECT_TRUE(doc.select_all(bad).empty()) << bad;
  }
  // Selectors share their thread's parser: a refusal leaves it able to compile the next one.
  EXPECT_EQ(doc.select_all("div[data-component-type='s-search-result']").size(), 2u);
}

// is_supported_selector is a grammar check run on selector text before modest sees it. It accepts
// the subset the crawlers use and refuses malformed text as well as pseudo-elements, namespaces,
// escapes, comments, control characters, a :has starting with a combinator, and :not nested as
// deeply as the last case; a newline counts as whitespace.
TEST(Html, SelectorTextIsCheckedBeforeModestSeesIt) {
  const std::pair<const char*, bool> texts[] = {
      // modest's own parser never returns on these.
      {"[]x]", false},
      {"[ ]x]", false},
      {"[]]", false},
      {"div", true},
      {"*", true},
      {"#id.a.b", true},
      {"h2 a span", true},
      {"ul > li + li ~ li", true},
      {"a, b ,c", true},
      {"[x]", true},
      {"[ x = 'y' ]", true},
      {"[x=\"y z\" i]", true},
      {"[x~=y]", true},
      {"[x|=y]", true},
      {"[x^=y]", true},
      {"[x$=y]", true},
      {"[x*='#customerReviews']", true},
      {"span.a-price:not([data-a-strike]) span.a-offscreen", true},
      {"li:nth-child(2n+1)", true},
      {"li:nth-of-type( -n + 3 )", true},
      {"li:nth-child(odd)", true},
      {"p:first-child", true},
      {"div:has(> img)", false},
      {"div:has(img)", true},
      {"-x", true},
      {"--x", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"", false},
      {" ", false},
      {"[", false},
      {"[x", false},
      {"]", false},
      {"[x=]", false},
      {"[=x]", false},
      {"[x==y]", false},
      {"[x='y]", false},
      {"[x='a\\'b']", false},
      {"a\\b", false},
      {"a,", false},
      {",a", false},
      {"a >", false},
      {"> a", false},
      {"a > > b", false},
      {"::before", false},
      {"a::after", false},
      {":not(", false},
      {":not()", false},
      {"li:nth-child()", false},
      {"li:nth-child(n+)", false},
      {"ns|a", false},
      {"@media", false},
      {"a/*c*/", false},
      {"a\nb", true},
      {"a\x01", false},
      {":not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(a))))))))))))))))", false},
  };
  for (const auto& [text, supported] : texts) EXPECT_EQ(qm::html::is_supported_selector(text), supported) << text;

  // Descendant and child combinators only climb to ancestors; lists, siblings and combinators inside a
  // pseudo-class reach elsewhere. The leading compounds are those an ancestor would have to match.
  struct Shape {
    const char* text;
    bool ancestors_only;
    std::size_t leading;
  };
  // leading counts the compounds before the last one, so 'h2 a span' and 'div.x > div span.c' each
  // give two and a single compound gives none. A list, a sibling combinator or a combinator inside
  // :not makes ancestors_only false, and leading is then zero.
  const Shape shapes[] = {
      {"img.s-image", true, 0}, {"span:not([data-a-strike])", true, 0},
      {"h2 a span", true, 2},   {"div.x > div span.c", true, 2},
      {"a, b", false, 0},       {"a + b", false, 0},
      {"a ~ b", false, 0},      {"span:not(.a .b)", false, 0},
  };
  for (const auto& shape : shapes) {
    auto found = qm::html::selector_shape(shape.text);
    ASSERT_TRUE(found) << shape.text;
    EXPECT_EQ(found->ancestors_only, shape.ancestors_only) << shape.text;
    EXPECT_EQ(found->leading.size(), shape.leading) << shape.text;
  }
  // The tag name is lowered to div, while the class A-b and the id Id keep their case. For the
  // attribute compound only the attribute's name is kept, not its value.
  auto widget = qm::html::selector_shape("[data-csa-c-type='widget'] DIV.A-b#Id span");
  ASSERT_TRUE(widget && widget->leading.size() == 2);
  EXPECT_EQ(widget->leading[0].attributes, std::vector<std::string>{"data-csa-c-type"});
  EXPECT_EQ(widget->leading[1].tag, "div");
  EXPECT_EQ(widget->leading[1].classes, std::vector<std::string>{"A-b"});
  EXPECT_EQ(widget->leading[1].id, "Id");
  // Text that fails the grammar check gives no shape at all.
  EXPECT_FALSE(qm::html::selector_shape("[]x]"));
}

// EXPECT_EXIT runs the block in a child process. If parsing loops, alarm(10) kills the child with
// SIGALRM, which fails ExitedWithCode(0); exit code 1 means one of the three texts was accepted or
// select_all found matches.
TEST(Html, ASelectorThatWouldHangModestIsRefusedAtOnce) {
  // Run apart, so a parser that loops is ended by the alarm instead of hanging the test.
  EXPECT_EXIT(
      {
        alarm(10);
        bool refused = !Selector::parse("[]x]") && !Selector::parse("[ ]x]") && !Selector::parse("[]]");
        Document doc("<p>x</p>");
        refused = refused && doc.select_all("[]x]").empty();
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// #card sits inside div.Outer.x inside an h2, and #other is a separate subtree. The leading
// compounds of a selector may be matched by ancestors above #card, but the matched element must
// still be a descendant of #card.
TEST(Html, MatchesInsideAnElementMayRestOnItsAncestors) {
  Document doc(
      "<h2><div class='Outer x'><div id=card><a><span id=s1>t</span></a><p class=b><span id=s2 class=c>u</span></p>"
      "</div></div></h2><div id=other><a><span id=s3>v</span></a></div>");
  auto card = doc.select_first("#card");
  ASSERT_TRUE(card);
  const std::pair<const char*, const char*> cases[] = {
      {"h2 a span", "s1"},       // the h2 lies outside the element
      {"div.outer span", "s1"},  // classes are compared as modest does
      {"div.x > div span.c", "s2"},
      {"p.b span", "s2"},  // decided inside the element
      {"a span", "s1"},
      {"#card span", "s1"},  // the element itself takes part
      {"#other span", nullptr},
      {"h3 a span", nullptr},
  };
  // '#other span' finds nothing because s3 lies outside #card, even though it matches that
  // selector in the document as a whole.
  for (const auto& [selector, id] : cases) {
    auto match = card->select_first(selector);
    if (!id) {
      EXPECT_FALSE(match) << selector;
      continue;
    }
    ASSERT_TRUE(match) << selector;
    EXPECT_EQ(match->attribute("id"), id) << selector;
  }
  // Only s1 and s2 are found; s3 under #other is not a descendant of #card.
  EXPECT_EQ(card->select_all("span").size(), 2u);
}

TEST(Html, ParentWalksUpToTheDocument) {
  Document doc("<div id=d><a href=/x><h2><span>t</span></h2></a></div>");
  auto span = doc.select_first("h2 span");
  ASSERT_TRUE(span);
  std::vector<std::string> tags;
  // The chain ends after the document node, which reports an empty tag name. The parser supplies
  // the body and html that the markup leaves implied.
  for (auto node = span->parent(); node; node = node->parent()) tags.push_back(node->tag_name());
  EXPECT_EQ(tags, (std::vector<std::string>{"h2", "a", "div", "body", "html", ""}));
}

TEST(Html, TextJoinsNestedTextNodesAndSkipsComments) {
  Document doc("<p id=p>12<span>.<!-- no -->99</span>\n</p>");
  auto p = doc.select_first("#p");
  ASSERT_TRUE(p);
  // The text nodes of the whole subtree are joined in order, the comment is skipped, and the
  // trailing newline is kept.
  EXPECT_EQ(p->text(), "12.99\n");
  EXPECT_EQ(p->tag_name(), "p");
}

}  // namespace
