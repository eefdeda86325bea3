#include "quivermantle/output/url_list.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/tree.hpp"
#include "quivermantle/output/text_search.hpp"

namespace qm::output {

namespace {

// The list file's text, or why it cannot be had: only a regular file of bounded size is read (a device or
// a fifo would be read without end), and only UTF-8.
Expected<std::string, std::string> read_list_file(const std::string& path) {
  auto file = fs::OpenFile::open(path, O_NONBLOCK);
  if (!file) return unexpected(std::move(file).error());
  if (!S_ISREG(file->info().st_mode)) return unexpected(std::string("not a regular file"));
  auto text = file->read_rest(kMaxUrlListBytes);
  if (!text) return text;
  if (text->size() > kMaxUrlListBytes) {
    return unexpected("larger than " + std::to_string(kMaxUrlListBytes / (std::size_t{1024} * 1024)) + " MB");
  }
  if (auto utf8 = fs::check_utf8(*text); !utf8) return unexpected(std::move(utf8).error());
  return text;
}

}  // namespace

api::ApiResult<std::vector<std::string>> load_url_list(const std::string& path) {
  auto text = read_list_file(path);
  if (!text) return unexpected(api::ApiError::io("Could not read the URL list " + path + ": " + text.error()));
  return url_list_from_text(*text);
}

std::vector<std::string> url_list_from_text(std::string_view whole) {
  // A byte-order mark is no part of the first URL.
  if (whole.starts_with("\xEF\xBB\xBF")) whole.remove_prefix(3);
  const std::string text = trim_unicode_white_space(whole);
  std::vector<std::string> urls;
  if (auto tree = json::parse_tree(text); tree && tree->is_array()) {
    for (const auto& item : tree->items) {
      if (!item.is_string()) continue;
      std::string url = trim_unicode_white_space(item.text);
      if (!url.empty()) urls.push_back(std::move(url));
    }
    return urls;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string url = trim_unicode_white_space(line);
    if (!url.empty() && url.front() != '#') urls.push_back(std::move(url));
    start = end + 1;
  }
  return urls;
}

}  // namespace qm::output
