// The URL-list reader of batch crawls: any text gives a list of trimmed, non-empty entries.

#include "quivermantle/output/url_list.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using qm::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = qm::fuzz::as_text(data, size);
  for (const auto& url : qm::output::url_list_from_text(text)) {
    check(!url.empty(), "no empty entry");
    check(url.front() != ' ' && url.back() != ' ' && url.back() != '\n', "entries are trimmed");
  }
  return 0;
}
