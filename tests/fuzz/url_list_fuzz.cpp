// The URL-list reader of batch crawls: any text gives a list of trimmed, non-empty entries, and what of them
// is sent is an http(s) URL.

#include "platform/base/text.hpp"
#include "quivermantle/output/url_list.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using qm::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = qm::fuzz::as_text(data, size);
  for (const auto& url : qm::output::url_list_from_text(text)) {
    check(!url.empty(), "no empty entry");
    check(url.front() != ' ' && url.back() != ' ' && url.back() != '\n', "entries are trimmed");
    if (auto sent = qm::output::sendable_url(url)) {
      check(qm::text::starts_with_ignoring_case(*sent, "http://") ||
                qm::text::starts_with_ignoring_case(*sent, "https://"),
            "what is sent is an http(s) URL");
      check(sent->find_first_of(" \t\r\n") == std::string::npos, "no blank or line break");
      const std::string_view rest = std::string_view(*sent).substr(sent->find("://") + 3);
      check(rest.substr(0, rest.find_first_of("/?#")).find('@') == std::string_view::npos, "no user part");
    }
  }
  return 0;
}
