/*
 * Walks a record page answer once with an on-demand parser, checking each envelope member and
 * handing every record to the sink as it is met. A repeated known member, a wrong type, a missing
 * "success" or text after the document makes read return false. The parser sits behind a pointer
 * so its buffers carry over from page to page.
 */
#include "quivermantle/api/page_reader.hpp"

#include <cstdint>

#include "platform/json/record.hpp"
#include "quivermantle/records/crawl_walk.hpp"

namespace qm::api {

namespace {

namespace walk = records::walk;
namespace od = walk::od;

bool read_page_result(od::value value, PageAnswer& answer, const PageRecordSink& on_record) {
  // One flag per member, so walk::once can refuse a second occurrence of it.
  bool status = false;
  bool records = false;
  bool total = false;
  bool cursor = false;
  bool seconds = false;
  return walk::each_member(value, [&](const std::string& key, od::value inner) {
    if (key == "status") {
      json::RawText text;
      if (!walk::once(status) || !walk::read_string(inner, text)) return false;
      answer.status = text.text();
      return true;
    }
    if (key == "records") {
      return walk::once(records) &&
             walk::each_record(inner, true, [&](const records::RecordView& view, records::RecordValues& values) {
               on_record(view, std::move(values));
             });
    }
    // Every other member must still be exact JSON; one with an unknown name is then ignored.
    json::Tree tree;
    if (!walk::exact_tree(inner, tree)) return false;
    if (key == "total") {
      std::uint64_t number = 0;
      // "total" and "browserSecondsUsed" are only checked to be null or a number that fits; their
      // values are not kept.
      return walk::once(total) && (tree.is_null() || json::Codec<std::uint64_t>::read(tree, number));
    }
    if (key == "browserSecondsUsed") {
      double number = 0;
      return walk::once(seconds) && (tree.is_null() || json::Codec<double>::read(tree, number));
    }
    if (key == "cursor") {
      if (!walk::once(cursor)) return false;
      if (tree.is_null()) {
        answer.cursor.reset();
      } else {
        // A cursor that is not a string, such as the number 42, is kept as its compact text "42".
        answer.cursor = tree.is_string() ? tree.text : json::dump(json::to_value(tree));
      }
    }
    return true;
  });
}

}  // namespace

struct PageReader::Parser {
  od::parser parser;
};

PageReader::PageReader() : parser_(std::make_unique<Parser>()) {}
PageReader::~PageReader() = default;

bool PageReader::read(std::string_view body, std::size_t capacity, PageAnswer& answer,
                      const PageRecordSink& on_record) {
  od::parser& parser = parser_->parser;
  // The parser grows only for a body larger than its capacity, to 1.5 times that body (a
  // 10,000-byte body gets 15,000); a truthy result from allocate fails the read.
  if (parser.capacity() < body.size() && parser.allocate(body.size() + body.size() / 2, walk::kMaxDepth)) return false;
  od::document document;
  od::value top;
  if (!walk::open_document(parser, body, capacity, document, top)) return false;

  bool success = false;
  bool result = false;
  bool errors = false;
  bool messages = false;
  const bool read = walk::each_member(top, [&](const std::string& key, od::value value) {
    if (key == "result") {
      if (!walk::once(result)) return false;
      bool null = false;
      if (value.is_null().get(null)) return false;
      // A null result is accepted but leaves has_result false.
      if (null) return true;
      answer.has_result = true;
      return read_page_result(value, answer, on_record);
    }
    json::Tree tree;
    if (!walk::exact_tree(value, tree)) return false;
    if (key == "success") {
      // "success" must be a JSON boolean; leaving it out also fails the check at the end.
      if (!walk::once(success) || tree.kind != json::Tree::Kind::Boolean) return false;
      answer.success = tree.boolean;
    } else if (key == "errors" || key == "messages") {
      // "errors" and "messages" are not kept, only checked to be null or arrays.
      if (!walk::once(key == "errors" ? errors : messages) || !(tree.is_null() || tree.is_array())) return false;
    }
    return true;
  });
  // A "success" member must have been present; its value being false still returns true, leaving
  // the verdict to the caller.
  return read && success && walk::at_end(document);
}

}  // namespace qm::api
