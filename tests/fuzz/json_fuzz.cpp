// The JSON reader with the writer: whatever the reader accepts, the writer prints in a form that the
// reader reads back to the same value, compact and pretty alike, and the parse tree agrees with the value.
// The walk over pretty text takes exactly the writer's pretty text of an array: what it takes reads to a
// value that prints as that text, with the compact text and the appended element it gives; a torn array
// mended is in that form.

#include <algorithm>

#include "platform/json/pretty_scan.hpp"
#include "platform/json/tree.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using qm::fuzz::check;

namespace {

std::size_t depth_of(const qm::json::Value& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

void check_pretty_walk(std::string_view text, const qm::Expected<qm::json::Value, std::string>& value) {
  std::string compact;
  qm::json::PrettyScan scan;
  scan.compact = &compact;
  if (qm::json::scan_pretty_array(text, scan)) {
    check(value.has_value() && value->is_array(), "what the pretty walk takes is a JSON array");
    check(qm::json::dump(*value, qm::json::Style::Pretty) == text, "what the pretty walk takes is the writer's text");
    check(compact == qm::json::dump(*value), "the pretty walk gives the compact text");
    auto append = qm::json::pretty_append(text, *value);
    check(append.has_value(), "an element is appended to pretty text");
    qm::json::Value longer = *value;
    longer.push_back(*value);
    check(std::string(text.substr(0, append->keep)) + append->tail == qm::json::dump(longer, qm::json::Style::Pretty),
          "appending writes what a rewrite writes");
  } else {
    check(compact.empty(), "a refused walk gives no compact text");
  }
  if (auto whole = qm::json::torn_pretty_array(text)) {
    check(*whole <= text.size(), "a torn array's whole part lies in its text");
    check(qm::json::scan_pretty_array(qm::json::mended_pretty_array(text, *whole), {}),
          "a torn array mended is in the writer's pretty form");
  }
  if (value && value->is_array() && depth_of(*value) <= qm::json::kMaxPrettyDepth) {
    check(qm::json::scan_pretty_array(qm::json::dump(*value, qm::json::Style::Pretty), {}),
          "the pretty walk takes the writer's pretty text of an array");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = qm::fuzz::as_text(data, size);
  auto tree = qm::json::parse_tree(text);
  auto value = qm::json::parse(text);
  check(tree.has_value() == value.has_value(), "parse_tree and parse agree on what is JSON");
  check_pretty_walk(text, value);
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
