/*
 * Fetches every record page of a crawl job and hands each page to a visitor as it is read.
 * fetch_crawl_records requests the first page and then loops: while the next page downloads, the
 * current page is visited, the two running together through asio's && operator. Two body and page
 * slots take turns, so the page being visited is never the one being filled. read_page first tries
 * the fast PageReader and, when that gives no usable answer, parses the body in full to build an
 * error that says what went wrong. Paging stops at a page with no cursor, an empty cursor, no
 * records or a repeated cursor; that last page is visited alone and its status returned.
 */
#include "src/commands/record_paging.hpp"

#include <set>

#include <asio/experimental/awaitable_operators.hpp>

#include "quivermantle/api/crawl_records.hpp"
#include "quivermantle/api/page_reader.hpp"
#include "quivermantle/api/requests.hpp"
#include "quivermantle/records/results.hpp"

namespace qm::app {

namespace {

// The only text of the error returned whenever the visitor answers false, both during an
// overlapped step and on the last page.
constexpr std::string_view kPagingStopped = "the paging was stopped";

// The answer read into `page`: the fast way, else the record reader's, whose errors tell what is wrong.
api::ApiResult<api::PageAnswer> read_page(api::PageReader& reader, const std::string& body, bool page_texts,
                                          output::RecordPage& page) {
  api::PageAnswer answer;
  page.clear();
  const bool read = reader.read(body, body.capacity(), answer,
                                [&](const records::RecordView& record, records::RecordValues&& values) {
                                  page.add(record, std::move(values.json), values.further, page_texts);
                                });
  // Only a fast read that succeeded and carries a result is kept; anything else clears the partly
  // filled page before the body is parsed again.
  if (read && answer.success && answer.has_result) return answer;
  page.clear();
  auto parsed = records::parse_crawl_response(body);
  if (!parsed) return unexpected(api::ApiError::request(http::decoding_error_text(parsed.error())));
  if (!parsed->success) return unexpected(api::ApiError::api(records::crawl_response_to_value(*parsed)));
  if (!parsed->result) return unexpected(api::ApiError::api(json::Value{{"error", api::kNoResultText}}));
  // The full parse succeeded, so the answer is rebuilt and the records moved into the page: both
  // paths leave the same shape in `answer` and `page`.
  answer = api::PageAnswer{true, true, std::move(parsed->result->status), std::move(parsed->result->cursor)};
  page.take(std::move(parsed->result->records));
  return answer;
}

// Wraps the plain visitor as an awaitable so it can be joined with the page request through &&.
asio::awaitable<bool> visit(const RecordPageVisitor& on_page, const output::RecordPage& page) {
  co_return on_page(page);
}

api::ApiError paging_stopped() { return api::ApiError::request(std::string(kPagingStopped)); }

}  // namespace

asio::awaitable<api::ApiResult<std::string>> fetch_crawl_records(http::ClientPtr client, std::string job_id,
                                                                 bool page_texts, RecordPageVisitor on_page,
                                                                 api::Patience patience) {
  using namespace asio::experimental::awaitable_operators;
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return unexpected(std::move(crawl).error());
  auto base = api::crawl_job_url(*crawl, job_id);
  if (!base) co_return unexpected(std::move(base).error());

  // Two bodies and pages, kept from page to page: the next page arrives while the last one is written.
  std::string bodies[2];
  output::RecordPage pages[2];
  api::PageReader reader;
  int current = 0;
  std::string first_url = api::crawl_records_page_url(*base, std::nullopt);
  auto first = api::receive_crawl_records_page(*client, std::move(first_url), crawl->headers, bodies[0], patience);
  if (auto received = co_await std::move(first); !received) co_return unexpected(std::move(received).error());
  auto answer = read_page(reader, bodies[0], page_texts, pages[0]);
  // A cursor already answered in this paging ends it, as a page without one does: a looping service
  // cannot keep the watcher paging for ever.
  std::set<std::string> seen;
  while (true) {
    if (!answer) co_return unexpected(std::move(answer).error());
    const std::optional<std::string>& cursor = answer->cursor;
    // A page leads on only if it has records and its cursor is present, non-empty and new to
    // `seen`. With cursors "a", "b", "a", the third insert fails, so the third page is the last.
    const bool more = cursor && !pages[current].records.empty() && !cursor->empty() && seen.insert(*cursor).second;
    if (!more) {
      // The last page is visited alone, since no request overlaps it.
      if (!on_page(pages[current])) co_return unexpected(paging_stopped());
      co_return std::move(answer->status);
    }
    // Slots alternate 0, 1, 0, … The incoming body and page go into the slot not being visited, so
    // the visitor's page stays intact while bodies[next] fills.
    const int next = 1 - current;
    std::string next_url = api::crawl_records_page_url(*base, cursor);
    auto both = api::receive_crawl_records_page(*client, std::move(next_url), crawl->headers, bodies[next], patience) &&
                visit(on_page, pages[current]);
    auto [received, go_on] = co_await std::move(both);
    // A stop from the visitor is checked before the fetch result, so it wins even when the fetch
    // also failed.
    if (!go_on) co_return unexpected(paging_stopped());
    if (!received) co_return unexpected(std::move(received).error());
    // Overwrites the page from two steps back, which has already been visited.
    answer = read_page(reader, bodies[next], page_texts, pages[next]);
    current = next;
  }
}

}  // namespace qm::app
