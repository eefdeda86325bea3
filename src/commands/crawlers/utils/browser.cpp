/*
 * Builds the content-endpoint request from FetchOptions, sends it, and supplies the text helpers
 * the crawlers apply to the returned HTML: UTF-8-aware white-space trimming, the first word, a
 * selector's text or attribute, and form encoding of queries. The trimming helpers return views
 * into their input, so the input must outlive them; select_text copies before returning.
 */
#include "src/commands/crawlers/utils/browser.hpp"

#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/api/requests.hpp"

namespace qm::app::crawlers {

records::ContentPayload content_payload(const FetchOptions& options) {
  records::ContentPayload payload;
  payload.url = options.url;
  payload.viewport = options.viewport;
  records::GotoOptions go;
  go.wait_until = options.wait_until.value_or("domcontentloaded");
  go.timeout = options.timeout;
  go.referer = options.referer;
  payload.goto_options = go;
  // The selector wait is added only when a selector is set, and it reuses the same timeout as the
  // page load.
  if (options.wait_for_selector) payload.wait_for_selector = records::WaitForSelector{*options.wait_for_selector, options.timeout};
  payload.user_agent = options.user_agent;
  if (options.extra_headers) {
    json::FurtherKeys headers;
    for (const auto& [name, value] : options.extra_headers->items()) headers[name] = value;
    payload.set_extra_http_headers = std::move(headers);
  }
  payload.best_attempt = options.best_attempt;
  return payload;
}

asio::awaitable<Expected<std::string, std::string>> fetch_html(http::Client& client, FetchOptions options) {
  // Errors from making the endpoint and from the request both pass through display_api_error, so
  // callers get one text form for either.
  auto endpoint = api::new_content_client();
  if (!endpoint) co_return unexpected(api::display_api_error(endpoint.error()));
  auto answer = co_await api::request_content(client, std::move(*endpoint), content_payload(options));
  if (!answer) co_return unexpected(api::display_api_error(answer.error()));
  // A successful reply without a result body still counts as a failure.
  if (!answer->result) co_return unexpected(std::string("No HTML content returned"));
  co_return std::move(*answer->result);
}

namespace {

// Decodes one UTF-8 character at `i`; a byte that starts no valid character counts as itself.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  auto byte = static_cast<unsigned char>(text[i]);
  // The lead byte's high bits give the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4;
  // anything else, including a continuation byte seen first, is taken as one byte.
  std::size_t n = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text also counts as one byte, so every caller's loop
  // advances by at least one.
  if (n == 1 || i + n > text.size()) {
    length = 1;
    return byte;
  }
  // 0x7F >> n masks the lead byte's payload bits: for the bytes C3 A9, n is 2, the mask 0x1F
  // leaves 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
  char32_t c = byte & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  length = n;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, start, length))) break;
    start += length;
  }
  std::size_t end = start;  // end of the last character that is not white space
  // end moves only past non-blank characters, so trailing white space is dropped while inner white
  // space stays; all-blank text yields an empty view at the end.
  for (std::size_t i = start; i < text.size();) {
    std::size_t length = 0;
    bool blank = is_white_space(decode_at(text, i, length));
    i += length;
    if (!blank) end = i;
  }
  return text.substr(start, end - start);
}

std::string_view first_word(std::string_view text) {
  text = trim_white_space(text);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    // The first white-space character ends the word; with none, the whole trimmed text is the
    // word.
    if (is_white_space(decode_at(text, i, length))) return text.substr(0, i);
    i += length;
  }
  return text;
}

std::optional<std::string> select_text(const html::Element& element, std::string_view selector) {
  auto match = element.select_first(selector);
  if (!match) return std::nullopt;
  std::string text = match->text();
  std::string_view trimmed = trim_white_space(text);
  // A match whose text is only white space counts as no match.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> select_attr(const html::Element& element, std::string_view selector,
                                       std::string_view attribute) {
  if (attribute.empty()) return select_text(element, selector);
  auto match = element.select_first(selector);
  if (!match) return std::nullopt;
  // Unlike the text path, the attribute value is returned as is, neither trimmed nor checked for
  // emptiness.
  return match->attribute(attribute);
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // The high and low nibbles index the hex table, so the byte 0x2F becomes %2F; each byte of a
      // multi-byte UTF-8 character is encoded on its own.
      out += {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
    }
  }
  return out;
}

}  // namespace qm::app::crawlers
