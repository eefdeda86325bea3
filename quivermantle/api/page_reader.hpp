#pragma once

// The fast reading of the service's record page answers: the envelope ("success", "errors", "messages",
// "result") and the result around its records, walked once, each record given on as it stands in the body.
// An answer this walk cannot vouch for is left to the record reader (records::parse_crawl_response), whose
// errors tell what is wrong.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quivermantle/records/crawl_view.hpp"

namespace qm::api {

// What a record page answer says besides its records.
struct PageAnswer {
  bool success = false;
  bool has_result = false;
  std::string status;                 // "" when the result has none
  std::optional<std::string> cursor;  // a JSON value other than a string as its compact text
};

// Each record of a page in turn; its view refers into the body.
using PageRecordSink = std::function<void(const records::RecordView&, records::RecordValues&&)>;

// Reads record page answers one after another, its parser's memory kept from page to page.
class PageReader {
 public:
  PageReader();
  ~PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Reads an answer whose text has room for the parser's padding after it (`capacity` bytes readable from
  // body.data()), its records to `on_record`. False when the walk cannot vouch for the body; what it gave is
  // then to be dropped.
  bool read(std::string_view body, std::size_t capacity, PageAnswer& answer, const PageRecordSink& on_record);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace qm::api
