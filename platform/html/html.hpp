#pragma once

// HTML5 documents with CSS-selector queries (libmodest). A Document owns its parse tree; Elements are
// handles into it and live no longer than it. Not thread-safe: one document belongs to one task.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct myhtml_tree_node;

namespace qm::html {

class Document;

// Whether the text lies within the selector grammar we hand to modest (Selectors Level 3 without
// namespaces, escapes and pseudo-elements, plus :has()). modest's own parser can loop for ever on some
// malformed texts, so no text reaches it without passing this check first.
bool is_supported_selector(std::string_view text);

// A compiled CSS selector (selector lists, compound classes, attribute tests, :not(), combinators).
class Selector {
 public:
  // Nothing when the text is outside the supported grammar or modest refuses it.
  static std::optional<Selector> parse(std::string_view text);
  const std::string& text() const { return text_; }

  struct Compiled;

 private:
  std::string text_;
  std::shared_ptr<Compiled> compiled_;
  friend class Document;
  friend class Element;
};

class Element {
 public:
  // Descendants (the element itself excluded) that match, in document order. A selector matches as in the
  // whole document: its ancestors may lie outside this element.
  std::vector<Element> select_all(const Selector& selector) const;
  std::optional<Element> select_first(const Selector& selector) const;
  // The same with selector text; an invalid selector matches nothing.
  std::vector<Element> select_all(std::string_view selector) const;
  std::optional<Element> select_first(std::string_view selector) const;

  // Every descendant text node joined in document order, untrimmed.
  std::string text() const;
  // The attribute's value as written (character references decoded); "" for an attribute without value;
  // nothing when the element has no such attribute.
  std::optional<std::string> attribute(std::string_view name) const;
  // Lower-case tag name ("div"); "" for the document node.
  std::string tag_name() const;
  // The enclosing element; nothing for the document node.
  std::optional<Element> parent() const;

  bool operator==(const Element& other) const { return node_ == other.node_; }

 private:
  Element(const Document* document, myhtml_tree_node* node) : document_(document), node_(node) {}
  const Document* document_;
  myhtml_tree_node* node_;
  friend class Document;
};

class Document {
 public:
  // HTML5 parsing never fails: any text gives a document.
  explicit Document(std::string_view html);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The document node: every element is below it.
  Element root() const;
  std::vector<Element> select_all(const Selector& selector) const { return root().select_all(selector); }
  std::optional<Element> select_first(const Selector& selector) const { return root().select_first(selector); }
  std::vector<Element> select_all(std::string_view selector) const { return root().select_all(selector); }
  std::optional<Element> select_first(std::string_view selector) const { return root().select_first(selector); }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend class Element;
};

}  // namespace qm::html
