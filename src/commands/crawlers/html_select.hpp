#pragma once

// Reading a parsed result page: the first match of a selector inside an element, as trimmed text or as
// an attribute, and the Unicode white-space rules those texts are trimmed by.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/html.hpp"

namespace qm::app::crawlers {

// Trims characters with the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);
// The runs of characters that are not white space, in order.
std::vector<std::string_view> words(std::string_view text);

// The trimmed text of the first descendant matching `selector`; nothing when there is no match, the
// selector is invalid or the trimmed text is empty.
std::optional<std::string> select_text(const html::Element& element, std::string_view selector);
std::optional<std::string> select_text(const html::Element& element, const html::Selector& selector);
// The first match's attribute, exactly as written ("" for an empty value); with an empty attribute name
// the same as select_text.
std::optional<std::string> select_attr(const html::Element& element, std::string_view selector,
                                       std::string_view attribute);
std::optional<std::string> select_attr(const html::Element& element, const html::Selector& selector,
                                       std::string_view attribute);
// The trimmed text of an element; nothing when it is empty.
std::optional<std::string> trimmed_text(const html::Element& element);

}  // namespace qm::app::crawlers
