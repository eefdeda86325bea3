#include "quivermantle/output/url_list.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/base/text.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/tree.hpp"
#include "quivermantle/api/requests.hpp"
#include "quivermantle/output/text_search.hpp"

namespace qm::output {

namespace {

// Whether `path`, links and ".." resolved, lies in one of the system's own trees, or the open file is one of
// their file systems (wherever mounted).
bool in_system_tree(const std::string& path, int fd) {
  struct statfs system {};
  if (::fstatfs(fd, &system) == 0 && (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC)) return true;
  std::error_code ec;
  const std::string resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
  if (ec) return false;
  return std::ranges::any_of(std::array<std::string_view, 3>{"/proc", "/sys", "/dev"}, [&](std::string_view tree) {
    return resolved == tree || (resolved.starts_with(tree) && resolved[tree.size()] == '/');
  });
}

// The list file's text, or why it cannot be had: only a regular file of bounded size is read (a device or
// a fifo would be read without end), none of the system's own trees, and only UTF-8.
Expected<std::string, std::string> read_list_file(const std::string& path) {
  auto file = fs::OpenFile::open(path, O_NONBLOCK);
  if (!file) return unexpected(std::move(file).error());
  if (in_system_tree(path, file->fd())) {
    return unexpected(std::string("files under /proc, /sys and /dev are not URL lists"));
  }
  if (!S_ISREG(file->info().st_mode)) return unexpected(std::string("not a regular file"));
  auto text = file->read_rest(kMaxUrlListBytes);
  if (!text) return text;
  if (text->size() > kMaxUrlListBytes) {
    return unexpected("larger than " + std::to_string(kMaxUrlListBytes / (std::size_t{1024} * 1024)) + " MB");
  }
  if (auto utf8 = fs::check_utf8(*text); !utf8) return unexpected(std::move(utf8).error());
  // Valid UTF-8 may hold NUL, which no text of URLs does: such a file is data, not a list.
  if (text->find('\0') != std::string::npos) return unexpected(std::string("not a text file (it holds a NUL byte)"));
  return text;
}

// A host name: letters of any script (their UTF-8 bytes), digits, "-", "_" and ".".
bool is_host_name(std::string_view host) {
  return !host.empty() && std::ranges::all_of(host, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || std::isalnum(b) || c == '-' || c == '_' || c == '.';
  });
}

// "[v6]" with hexadecimal digits, ":" and "." inside.
bool is_ipv6_literal(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  return std::ranges::all_of(host.substr(1, host.size() - 2), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
  });
}

}  // namespace

std::optional<std::string> sendable_url(std::string_view entry) {
  const bool has_scheme =
      text::starts_with_ignoring_case(entry, "http://") || text::starts_with_ignoring_case(entry, "https://");
  std::string url = has_scheme ? std::string(entry) : "https://" + std::string(entry);
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return std::nullopt;
  }
  const std::string_view rest = std::string_view(url).substr(url.find("://") + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.back() != ']') {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.size() > 5 || !text::whole_number<std::uint16_t>(port)) return std::nullopt;
  }
  if (is_ipv6_literal(host)) return url;
  if (!is_host_name(host) || host.front() == '.' || host.front() == '-') return std::nullopt;
  // A bare word is no host of the web: "token", not "example.com".
  if (!has_scheme && host.find('.') == std::string_view::npos) return std::nullopt;
  return url;
}

api::ApiResult<UrlList> load_url_list(const std::string& path) {
  auto text = read_list_file(path);
  if (!text) return unexpected(api::ApiError::io("Could not read the URL list " + path + ": " + text.error()));
  UrlList list;
  for (auto& entry : url_list_from_text(*text)) {
    if (auto url = sendable_url(entry)) {
      list.urls.push_back(std::move(*url));
    } else if (list.skipped_count++ < kSkippedShown) {
      list.skipped.push_back(api::first_characters(entry, kSkippedCharacters));
    }
  }
  return list;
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
