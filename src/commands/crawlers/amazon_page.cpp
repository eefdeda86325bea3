/*
 * Turns the HTML of Amazon search result pages into product records. The marketplace table gives
 * each storefront its host, currency, language header, number convention and rating form.
 * Selectors compiled once per thread find the cards and their fields. The number readers here turn
 * the price, rating and ratings-count texts into values by the storefront's convention.
 * parse_amazon_page keeps each card that has an ASIN and a title, and amazon_product_to_json
 * writes null for every field that was not found.
 */
#include "src/commands/crawlers/amazon_page.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "quivermantle/api/settings.hpp"
#include "src/commands/crawlers/html_select.hpp"

namespace qm::app::crawlers {

namespace {

// Short names for the rating forms, used in the rows of kMarketplaces.
constexpr RatingForm kRatingFirst = RatingForm::rating_first;
constexpr RatingForm kScaleFirst = RatingForm::scale_first;
constexpr RatingForm kScaleFirstGlued = RatingForm::scale_first_glued;

// The number convention is the storefront's: "$1,299.00", "£12.99", "￥1,299" and "₹1,00,000" write a
// decimal point; "1.299,00 €", "R$ 1.299,00", "1 299,00 kr", "1.299,00 TL" and "1 299,00 Kč" a comma.
// The stars text names the rating first ("4.5 out of 5 stars", "4,5 von 5 Sternen", "4.5 من 5 نجوم",
// "4.5 颗星，最多 5 颗星") on all but two storefronts, which put the scale first: "5 yıldız üzerinden 4,5", and
// "5つ星のうち4.5" with no blank around its numbers.
constexpr MarketplaceRow kMarketplaces[] = {
    {"com", "United States", "www.amazon.com", "USD", "en-US,en;q=0.9", false, kRatingFirst},
    {"co.uk", "United Kingdom", "www.amazon.co.uk", "GBP", "en-GB,en;q=0.9", false, kRatingFirst},
    {"ca", "Canada", "www.amazon.ca", "CAD", "en-CA,en;q=0.9", false, kRatingFirst},
    {"de", "Germany", "www.amazon.de", "EUR", "de-DE,de;q=0.9,en;q=0.8", true, kRatingFirst},
    {"fr", "France", "www.amazon.fr", "EUR", "fr-FR,fr;q=0.9,en;q=0.8", true, kRatingFirst},
    {"it", "Italy", "www.amazon.it", "EUR", "it-IT,it;q=0.9,en;q=0.8", true, kRatingFirst},
    {"es", "Spain", "www.amazon.es", "EUR", "es-ES,es;q=0.9,en;q=0.8", true, kRatingFirst},
    {"co.jp", "Japan", "www.amazon.co.jp", "JPY", "ja-JP,ja;q=0.9,en;q=0.8", false, kScaleFirstGlued},
    {"in", "India", "www.amazon.in", "INR", "en-IN,en;q=0.9", false, kRatingFirst},
    {"com.br", "Brazil", "www.amazon.com.br", "BRL", "pt-BR,pt;q=0.9,en;q=0.8", true, kRatingFirst},
    {"com.mx", "Mexico", "www.amazon.com.mx", "MXN", "es-MX,es;q=0.9,en;q=0.8", false, kRatingFirst},
    {"com.au", "Australia", "www.amazon.com.au", "AUD", "en-AU,en;q=0.9", false, kRatingFirst},
    {"nl", "Netherlands", "www.amazon.nl", "EUR", "nl-NL,nl;q=0.9,en;q=0.8", true, kRatingFirst},
    {"sg", "Singapore", "www.amazon.sg", "SGD", "en-SG,en;q=0.9", false, kRatingFirst},
    {"ae", "UAE", "www.amazon.ae", "AED", "en-AE,en;q=0.9", false, kRatingFirst},
    {"sa", "Saudi Arabia", "www.amazon.sa", "SAR", "ar-SA,en;q=0.9", false, kRatingFirst},
    {"se", "Sweden", "www.amazon.se", "SEK", "sv-SE,sv;q=0.9,en;q=0.8", true, kRatingFirst},
    {"pl", "Poland", "www.amazon.pl", "PLN", "pl-PL,pl;q=0.9,en;q=0.8", true, kRatingFirst},
    {"com.be", "Belgium", "www.amazon.com.be", "EUR", "fr-BE,nl-BE;q=0.9,en;q=0.8", true, kRatingFirst},
    {"at", "Austria", "www.amazon.at", "EUR", "de-AT,de;q=0.9,en;q=0.8", true, kRatingFirst},
    {"com.tr", "Turkey", "www.amazon.com.tr", "TRY", "tr-TR,tr;q=0.9,en;q=0.8", true, kScaleFirst},
    {"eg", "Egypt", "www.amazon.eg", "EGP", "ar-EG,en;q=0.9", false, kRatingFirst},
    {"ie", "Ireland", "www.amazon.ie", "EUR", "en-IE,en;q=0.9", false, kRatingFirst},
    {"cz", "Czech Republic", "www.amazon.cz", "CZK", "cs-CZ,cs;q=0.9,en;q=0.8", true, kRatingFirst},
    {"cn", "China", "www.amazon.cn", "CNY", "zh-CN,zh;q=0.9,en;q=0.8", false, kRatingFirst},
};

// A stored setting under kAmazonHost, keyed by the row's key (for example "co.uk"), replaces the
// table's host. It is read again on every marketplace_for_domain lookup.
std::string host_setting(const MarketplaceRow& row) {
  return settings::read(settings::kAmazonHost, row.key).value_or(std::string(row.host));
}

// The order is binding: card_selectors copies entry i into the i-th member of CardSelectors, so
// the array's 16 entries and the struct's 16 members must change together. The
// ":not([data-a-strike])" entries pick the current price, and the "[data-a-strike]" entry picks
// the struck list price.
constexpr std::array<std::string_view, 16> kSelectors = {
    kAmazonCardSelector,
    "h2 a span",
    "h2 span",
    "h2 a",
    "img.s-image",
    "span.a-price:not([data-a-strike]) span.a-offscreen",
    "span.a-price:not([data-a-strike]) span.a-price-whole",
    "span.a-price:not([data-a-strike]) span.a-price-fraction",
    "span.a-price[data-a-strike] span.a-offscreen",
    "span.a-icon-alt",
    // The ratings link: its label holds the exact count while its text shows it rounded ("(84.7K)").
    "a[aria-label][href*='#customerReviews']",
    "span.a-size-base.s-underline-text",
    "[data-csa-c-type='widget'] span.a-size-base",
    "i.a-icon-prime",
    ".puis-sponsored-label-text",
    ".a-color-secondary",
};

// The selectors of kSelectors, compiled once per thread: modest's matcher takes them as mutable, so
// concurrent runs do not share them.
struct CardSelectors {
  // Members in the order of kSelectors, which the aggregate initialisation in card_selectors
  // depends on.
  html::Selector card, title_in_link, title, title_link, image, offscreen, whole, fraction, strike, rating,
      ratings_link, count, widget_count, prime, sponsored_label, secondary;
};

// The selectors are compiled on the first call in each thread. If any one of them fails to parse,
// that thread keeps no set and every later call in it returns nullptr. parse_amazon_page then
// answers "Invalid result selector", and parse_amazon_card yields no product.
const CardSelectors* card_selectors() {
  thread_local const std::optional<CardSelectors> compiled = []() -> std::optional<CardSelectors> {
    std::array<std::optional<html::Selector>, kSelectors.size()> parsed;
    for (std::size_t i = 0; i < kSelectors.size(); ++i) {
      parsed[i] = html::Selector::parse(kSelectors[i]);
      if (!parsed[i]) return std::nullopt;
    }
    return CardSelectors{*parsed[0],  *parsed[1],  *parsed[2],  *parsed[3], *parsed[4],  *parsed[5],
                         *parsed[6],  *parsed[7],  *parsed[8],  *parsed[9], *parsed[10], *parsed[11],
                         *parsed[12], *parsed[13], *parsed[14], *parsed[15]};
  }();
  // The pointer refers to thread_local storage, so it stays valid for the life of the calling
  // thread only.
  return compiled ? &*compiled : nullptr;
}

json::Value text_or_null(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value();
}
// NaN and infinities, which parse_double can return for texts like "nan" or "inf", become null as
// well.
json::Value number_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? json::Value(*value) : json::Value();
}

// The offscreen rule: the element's whole text, read by the storefront's convention.
std::optional<double> offscreen_price(const html::Element& element, bool decimal_comma) {
  // With a decimal point, "$1,299.00" keeps "1299.00" and gives 1299. With a decimal comma,
  // "1.299,00 €" keeps "1299.00" too.
  return read_price(element.text(), decimal_comma);
}

// When an offscreen element exists it decides the price, and a text in it with no number gives
// none; the whole and fraction parts are not tried then.
std::optional<double> card_price(const html::Element& card, const CardSelectors& s, bool decimal_comma) {
  if (auto offscreen = card.select_first(s.offscreen)) return offscreen_price(*offscreen, decimal_comma);
  auto whole = select_text(card, s.whole);
  if (!whole) return std::nullopt;
  std::string fraction = select_text(card, s.fraction).value_or("00");
  // Both marks are dropped from the whole part whatever the convention, since the fraction comes
  // from its own element: "1,299" and "99" give 1299.99, and a missing fraction gives "1299.00".
  std::string digits;
  for (char c : *whole) {
    if (c != ',' && c != '.') digits.push_back(c);
  }
  return parse_double(digits + "." + fraction);
}

std::optional<double> card_rating(const html::Element& card, const CardSelectors& s, const Marketplace& marketplace) {
  auto text = select_text(card, s.rating);
  if (!text) return std::nullopt;
  return read_rating(*text, marketplace);
}

// The exact count comes first, from the ratings link's label. If that fails, the underlined text
// and then the widget span are tried, and each is taken only if it reads as a count. The count is
// kept as text, "84,712" staying as written.
std::optional<std::string> card_rating_count(const html::Element& card, const CardSelectors& s) {
  if (auto link = card.select_first(s.ratings_link)) {
    if (auto count = count_in_label(link->attribute("aria-label").value_or(""))) return count;
  }
  for (const html::Selector* selector : {&s.count, &s.widget_count}) {
    auto text = select_text(card, *selector);
    if (text && is_rating_count(*text)) return text;
  }
  return std::nullopt;
}

// The href of the nearest link with one that encloses the title's h2, inside the card.
std::optional<std::string> enclosing_link(const html::Element& card, const html::Element& title) {
  // The walk starts at the title's parent and stops before the card. A link is taken only once an
  // h2 has been passed, which covers a title h2 wrapped in its link; a link inside the h2 is found
  // by the title_link selector first.
  bool past_heading = false;
  for (auto node = title.parent(); node && !(*node == card); node = node->parent()) {
    std::string tag = node->tag_name();
    if (tag == "h2") {
      past_heading = true;
    } else if (past_heading && tag == "a") {
      if (auto href = node->attribute("href")) return href;
    }
  }
  return std::nullopt;
}

// Case-insensitive search for "sponsored" in a card's secondary text.
bool contains_sponsored(const std::string& text) {
  // ASCII text lower-cases byte by byte, as the full Unicode mapping would.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("sponsored") != std::string::npos;
  }
  // Non-ASCII text is lower-cased by ICU with the root locale, on its UTF-8 decoding.
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(text);
  folded.toLower(icu::Locale::getRoot());
  std::string lower;
  folded.toUTF8String(lower);
  return lower.find("sponsored") != std::string::npos;
}

// ASCII 0 to 9 only.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of a grouping mark at `i` ("," "." "'" space, no-break, narrow no-break or thin space), or 0.
std::size_t grouping_mark_at(std::string_view text, std::size_t i) {
  // Past the end there is no mark. The multi-byte marks are compared as whole UTF-8 byte sequences
  // at `i`.
  if (i >= text.size()) return 0;
  char c = text[i];
  if (c == ',' || c == '.' || c == '\'' || c == ' ') return 1;
  for (std::string_view mark : {"\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"}) {
    if (text.substr(i, mark.size()) == mark) return mark.size();
  }
  return 0;
}

// Digit runs joined by single grouping marks, from `i`: the runs' lengths; `i` ends after the last digit.
std::vector<std::size_t> digit_groups(std::string_view text, std::size_t& i) {
  // "1,00,000" gives [1, 2, 3] with `i` at the end, and "84.7K" gives [2, 1] with `i` at "K". A
  // mark with no digit after it stops the walk with `i` on the mark: "12, " gives [2] with `i` at
  // ",".
  std::vector<std::size_t> groups;
  while (i < text.size() && is_digit(text[i])) {
    std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    groups.push_back(i - start);
    std::size_t mark = grouping_mark_at(text, i);
    if (mark == 0 || i + mark >= text.size() || !is_digit(text[i + mark])) break;
    i += mark;
  }
  return groups;
}

// "." is always a decimal mark, and "," is one only on decimal-comma storefronts.
bool is_decimal_mark(char c, bool decimal_comma) { return c == '.' || (decimal_comma && c == ','); }

// The numbers of a text wherever they stand: digit runs with at most one decimal mark between digits.
std::vector<double> numbers_in(std::string_view text, bool decimal_comma) {
  // "4.5 out of 5 stars" gives [4.5, 5], as does "4,5 von 5 Sternen" with a decimal comma. Without
  // one, "1,299" gives [1, 299]. Grouping is not recognised, and only one decimal part is read:
  // "1.2.3" gives [1.2, 3].
  std::vector<double> numbers;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    std::string number;
    while (i < text.size() && is_digit(text[i])) number.push_back(text[i++]);
    if (i + 1 < text.size() && is_decimal_mark(text[i], decimal_comma) && is_digit(text[i + 1])) {
      number.push_back('.');
      for (++i; i < text.size() && is_digit(text[i]); ++i) number.push_back(text[i]);
    }
    numbers.push_back(parse_double(number).value_or(0));
  }
  return numbers;
}

// One word read as a number: "4,5" gives 4.5 on a decimal-comma storefront. Elsewhere it gives
// nothing, because parse_double rejects the text after "4".
std::optional<double> parse_rating_word(std::string_view word, bool decimal_comma) {
  std::string text(word);
  if (decimal_comma) std::replace(text.begin(), text.end(), ',', '.');
  return parse_double(text);
}

constexpr double kRatingScale = 5;

}  // namespace

// The table's rows as they stand, without the host setting applied.
std::span<const MarketplaceRow> amazon_marketplaces() { return kMarketplaces; }

// The key must match exactly: "co.uk" finds its row, while "uk" or "amazon.co.uk" find nothing.
std::optional<Marketplace> marketplace_for_domain(std::string_view domain) {
  for (const auto& row : kMarketplaces) {
    if (row.key == domain) {
      return Marketplace{host_setting(row), row.currency, row.accept_language, row.decimal_comma, row.rating_form};
    }
  }
  return std::nullopt;
}

std::string unknown_marketplace_text(std::string_view domain) {
  return "Unknown Amazon marketplace \"" + std::string(domain) + "\"";
}

// The selector texts, in CardSelectors order.
std::span<const std::string_view> amazon_selectors() { return kSelectors; }

// Keeps digits and "." only; commas, currency signs and blanks are dropped, so "$1,299.00" becomes
// "1299.00".
std::string keep_price_chars(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (is_digit(c) || c == '.') kept.push_back(c);
  }
  return kept;
}

// On decimal-comma storefronts, dots and blanks are dropped and the comma becomes the point: "R$
// 1.299,00" and "1 299,00 kr" both give 1299. A text with no digits keeps nothing, and
// parse_double then returns nothing.
std::optional<double> read_price(std::string_view text, bool decimal_comma) {
  if (!decimal_comma) return parse_double(keep_price_chars(text));
  std::string kept;
  for (char c : text) {
    if (is_digit(c)) kept.push_back(c);
    if (c == ',') kept.push_back('.');
  }
  return parse_double(kept);
}

// A strict reader that takes an optional sign, digits with at most one ".", then an optional
// exponent with digits and nothing after it. "12.5e3" gives 12500, while "12 ", "." and "" give
// nothing. "inf", "infinity" and "nan" in any case, and signed, give infinities or NaN.
std::optional<double> parse_double(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::string lower;
  for (char c : text.substr(i)) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "inf" || lower == "infinity" || lower == "nan") {
    bool negative = !text.empty() && text[0] == '-';
    if (lower == "nan") return std::nan("");
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  std::size_t digits = 0;
  std::size_t points = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (is_digit(c)) {
      ++digits;
    } else if (c == '.') {
      if (++points > 1) return std::nullopt;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
      ++i;
      ++exponent_digits;
    }
    if (exponent_digits == 0 || i != text.size()) return std::nullopt;
  }
  // strtod needs a null-terminated string, which a string_view need not be.
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

// When exactly two numbers are found, the two-number test below runs before the storefront's form.
// "4.5 out of 5 stars" and "5 yıldız üzerinden 4,5" both give 4.5 there, and "5 out of 5" gives 5.
std::optional<double> read_rating(std::string_view text, const Marketplace& marketplace) {
  const bool decimal_comma = marketplace.decimal_comma;
  const std::vector<double> numbers = numbers_in(text, decimal_comma);
  // A rating is never above its scale: "5 out of 10" and "5 stars (12)" do not name the scale 5.
  if (numbers.size() == 2) {
    if (numbers[0] == kRatingScale && numbers[1] <= kRatingScale) return numbers[1];
    if (numbers[1] == kRatingScale && numbers[0] <= kRatingScale) return numbers[0];
  }
  switch (marketplace.rating_form) {
    case RatingForm::rating_first: {
      // The rating-first form reads the first word only: "4.5 out of 5 stars (12)" has three
      // numbers and gives 4.5. A first word that is not a whole number gives nothing.
      auto all = words(text);
      if (all.empty()) return std::nullopt;
      return parse_rating_word(all.front(), decimal_comma);
    }
    // Texts of the scale-first forms begin with the scale; the rating is the number after it, whatever
    // follows (a count in brackets, a full stop).
    case RatingForm::scale_first:
    case RatingForm::scale_first_glued:
      // "5 yıldız üzerinden 4,5 (12)" gives [5, 4.5, 12] and so 4.5. numbers_in finds digits
      // wherever they stand, so the glued form needs no blanks.
      if (numbers.size() < 2 || numbers[0] != kRatingScale || numbers[1] > kRatingScale) return std::nullopt;
      return numbers[1];
  }
  return std::nullopt;
}

// "(84,712)" loses its brackets and gives groups [2, 3], a count. "1,00,000" passes, "12,34" fails
// on its last group and "1234567" passes as one group. "84.7K" and "84.7 K" pass as rounded
// counts, while "12 ratings", "" and a text starting with a letter fail.
bool is_rating_count(std::string_view text) {
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
  std::size_t i = 0;
  std::vector<std::size_t> groups = digit_groups(text, i);
  if (groups.empty()) return false;
  if (i == text.size()) {
    // Plain digits, or groups of three (the Indian lakh grouping has pairs before the last three).
    if (groups.size() == 1) return true;
    if (groups.front() > 3 || groups.back() != 3) return false;
    for (std::size_t g = 1; g + 1 < groups.size(); ++g) {
      if (groups[g] != 2 && groups[g] != 3) return false;
    }
    return true;
  }
  // Rounded: at most one decimal part, then K or M after an optional space.
  if (groups.size() > 2) return false;
  if (text[i] == ' ') ++i;
  return i + 1 == text.size() && (text[i] == 'K' || text[i] == 'k' || text[i] == 'M' || text[i] == 'm');
}

// The count starts at the label's first digit and runs as far as digit_groups reaches: "84,712
// ratings" gives "84,712". A rounded label such as "84.7K ratings" gives "84.7", which fails as a
// count, so the caller falls back to the visible texts.
std::optional<std::string> count_in_label(std::string_view label) {
  std::size_t start = 0;
  while (start < label.size() && !is_digit(label[start])) ++start;
  std::size_t end = start;
  if (digit_groups(label, end).empty()) return std::nullopt;
  std::string_view count = label.substr(start, end - start);
  if (!is_rating_count(count)) return std::nullopt;
  return std::string(count);
}

// The keys are in camel case and every absent value is null; isPrime and isSponsored are always
// booleans.
json::Value amazon_product_to_json(const AmazonProduct& p) {
  return json::Value{{"asin", text_or_null(p.asin)},
                     {"averageRating", number_or_null(p.average_rating)},
                     {"currency", text_or_null(p.currency)},
                     {"image", text_or_null(p.image)},
                     {"isPrime", p.is_prime},
                     {"isSponsored", p.is_sponsored},
                     {"listPrice", number_or_null(p.list_price)},
                     {"name", text_or_null(p.name)},
                     {"numberOfRatings", text_or_null(p.number_of_ratings)},
                     {"price", number_or_null(p.price)},
                     {"url", text_or_null(p.url)}};
}

// A card gives no product without compiled selectors, or with a missing or empty data-asin.
std::optional<AmazonProduct> parse_amazon_card(const html::Element& card, const Marketplace& marketplace) {
  const CardSelectors* selectors = card_selectors();
  if (!selectors) return std::nullopt;
  const CardSelectors& s = *selectors;
  AmazonProduct product;
  product.asin = card.attribute("data-asin");
  if (!product.asin || product.asin->empty()) return std::nullopt;
  std::optional<html::Element> title;
  // Only the first match of each title selector is tried, "h2 a span" before "h2 span", and the
  // first that gives trimmed text names the product.
  for (const html::Selector* selector : {&s.title_in_link, &s.title}) {
    auto match = card.select_first(*selector);
    if (!match) continue;
    product.name = trimmed_text(*match);
    if (product.name) {
      title = match;
      break;
    }
  }
  if (!product.name) return std::nullopt;
  auto href = select_attr(card, s.title_link, "href");
  // `title` is set whenever a name was found, so it can be read here.
  if (!href) href = enclosing_link(card, *title);
  if (href) product.url = href->starts_with("http") ? *href : "https://" + marketplace.host + *href;
  product.image = select_attr(card, s.image, "src");
  product.price = card_price(card, s, marketplace.decimal_comma);
  if (auto strike = card.select_first(s.strike))
    product.list_price = offscreen_price(*strike, marketplace.decimal_comma);
  product.average_rating = card_rating(card, s, marketplace);
  product.number_of_ratings = card_rating_count(card, s);
  product.is_prime = card.select_first(s.prime).has_value();
  product.is_sponsored = card.select_first(s.sponsored_label).has_value();
  // Without a sponsored label, the card counts as sponsored when the first secondary-coloured text
  // contains "sponsored" in any case.
  if (!product.is_sponsored) {
    auto secondary = select_text(card, s.secondary);
    product.is_sponsored = secondary && contains_sponsored(*secondary);
  }
  // The currency always comes from the marketplace, never from the card's text.
  product.currency = std::string(marketplace.currency);
  return product;
}

// Cards that give no product are skipped silently, and a page with no products is still a success.
// A selector that fails to compile is the only error.
Expected<std::vector<AmazonProduct>, std::string> parse_amazon_page(std::string_view html,
                                                                    const Marketplace& marketplace) {
  const CardSelectors* selectors = card_selectors();
  if (!selectors) return unexpected(std::string("Invalid result selector"));
  html::Document document(html);
  std::vector<AmazonProduct> products;
  for (const auto& card : document.select_all(selectors->card)) {
    if (auto product = parse_amazon_card(card, marketplace)) products.push_back(std::move(*product));
  }
  return products;
}

}  // namespace qm::app::crawlers
