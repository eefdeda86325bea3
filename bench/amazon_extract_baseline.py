#!/usr/bin/python3
"""The Amazon card extraction in Python with BeautifulSoup over lxml, as the baseline of
amazon_extract_bench.sh: the same fields, the same rules and the same fallbacks as the crawler's card
rules for the United States storefront, printing the page's products as one JSON array."""

import json
import math
import re
import sys

from bs4 import BeautifulSoup

HOST = "www.amazon.com"
CURRENCY = "USD"
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"
MARK = "[,.' \u00a0\u202f\u2009]"
GROUPS = re.compile(r"[0-9]+(?:" + MARK + r"[0-9]+)*")
NUMBER = re.compile(r"[+-]?(?=\.?[0-9])[0-9]*\.?[0-9]*(?:[eE][+-]?[0-9]+)?")


def trimmed(element):
    text = element.get_text().strip(WHITE_SPACE) if element is not None else ""
    return text or None


def select_text(card, selector):
    return trimmed(card.select_one(selector))


def parse_double(text):
    body = text[1:] if text[:1] in "+-" else text
    if body.lower() in ("inf", "infinity", "nan"):
        return float(text)
    if not NUMBER.fullmatch(text):
        return None
    return float(text)


def price_of(element):
    return parse_double("".join(c for c in element.get_text() if c in "0123456789."))


def first_word(text):
    text = text.strip(WHITE_SPACE)
    for i, c in enumerate(text):
        if c in WHITE_SPACE:
            return text[:i]
    return text


def is_rating_count(text):
    if len(text) >= 2 and text[0] == "(" and text[-1] == ")":
        text = text[1:-1]
    match = GROUPS.match(text)
    if not match:
        return False
    groups = [len(g) for g in re.split(MARK, match.group(0))]
    rest = text[match.end():]
    if not rest:
        if len(groups) == 1:
            return True
        return groups[0] <= 3 and groups[-1] == 3 and all(g in (2, 3) for g in groups[1:-1])
    if len(groups) > 2:
        return False
    if rest[0] == " ":
        rest = rest[1:]
    return rest in ("K", "k", "M", "m")


def count_in_label(label):
    match = GROUPS.search(label)
    if match and is_rating_count(match.group(0)):
        return match.group(0)
    return None


def card_price(card):
    offscreen = card.select_one("span.a-price:not([data-a-strike]) span.a-offscreen")
    if offscreen is not None:
        return price_of(offscreen)
    whole = select_text(card, "span.a-price:not([data-a-strike]) span.a-price-whole")
    if whole is None:
        return None
    fraction = select_text(card, "span.a-price:not([data-a-strike]) span.a-price-fraction") or "00"
    return parse_double(whole.replace(",", "").replace(".", "") + "." + fraction)


def rating_count(card):
    link = card.select_one("a[aria-label][href*='#customerReviews']")
    if link is not None:
        count = count_in_label(link.get("aria-label", ""))
        if count is not None:
            return count
    for selector in ("span.a-size-base.s-underline-text", "[data-csa-c-type='widget'] span.a-size-base"):
        text = select_text(card, selector)
        if text is not None and is_rating_count(text):
            return text
    return None


def enclosing_link(card, title):
    past_heading = False
    for node in title.parents:
        if node is card:
            break
        if node.name == "h2":
            past_heading = True
        elif past_heading and node.name == "a" and node.has_attr("href"):
            return node["href"]
    return None


def number(value):
    return value if value is not None and math.isfinite(value) else None


def parse_card(card):
    asin = card.get("data-asin")
    if not asin:
        return None
    name = title = None
    for selector in ("h2 a span", "h2 span"):
        match = card.select_one(selector)
        if match is not None:
            name = trimmed(match)
            if name is not None:
                title = match
                break
    if name is None:
        return None
    link = card.select_one("h2 a")
    href = link.get("href") if link is not None else None
    if href is None:
        href = enclosing_link(card, title)
    url = None
    if href is not None:
        url = href if href.startswith("http") else "https://" + HOST + href
    image = card.select_one("img.s-image")
    strike = card.select_one("span.a-price[data-a-strike] span.a-offscreen")
    stars = select_text(card, "span.a-icon-alt")
    sponsored = card.select_one(".puis-sponsored-label-text") is not None
    if not sponsored:
        secondary = select_text(card, ".a-color-secondary")
        sponsored = secondary is not None and "sponsored" in secondary.lower()
    return {
        "asin": asin,
        "averageRating": number(parse_double(first_word(stars)) if stars is not None else None),
        "currency": CURRENCY,
        "image": image.get("src") if image is not None else None,
        "isPrime": card.select_one("i.a-icon-prime") is not None,
        "isSponsored": sponsored,
        "listPrice": number(price_of(strike) if strike is not None else None),
        "name": name,
        "numberOfRatings": rating_count(card),
        "price": number(card_price(card)),
        "url": url,
    }


def main():
    with open(sys.argv[1], encoding="utf-8", errors="replace") as page:
        soup = BeautifulSoup(page.read(), "lxml")
    products = []
    for card in soup.select("div[data-component-type='s-search-result']"):
        product = parse_card(card)
        if product is not None:
            products.append(product)
    json.dump(products, sys.stdout, ensure_ascii=False, separators=(",", ":"))


main()
