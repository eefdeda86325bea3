/*
 * Wraps myhtml parsing and modest selector matching behind Document, Element and Selector.
 * Selector::parse runs the grammar check first, then compiles the text with a CSS parser kept per
 * thread and shared by every selector compiled there. A Document parses its text once and caches,
 * for each selector text, the set of matching nodes in the whole document. Element queries walk
 * their own subtree in document order and keep the nodes found in that set. When the selector's
 * shape shows that no ancestor outside the subtree can take part in a match, modest is run on the
 * subtree alone instead.
 */
#include "platform/html/html.hpp"
#include "platform/html/selector_shape.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <unordered_set>

#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <myhtml/myhtml.h>

namespace qm::html {

namespace {

// A CSS parser with its memory pools. Each costs a few hundred KiB, so the selectors compiled on one
// thread share one; the lock covers parsing and freeing lists, which touch the pools.
struct SelectorParser {
  // Both handles stay null until thread_selector_parser sets them up; the destructor frees only
  // those that were created.
  mycss_t* css = nullptr;
  mycss_entry_t* entry = nullptr;
  std::mutex lock;
  ~SelectorParser() {
    if (entry) mycss_entry_destroy(entry, true);
    if (css) mycss_destroy(css, true);
  }
};

// The lambda runs once per thread. A failed set-up returns nullptr, and that null stays cached for
// the thread, so every later Selector::parse on that thread gives nothing.
std::shared_ptr<SelectorParser> thread_selector_parser() {
  thread_local std::shared_ptr<SelectorParser> parser = []() -> std::shared_ptr<SelectorParser> {
    auto made = std::make_shared<SelectorParser>();
    made->css = mycss_create();
    if (!made->css || mycss_init(made->css) != MyCSS_STATUS_OK) return nullptr;
    made->entry = mycss_entry_create();
    if (!made->entry || mycss_entry_init(made->css, made->entry) != MyCSS_STATUS_OK) return nullptr;
    return made;
  }();
  return parser;
}

void destroy_list(SelectorParser& parser, mycss_selectors_list_t* list) {
  // Freeing a list touches the same pools that parsing uses, so it takes the same lock as
  // Selector::parse.
  std::lock_guard hold(parser.lock);
  mycss_selectors_list_destroy(mycss_entry_selectors(parser.entry), list, true);
}

}  // namespace

struct Selector::Compiled {
  // This shared reference keeps the pools alive until the list is freed, even after the thread's
  // own copy goes at thread exit.
  std::shared_ptr<SelectorParser> parser;
  mycss_selectors_list_t* list = nullptr;
  SelectorShape shape;
  ~Compiled() {
    if (list) destroy_list(*parser, list);
  }
};

std::optional<Selector> Selector::parse(std::string_view text) {
  // Grammar check first, so modest's parser never sees text outside the supported grammar.
  auto shape = selector_shape(text);
  if (!shape) return std::nullopt;
  auto parser = thread_selector_parser();
  if (!parser) return std::nullopt;
  mystatus_t status = MyCSS_STATUS_OK;
  mycss_selectors_list_t* list = nullptr;
  {
    std::lock_guard hold(parser->lock);
    list = mycss_selectors_parse(mycss_entry_selectors(parser->entry), MyENCODING_UTF_8, text.data(), text.size(),
                                 &status);
  }
  // A list with the bad flag set is refused as well as a failed status; the list is freed either
  // way.
  if (status != MyCSS_STATUS_OK || !list || (list->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD)) {
    if (list) destroy_list(*parser, list);
    return std::nullopt;
  }
  auto compiled = std::make_shared<Compiled>();
  compiled->parser = std::move(parser);
  compiled->list = list;
  compiled->shape = std::move(*shape);
  Selector selector;
  selector.text_ = std::string(text);
  selector.compiled_ = std::move(compiled);
  return selector;
}

namespace {

// The node after `node` in document order within the subtree of `top`, or nullptr.
myhtml_tree_node_t* next_in_subtree(myhtml_tree_node_t* node, myhtml_tree_node_t* top) {
  // Example: top has child A, A has child B, and A has a sibling C. The walk goes A, then B (a
  // child), then climbs from B to A and takes A's next sibling C. The climb stops at top, so top's
  // own siblings are never reached.
  if (auto* child = myhtml_node_child(node)) return child;
  while (node && node != top) {
    if (auto* next = myhtml_node_next(node)) return next;
    node = myhtml_node_parent(node);
  }
  return nullptr;
}

// Byte-wise tolower, so only single-byte letters fold; any other byte must match exactly.
bool same_lower(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// `present` tells a missing attribute apart from one with an empty value. Both return an empty
// view.
std::string_view attribute_of(myhtml_tree_node_t* node, std::string_view key, bool& present) {
  myhtml_tree_attr_t* attr = myhtml_attribute_by_key(node, key.data(), key.size());
  present = attr != nullptr;
  std::size_t length = 0;
  const char* value = attr ? myhtml_attribute_value(attr, &length) : nullptr;
  return value ? std::string_view(value, length) : std::string_view();
}

// Whether the element may match a compound with these needs; letters compared without case, so it says
// yes whenever modest could.
bool may_match(myhtml_tree_t* tree, myhtml_tree_node_t* node, const CompoundNeeds& needs) {
  // Text and comment nodes can never match a compound.
  auto tag = myhtml_node_tag_id(node);
  if (tag == MyHTML_TAG__TEXT || tag == MyHTML_TAG__COMMENT) return false;
  if (!needs.tag.empty()) {
    std::size_t length = 0;
    const char* name = myhtml_tag_name_by_id(tree, tag, &length);
    if (!name || !same_lower(std::string_view(name, length), needs.tag)) return false;
  }
  bool present = false;
  // The id is compared without case as well, so this errs towards yes.
  if (!needs.id.empty() && !same_lower(attribute_of(node, "id", present), needs.id)) return false;
  if (!needs.classes.empty()) {
    std::string_view classes = attribute_of(node, "class", present);
    for (const auto& wanted : needs.classes) {
      bool found = false;
      // Splits the class attribute on HTML white space. Example: " a  B" with wanted "b": the
      // first token is "a" (from 1 to 2), the next is "B" (from 4 to end, via min over npos), and
      // it matches.
      for (std::size_t i = 0; i < classes.size() && !found;) {
        std::size_t start = classes.find_first_not_of(" \t\n\r\f", i);
        if (start == std::string_view::npos) break;
        std::size_t end = std::min(classes.find_first_of(" \t\n\r\f", start), classes.size());
        found = same_lower(classes.substr(start, end - start), wanted);
        i = end;
      }
      if (!found) return false;
    }
  }
  // Only presence is tested, because CompoundNeeds keeps attribute names but not their value
  // tests.
  for (const auto& key : needs.attributes) {
    attribute_of(node, key, present);
    if (!present) return false;
  }
  return true;
}

bool is_element(myhtml_tree_node_t* node) {
  auto tag = myhtml_node_tag_id(node);
  // Only real elements count; the document, doctype, undefined and end-of-file nodes are left out
  // alongside text and comments.
  return tag != MyHTML_TAG__TEXT && tag != MyHTML_TAG__COMMENT && tag != MyHTML_TAG__DOCTYPE &&
         tag != MyHTML_TAG__UNDEF && tag != MyHTML_TAG__END_OF_FILE;
}

}  // namespace

struct Document::Impl {
  myhtml_t* parser = nullptr;
  myhtml_tree_t* tree = nullptr;
  modest_finder_t* finder = nullptr;
  // Every element of the document that matches a selector, by selector text.
  std::map<std::string, std::unordered_set<myhtml_tree_node_t*>, std::less<>> matches;

  ~Impl() {
    if (finder) modest_finder_destroy(finder, true);
    if (tree) myhtml_tree_destroy(tree);
    if (parser) myhtml_destroy(parser);
  }

  const std::unordered_set<myhtml_tree_node_t*>& matching(const Selector& selector) {
    auto found = matches.find(selector.text());
    if (found != matches.end()) return found->second;
    // The entry is created before the search, so an empty result is cached too, and modest runs at
    // most once for each text.
    auto& set = matches[selector.text()];
    myhtml_collection_t* collection = nullptr;
    modest_finder_by_selectors_list(finder, myhtml_tree_get_document(tree), selector.compiled_->list, &collection);
    if (collection) {
      for (std::size_t i = 0; i < collection->length; ++i) set.insert(collection->list[i]);
      myhtml_collection_destroy(collection);
    }
    return set;
  }

  // Whether the matches below `top` are those of the subtree alone: no ancestor of `top` can take part
  // in a match, as no leading compound can match one.
  bool decided_within(myhtml_tree_node_t* top, const Selector& selector) const {
    // At the document node the whole-document set from matching() serves instead.
    const SelectorShape& shape = selector.compiled_->shape;
    myhtml_tree_node_t* document = myhtml_tree_get_document(tree);
    if (!shape.ancestors_only || top == document) return false;
    // Example: for "div.a p", leading holds {div, class a}. If no ancestor of top (up to the
    // document node) could be a div.a, then any match below top has its div.a inside top. A search
    // from top alone then finds every match.
    for (auto* up = myhtml_node_parent(top); up && up != document; up = myhtml_node_parent(up)) {
      for (const auto& needs : shape.leading) {
        if (may_match(tree, up, needs)) return false;
      }
    }
    return true;
  }

  // Calls `take` with each element below `top` (itself excluded) that matches, in document order, while
  // it answers true.
  template <class Take>
  void within(myhtml_tree_node_t* top, const Selector& selector, Take take) {
    myhtml_collection_t* collection = nullptr;
    // modest's collection may hold top itself and nodes that are not elements; both are skipped
    // below.
    modest_finder_by_selectors_list(finder, top, selector.compiled_->list, &collection);
    if (!collection) return;
    for (std::size_t i = 0; i < collection->length; ++i) {
      myhtml_tree_node_t* node = collection->list[i];
      // Stops when `take` answers false; the collection is still destroyed after the loop.
      if (node != top && is_element(node) && !take(node)) break;
    }
    myhtml_collection_destroy(collection);
  }
};

Document::Document(std::string_view html) : impl_(std::make_unique<Impl>()) {
  impl_->parser = myhtml_create();
  // Single-threaded parse mode with one thread. The text is parsed as UTF-8 below.
  myhtml_init(impl_->parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
  impl_->tree = myhtml_tree_create();
  myhtml_tree_init(impl_->tree, impl_->parser);
  myhtml_parse(impl_->tree, MyENCODING_UTF_8, html.data(), html.size());
  impl_->finder = modest_finder_create_simple();
}

Document::~Document() = default;

Element Document::root() const { return Element(this, myhtml_tree_get_document(impl_->tree)); }

std::vector<Element> Element::select_all(const Selector& selector) const {
  std::vector<Element> found;
  // Fast path: modest searches only this subtree, and nothing is cached.
  if (document_->impl_->decided_within(node_, selector)) {
    document_->impl_->within(node_, selector, [&](myhtml_tree_node_t* node) {
      found.push_back(Element(document_, node));
      return true;
    });
    return found;
  }
  const auto& set = document_->impl_->matching(selector);
  // An empty set means nothing in the document matches, so the subtree walk is skipped.
  if (set.empty()) return found;
  // next_in_subtree(node_, node_) starts at the first child, so node_ itself is never tested.
  for (auto* node = next_in_subtree(node_, node_); node; node = next_in_subtree(node, node_)) {
    if (set.contains(node) && is_element(node)) found.push_back(Element(document_, node));
  }
  return found;
}

std::optional<Element> Element::select_first(const Selector& selector) const {
  if (document_->impl_->decided_within(node_, selector)) {
    std::optional<Element> first;
    document_->impl_->within(node_, selector, [&](myhtml_tree_node_t* node) {
      first = Element(document_, node);
      // Answering false stops modest's results after the first element taken.
      return false;
    });
    return first;
  }
  const auto& set = document_->impl_->matching(selector);
  if (set.empty()) return std::nullopt;
  for (auto* node = next_in_subtree(node_, node_); node; node = next_in_subtree(node, node_)) {
    if (set.contains(node) && is_element(node)) return Element(document_, node);
  }
  return std::nullopt;
}

std::vector<Element> Element::select_all(std::string_view selector) const {
  // The text is parsed again on every call; a failed parse gives an empty result.
  auto parsed = Selector::parse(selector);
  if (!parsed) return {};
  return select_all(*parsed);
}

std::optional<Element> Element::select_first(std::string_view selector) const {
  auto parsed = Selector::parse(selector);
  if (!parsed) return std::nullopt;
  return select_first(*parsed);
}

std::string Element::text() const {
  std::string text;
  for (auto* node = next_in_subtree(node_, node_); node; node = next_in_subtree(node, node_)) {
    // Only text nodes add to the result; comment nodes are passed over.
    if (myhtml_node_tag_id(node) != MyHTML_TAG__TEXT) continue;
    std::size_t length = 0;
    const char* data = myhtml_node_text(node, &length);
    if (data) text.append(data, length);
  }
  return text;
}

std::optional<std::string> Element::attribute(std::string_view name) const {
  myhtml_tree_attr_t* attr = myhtml_attribute_by_key(node_, name.data(), name.size());
  if (!attr) return std::nullopt;
  std::size_t length = 0;
  const char* value = myhtml_attribute_value(attr, &length);
  return value ? std::string(value, length) : std::string();
}

std::string Element::tag_name() const {
  myhtml_tree_t* tree = document_->impl_->tree;
  // The document node answers "" before any tag lookup by id.
  if (node_ == myhtml_tree_get_document(tree)) return "";
  std::size_t length = 0;
  const char* name = myhtml_tag_name_by_id(tree, myhtml_node_tag_id(node_), &length);
  return name ? std::string(name, length) : std::string();
}

std::optional<Element> Element::parent() const {
  // The document node has no parent; a node whose parent is null gives nothing too.
  if (node_ == myhtml_tree_get_document(document_->impl_->tree)) return std::nullopt;
  myhtml_tree_node_t* up = myhtml_node_parent(node_);
  if (!up) return std::nullopt;
  return Element(document_, up);
}

}  // namespace qm::html
