#pragma once

// What the selector grammar check learns of a selector's structure, for matching within a subtree.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::html {

// What an element must hold to match a compound, pseudo-classes left out (so it may match more).
struct CompoundNeeds {
  std::string tag;  // lower case; empty for any
  std::string id;
  std::vector<std::string> classes;
  std::vector<std::string> attributes;  // names, lower case
};

struct SelectorShape {
  // One complex selector whose combinators are all descendant or child ones, none inside a pseudo-class.
  bool ancestors_only = false;
  // Its compounds before the rightmost one: every element that matches them is an ancestor of the match.
  std::vector<CompoundNeeds> leading;
};

// Nothing when the text is not a supported selector.
std::optional<SelectorShape> selector_shape(std::string_view text);

}  // namespace qm::html
