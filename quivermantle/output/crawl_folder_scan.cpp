#include "quivermantle/output/crawl_folder_scan.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <simdjson.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/json/record.hpp"
#include "platform/json/utf8.hpp"

namespace qm::output::scan {

namespace {

namespace od = simdjson::ondemand;

// Below the record reader's own nesting limit: whatever is deeper is left to it. (The parser itself does not
// hold the on-demand walk to a depth.) The result is at depth 1, its records at 3, their values at 4.
constexpr std::size_t kMaxDepth = 500;
constexpr std::size_t kRecordValueDepth = 4;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex4(std::string_view raw, std::size_t at, char32_t& out) {
  if (at + 4 > raw.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int v = hex_value(raw[at + k]);
    if (v < 0) return false;
    out = out * 16 + static_cast<char32_t>(v);
  }
  return true;
}

std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// One escape at raw[at] (a backslash) as the reader takes it: its length in the text and the code point it
// stands for; false for one the reader refuses.
bool read_escape(std::string_view raw, std::size_t at, std::size_t& length, char32_t& cp) {
  if (at + 1 >= raw.size()) return false;
  switch (raw[at + 1]) {
    case '"':
      cp = '"';
      break;
    case '\\':
      cp = '\\';
      break;
    case '/':
      cp = '/';
      break;
    case 'b':
      cp = '\b';
      break;
    case 'f':
      cp = '\f';
      break;
    case 'n':
      cp = '\n';
      break;
    case 'r':
      cp = '\r';
      break;
    case 't':
      cp = '\t';
      break;
    case 'u': {
      if (!hex4(raw, at + 2, cp)) return false;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        char32_t low = 0;
        if (at + 7 >= raw.size() || raw[at + 6] != '\\' || raw[at + 7] != 'u' || !hex4(raw, at + 8, low) ||
            low < 0xDC00 || low > 0xDFFF)
          return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        length = 12;
        return true;
      }
      length = 6;
      return true;
    }
    default:
      return false;
  }
  length = 2;
  return true;
}

// True for an escape the program's writer writes the same way: the short forms, and \u00XX in lower case
// for the other control characters.
bool writer_form(std::string_view escape, char32_t cp) {
  if (escape[1] != 'u') return escape[1] != '/';
  if (cp >= 0x20 || cp == '\b' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r') return false;
  return std::none_of(escape.begin() + 2, escape.end(), [](char c) { return c >= 'A' && c <= 'F'; });
}

bool inspect(std::string_view raw, RawText& out) {
  out.raw = raw;
  out.canonical = true;
  std::size_t removed = 0;
  for (std::size_t at = 0;;) {
    const void* hit = at < raw.size() ? std::memchr(raw.data() + at, '\\', raw.size() - at) : nullptr;
    if (!hit) break;
    const std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - raw.data());
    std::size_t length = 0;
    char32_t cp = 0;
    if (!read_escape(raw, p, length, cp)) return false;
    if (out.canonical && !writer_form(raw.substr(p, length), cp)) out.canonical = false;
    removed += length - utf8_length(cp);
    at = p + length;
  }
  out.escaped = removed > 0;
  out.size = raw.size() - removed;
  return true;
}

// A string value: its token with the quotes off. False for any other kind of value.
bool read_string(od::value& value, RawText& out) {
  std::string_view token = value.raw_json_token();
  while (!token.empty() &&
         (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' || token.back() == '\t'))
    token.remove_suffix(1);
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
  return inspect(token.substr(1, token.size() - 2), out);
}

// An optional string: null is none.
bool read_optional_string(od::value& value, std::optional<RawText>& out) {
  bool null = false;
  if (value.is_null().get(null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  out.emplace();
  return read_string(value, *out);
}

bool read_key(od::field& field, std::string& key) {
  const char* start = field.key().raw();
  const char* end = start;
  while (*end != '"') end += *end == '\\' ? 2 : 1;
  RawText raw;
  if (!inspect(std::string_view(start, static_cast<std::size_t>(end - start)), raw)) return false;
  key = raw.text();
  return true;
}

// Calls `each(key, value)` for every member of an object value, in order, while it holds.
template <class Each>
bool each_member(od::value value, Each&& each) {
  od::object object;
  if (value.get_object().get(object)) return false;
  for (auto member : object) {
    od::field field;
    if (std::move(member).get(field)) return false;
    std::string key;
    if (!read_key(field, key) || !each(key, field.value())) return false;
  }
  return true;
}

bool once(bool& seen) { return !std::exchange(seen, true); }

// Any value at `depth`, looked at whole so that nothing in it goes unchecked.
bool check_any(od::value value, std::size_t depth) {
  od::json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case od::json_type::object:
      return depth <= kMaxDepth &&
             each_member(value, [&](const std::string&, od::value inner) { return check_any(inner, depth + 1); });
    case od::json_type::array: {
      od::array array;
      if (depth > kMaxDepth || value.get_array().get(array)) return false;
      for (auto element : array) {
        od::value inner;
        if (std::move(element).get(inner) || !check_any(inner, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      RawText text;
      return read_string(value, text);
    }
    case od::json_type::number: {
      od::number number;
      return !value.get_number().get(number);
    }
    case od::json_type::boolean: {
      bool flag = false;
      return !value.get_bool().get(flag);
    }
    case od::json_type::null: {
      bool null = false;
      return !value.is_null().get(null) && null;
    }
  }
  return false;
}

bool read_record(od::value value, RecordView& record) {
  bool url = false, status = false, html = false, markdown = false, json = false;
  return each_member(value, [&](const std::string& key, od::value inner) {
    if (key == "url") return once(url) && read_string(inner, record.url);
    if (key == "status") return once(status) && read_optional_string(inner, record.status);
    if (key == "html") return once(html) && read_optional_string(inner, record.html);
    if (key == "markdown") return once(markdown) && read_optional_string(inner, record.markdown);
    if (key == "json") return once(json) && check_any(inner, kRecordValueDepth);
    return check_any(inner, kRecordValueDepth);
  });
}

// Values that the walk does not follow are read the exact way: their text handed to the program's own
// parser. Shallow ones only, so that where they stand in the page cannot matter to its nesting limit.
constexpr std::size_t kShallow = 400;

bool exact_tree(od::value value, json::Tree& tree) {
  od::json_type type;
  if (value.type().get(type)) return false;
  std::string_view text;
  if (type == od::json_type::object) {
    od::object object;
    if (value.get_object().get(object) || object.raw_json().get(text)) return false;
  } else if (type == od::json_type::array) {
    od::array array;
    if (value.get_array().get(array) || array.raw_json().get(text)) return false;
  } else {
    text = value.raw_json_token();
  }
  if (static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; })) >
      kShallow)
    return false;
  auto parsed = json::parse_tree(text);
  if (!parsed) return false;
  tree = std::move(*parsed);
  return true;
}

std::string_view trimmed_token(od::value& value) {
  std::string_view token = value.raw_json_token();
  while (!token.empty() &&
         (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' || token.back() == '\t'))
    token.remove_suffix(1);
  return token;
}

// A string field of a record as the writer writes it.
void append_string(std::string& out, const RawText& text) {
  if (text.canonical) {
    out.push_back('"');
    out.append(text.raw);
    out.push_back('"');
  } else {
    out += json::dump(json::Value(text.text()));
  }
}

// A record: its raw.json text appended to the page's text, its page texts held where they need unescaping.
bool read_page_record(od::value value, bool page_texts, RecordPage& page) {
  RawText url;
  std::optional<RawText> status, html, markdown;
  std::optional<json::Value> json_value;
  json::FurtherKeys further;
  bool seen_url = false, seen_status = false, seen_html = false, seen_markdown = false, seen_json = false;
  auto optional_text = [](od::value& inner, std::optional<RawText>& out) {
    if (trimmed_token(inner) == "null") {
      out.reset();
      return true;
    }
    out.emplace();
    return read_string(inner, *out);
  };
  const bool read = each_member(value, [&](const std::string& key, od::value inner) {
    if (key == "url") return once(seen_url) && read_string(inner, url);
    if (key == "status") return once(seen_status) && optional_text(inner, status);
    if (key == "html") return once(seen_html) && optional_text(inner, html);
    if (key == "markdown") return once(seen_markdown) && optional_text(inner, markdown);
    json::Tree tree;
    if (!exact_tree(inner, tree)) return false;
    if (key == "json") {
      if (!once(seen_json)) return false;
      if (tree.is_null()) {
        json_value.reset();
      } else {
        json_value = json::to_value(tree);
      }
      return true;
    }
    further.insert_or_assign(key, json::to_value(tree));
    return true;
  });
  if (!read) return false;

  RecordPage::Record record;
  std::string& text = page.text;
  record.text_begin = text.size();
  text += "{\n      \"url\": ";
  append_string(text, url);
  const std::pair<const char*, const std::optional<RawText>*> strings[] = {
      {",\n      \"status\": ", &status}, {",\n      \"html\": ", &html}, {",\n      \"markdown\": ", &markdown}};
  for (auto [name, field] : strings) {
    if (!*field) continue;
    text += name;
    append_string(text, **field);
  }
  if (json_value) {
    text += ",\n      \"json\": ";
    text += json::dump_nested(*json_value, 3);
  }
  for (const auto& [key, inner] : further) {
    text += ",\n      ";
    text += json::dump(json::Value(key));
    text += ": ";
    text += json::dump_nested(inner, 3);
  }
  text += "\n    }";
  record.text_end = text.size();

  auto page_text = [&](const std::optional<RawText>& field) -> std::optional<std::string_view> {
    if (!field || !page_texts) return std::nullopt;
    if (!field->escaped) return field->raw;
    return page.held.emplace_back(field->text());
  };
  record.url = url.text();
  record.html = page_text(html);
  record.markdown = page_text(markdown);
  record.json = std::move(json_value);
  page.records.push_back(std::move(record));
  return true;
}

bool read_page_result(od::value value, bool page_texts, PageAnswer& answer, RecordPage& page) {
  bool status = false, records = false, total = false, cursor = false, seconds = false;
  return each_member(value, [&](const std::string& key, od::value inner) {
    if (key == "status") {
      RawText text;
      if (!once(status) || !read_string(inner, text)) return false;
      answer.status = text.text();
      return true;
    }
    if (key == "records") {
      od::array array;
      if (!once(records) || inner.get_array().get(array)) return false;
      for (auto element : array) {
        od::value item;
        if (std::move(element).get(item) || !read_page_record(item, page_texts, page)) return false;
      }
      return true;
    }
    json::Tree tree;
    if (!exact_tree(inner, tree)) return false;
    if (key == "total") {
      std::uint64_t number = 0;
      return once(total) && (tree.is_null() || json::Codec<std::uint64_t>::read(tree, number));
    }
    if (key == "browserSecondsUsed") {
      double number = 0;
      return once(seconds) && (tree.is_null() || json::Codec<double>::read(tree, number));
    }
    if (key == "cursor") {
      if (!once(cursor)) return false;
      if (tree.is_null()) {
        answer.cursor.reset();
      } else {
        answer.cursor = tree.is_string() ? tree.text : json::dump(json::to_value(tree));
      }
    }
    return true;
  });
}

}  // namespace

api::ApiResult<RawFile> RawFile::read(const fs::OpenFile& opened) {
  const struct stat& info = opened.info();
  if (S_ISDIR(info.st_mode)) return unexpected(api::ApiError::io(fs::error_text(EISDIR)));
  std::string other;  // what a file that is not a regular one holds: its size is not known ahead
  if (!S_ISREG(info.st_mode)) {
    auto text = opened.read_rest();
    if (!text) return unexpected(api::ApiError::io(std::move(text).error()));
    other = std::move(*text);
  }
  const std::size_t size = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : other.size();
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  constexpr std::size_t kPage = 4096;
  // Huge pages only for a large file: a small one (a job store, a short log) would take a whole one.
  const bool large = size >= 2 * kHugePage;
  const std::size_t unit = large ? kHugePage : kPage;
  RawFile file;
  file.reserved_ = (size + simdjson::SIMDJSON_PADDING + unit - 1) / unit * unit;
  void* base = ::mmap(nullptr, file.reserved_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return unexpected(api::ApiError::io(fs::error_text(errno)));
  if (large) ::madvise(base, file.reserved_, MADV_HUGEPAGE);
  file.data_ = static_cast<char*>(base);
  if (!S_ISREG(info.st_mode)) {
    std::memcpy(file.data_, other.data(), size);
    file.size_ = size;
    return file;
  }
  // A file that shrinks meanwhile ends where its reading ends; one that grows is taken at its size.
  while (file.size_ < size) {
    const ssize_t n = ::pread(opened.fd(), file.data_ + file.size_, size - file.size_, static_cast<off_t>(file.size_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(api::ApiError::io(fs::error_text(errno)));
    if (n == 0) break;
    file.size_ += static_cast<std::size_t>(n);
  }
  return file;
}

api::ApiResult<RawFile> RawFile::read(const std::filesystem::path& path) {
  auto opened = fs::OpenFile::open(path);
  if (!opened) return unexpected(api::ApiError::io(std::move(opened).error()));
  return read(*opened);
}

void reserve_large(std::string& text, std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t used = text.size();
  text.reserve(used + bytes);
  if (bytes < 2 * kHugePage) return;
  // The whole huge pages inside the room not yet written.
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data() + used);
  const auto end = reinterpret_cast<std::uintptr_t>(text.data() + text.capacity());
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = end / kHugePage * kHugePage;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

RawFile::RawFile(RawFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      reserved_(std::exchange(other.reserved_, 0)) {}

RawFile& RawFile::operator=(RawFile&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, reserved_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
  }
  return *this;
}

RawFile::~RawFile() {
  if (data_) ::munmap(data_, reserved_);
}

std::string RawText::text() const {
  if (!escaped) return std::string(raw);
  std::string out;
  out.reserve(size);
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t p = raw.find('\\', at);
    if (p == std::string_view::npos) break;
    out.append(raw.substr(at, p - at));
    std::size_t length = 0;
    char32_t cp = 0;
    read_escape(raw, p, length, cp);  // checked when the text was read
    json::append_utf8(out, cp);
    at = p + length;
  }
  out.append(raw.substr(at));
  return out;
}

bool scan_crawl_result(const RawFile& file, const std::function<void(const RecordView&)>& on_record,
                       ResultView& result) {
  const std::string_view text = file.text();
  // The reader refuses a byte-order mark; the parser would not say so in the same way.
  if (text.empty() || text.starts_with("\xEF\xBB\xBF")) return false;
  od::parser parser;
  if (parser.allocate(text.size(), kMaxDepth)) return false;
  auto iterated = parser.iterate(simdjson::padded_string_view(text.data(), text.size(), file.capacity()));
  if (iterated.error()) return false;
  od::document& document = iterated.value_unsafe();
  od::value top;
  if (document.get_value().get(top)) return false;

  bool status = false, records = false, total = false, cursor = false, seconds = false;
  const bool read = each_member(top, [&](const std::string& key, od::value value) {
    if (key == "status") return once(status) && read_string(value, result.status);
    if (key == "records") {
      od::array array;
      if (!once(records) || value.get_array().get(array)) return false;
      for (auto element : array) {
        od::value item;
        RecordView record;
        if (std::move(element).get(item) || !read_record(item, record)) return false;
        on_record(record);
      }
      return true;
    }
    if (key == "total") {
      bool null = false;
      std::uint64_t number = 0;
      return once(total) && !value.is_null().get(null) && (null || !value.get_uint64().get(number));
    }
    if (key == "cursor") return once(cursor) && check_any(value, 2);
    if (key == "browserSecondsUsed") {
      bool null = false;
      double number = 0;
      if (!once(seconds) || value.is_null().get(null) || (!null && value.get_double().get(number))) return false;
      if (!null) result.browser_seconds_used = number;
      return true;
    }
    return check_any(value, 2);
  });
  if (!read) return false;
  // Nothing may follow the object.
  return document.current_location().error() != simdjson::SUCCESS;
}

struct PageReader::Parser {
  od::parser parser;
};

PageReader::PageReader() : parser_(std::make_unique<Parser>()) {}
PageReader::~PageReader() = default;

bool PageReader::read(std::string_view body, std::size_t capacity, bool page_texts, PageAnswer& answer,
                      RecordPage& page) {
  if (body.empty() || body.starts_with("\xEF\xBB\xBF")) return false;
  od::parser& parser = parser_->parser;
  if (parser.capacity() < body.size() && parser.allocate(body.size() + body.size() / 2, kMaxDepth)) return false;
  auto iterated = parser.iterate(simdjson::padded_string_view(body.data(), body.size(), capacity));
  if (iterated.error()) return false;
  od::document& document = iterated.value_unsafe();
  od::value top;
  if (document.get_value().get(top)) return false;

  bool success = false, result = false, errors = false, messages = false;
  const bool read = each_member(top, [&](const std::string& key, od::value value) {
    if (key == "result") {
      if (!once(result)) return false;
      if (trimmed_token(value) == "null") return true;
      answer.has_result = true;
      return read_page_result(value, page_texts, answer, page);
    }
    json::Tree tree;
    if (!exact_tree(value, tree)) return false;
    if (key == "success") {
      if (!once(success) || tree.kind != json::Tree::Kind::Boolean) return false;
      answer.success = tree.boolean;
    } else if (key == "errors" || key == "messages") {
      if (!once(key == "errors" ? errors : messages) || !(tree.is_null() || tree.is_array())) return false;
    }
    return true;
  });
  return read && success && document.current_location().error() != simdjson::SUCCESS;
}

std::size_t find_ascii_nocase(std::string_view haystack, std::string_view needle) {
  const std::size_t k = needle.size();
  if (k == 0) return 0;
  if (haystack.size() < k) return std::string_view::npos;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  auto matches_at = [&](std::size_t at) {
    for (std::size_t j = 0; j < k; ++j) {
      if (lower(haystack[at + j]) != needle[j]) return false;
    }
    return true;
  };
  const std::size_t last_start = haystack.size() - k;
  std::size_t at = 0;
#if defined(__SSE2__)
  // Candidates where the first and the last byte of the needle both match, 16 places at a time.
  const char first = needle.front(), last = needle.back();
  const __m128i first_fold = _mm_set1_epi8(letter(first) ? 0x20 : 0);
  const __m128i last_fold = _mm_set1_epi8(letter(last) ? 0x20 : 0);
  const __m128i first_byte = _mm_set1_epi8(first);
  const __m128i last_byte = _mm_set1_epi8(last);
  for (; at + 16 <= last_start + 1; at += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(haystack.data() + at));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(haystack.data() + at + k - 1));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, first_fold), first_byte),
                                       _mm_cmpeq_epi8(_mm_or_si128(tail, last_fold), last_byte));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(both));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      if (matches_at(at + bit)) return at + bit;
      mask &= mask - 1;
    }
  }
#endif
  for (; at <= last_start; ++at) {
    if (matches_at(at)) return at;
  }
  return std::string_view::npos;
}

}  // namespace qm::output::scan
