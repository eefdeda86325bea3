// The JSON reader with the writer: whatever the reader accepts, the writer prints in a form that the
// reader reads back to the same value, compact and pretty alike, and the parse tree agrees with the value.

#include "platform/json/tree.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using qm::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = qm::fuzz::as_text(data, size);
  auto tree = qm::json::parse_tree(text);
  auto value = qm::json::parse(text);
  check(tree.has_value() == value.has_value(), "parse_tree and parse agree on what is JSON");
  if (!tree) return 0;
  check(qm::json::to_value(*tree) == *value, "the tree's value is the parsed value");
  for (auto style : {qm::json::Style::Compact, qm::json::Style::Pretty}) {
    const std::string printed = qm::json::dump(*value, style);
    auto again = qm::json::parse(printed);
    check(again.has_value(), "printed JSON reads back");
    check(*again == *value, "printed JSON reads back to the same value");
    check(qm::json::dump(*again, style) == printed, "printing is stable");
  }
  // The tree keeps repeated keys and text order; printed, it still reads back.
  auto tree_again = qm::json::parse_tree(qm::json::dump(*tree));
  check(tree_again.has_value(), "a printed tree reads back");
  return 0;
}
