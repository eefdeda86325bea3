/*
 * Pages through a finished crawl job's records: each page is fetched with retries that HoldOn
 * allows, then read the fast way or, failing that, by the full record reader. While one page goes
 * to the visitor, the next is fetched into the other of two body and page buffers. A single HoldOn
 * serves every page of the paging, and its back-off resets only when a page is answered, so the
 * outage limit spans failures across pages. Paging ends on a page with no new cursor, an error, or
 * a visitor that returns false.
 */
#include "quivermantle/api/record_paging.hpp"

#include <algorithm>
#include <set>

#include <asio/experimental/awaitable_operators.hpp>

#include "platform/runtime/runtime.hpp"
#include "quivermantle/api/crawl_records.hpp"
#include "quivermantle/api/page_reader.hpp"
#include "quivermantle/api/requests.hpp"
#include "quivermantle/records/results.hpp"

namespace qm::api {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPagingStopped = "the paging was stopped";
constexpr std::chrono::milliseconds kFirstPause = 3s;
constexpr std::chrono::milliseconds kLongestPause = 60s;
constexpr std::chrono::milliseconds kOutage = 30min;

// The answer read into `page`: the fast way, else the record reader's, whose errors tell what is wrong (an
// error status, for a body that is not the service's).
ApiResult<PageAnswer> read_page(PageReader& reader, const http::Response& head, const std::string& body,
                                bool page_texts, records::RecordPage& page) {
  PageAnswer answer;
  // The page is cleared before and after the fast read, so records from a failed fast read never
  // mix with the record reader's.
  page.clear();
  const bool read = reader.read(body, body.capacity(), answer,
                                [&](const records::RecordView& record, records::RecordValues&& values) {
                                  page.add(record, std::move(values.json), values.further, page_texts);
                                });
  // The fast result stands only when the envelope says success and holds a result; any other case
  // is read again by the record reader to get its exact error.
  if (read && answer.success && answer.has_result) return answer;
  page.clear();
  auto parsed = records::parse_crawl_response(body);
  if (!parsed) {
    http::Response whole = head;
    whole.body = body;
    // An unreadable body is reported together with the answer's status and headers.
    return unexpected(detail::unreadable_answer(whole, parsed.error()));
  }
  if (!parsed->success)
    return unexpected(
        passing_if(ApiError::api(records::crawl_response_to_value(*parsed)), detail::passing_status(head.status)));
  if (!parsed->result) return unexpected(ApiError::api(json::Value{{"error", kNoResultText}}));
  answer = PageAnswer{true, true, std::move(parsed->result->status), std::move(parsed->result->cursor)};
  page.take(std::move(parsed->result->records));
  return answer;
}

asio::awaitable<bool> visit(const RecordPageVisitor& on_page, const records::RecordPage& page) {
  // Wraps the synchronous visitor as an awaitable so it can run alongside the next fetch below.
  co_return on_page(page);
}

ApiError paging_stopped() { return ApiError::request(std::string(kPagingStopped)); }

// One record page into `body` and `page`, asked again while `hold` allows.
asio::awaitable<ApiResult<PageAnswer>> fetch_page(http::Client& client, const std::string& url,
                                                  const HeaderMap& headers, std::string& body, PageReader& reader,
                                                  bool page_texts, records::RecordPage& page, const Patience& patience,
                                                  HoldOn& hold) {
  while (true) {
    auto received = co_await receive_crawl_records_page(client, url, headers, body, patience);
    auto answer = received ? read_page(reader, *received, body, page_texts, page)
                           : ApiResult<PageAnswer>(unexpected(std::move(received).error()));
    if (answer) {
      // A page that reads resets HoldOn's back-off and outage clock; a failure is tried again only
      // when pause_after has slept.
      hold.answered();
      co_return answer;
    }
    if (!co_await hold.pause_after(answer.error())) co_return answer;
  }
}

}  // namespace

HoldOn::HoldOn(PauseObserver on_pause)
    : on_pause_(std::move(on_pause)), scale_(wait_settings().time_scale), since_(std::chrono::steady_clock::now()) {}

void HoldOn::answered() {
  since_ = std::chrono::steady_clock::now();
  step_ = 0;
}

asio::awaitable<bool> HoldOn::pause_after(const ApiError& error) {
  if (!error.passing) co_return false;
  // The doubling stops at step 5: 3 s, 6, 12, 24, 48, then 96 s, which is capped to 60 s, as is
  // every later step.
  const std::chrono::milliseconds pause = std::min(kFirstPause * (1 << std::min<std::size_t>(step_, 5)), kLongestPause);
  // Gives up when this pause would end past the outage limit counted from the last answer, or from
  // construction: after 29.5 minutes without an answer, a 60 s pause is not taken.
  if (std::chrono::steady_clock::now() + scaled(pause, scale_) - since_ > scaled(kOutage, scale_)) co_return false;
  ++step_;
  if (on_pause_) {
    try {
      // The observer is given the scaled pause, the one actually slept.
      on_pause_(error, scaled(pause, scale_));
    } catch (...) {
      // Telling is no part of the watch.
    }
  }
  co_await rt::sleep_for(scaled(pause, scale_));
  co_return true;
}

std::string HoldOn::gave_up_text(const ApiError& last) {
  return "No answer of the service could be read for 30 minutes (the last: " + failure_in_words(last) +
         "). The crawl may still be running at the service: Check Status can bring it home.";
}

asio::awaitable<ApiResult<std::string>> fetch_crawl_records(http::ClientPtr client, std::string job_id, bool page_texts,
                                                            RecordPageVisitor on_page, Patience patience,
                                                            HoldOn& hold) {
  using namespace asio::experimental::awaitable_operators;
  auto crawl = new_crawl_client();
  if (!crawl) co_return unexpected(std::move(crawl).error());
  auto base = crawl_job_url(*crawl, job_id);
  if (!base) co_return unexpected(std::move(base).error());

  // Two bodies and pages, kept from page to page: the next page arrives while the last one is written.
  std::string bodies[2];
  records::RecordPage pages[2];
  PageReader reader;
  int current = 0;
  // The first page is asked for without a cursor.
  const std::string first_url = crawl_records_page_url(*base, std::nullopt);
  auto answer =
      co_await fetch_page(*client, first_url, crawl->headers, bodies[0], reader, page_texts, pages[0], patience, hold);
  // A cursor already answered in this paging ends it, as a page without one does: a looping service
  // cannot keep the watcher paging for ever.
  std::set<std::string> seen;
  while (true) {
    if (!answer) co_return unexpected(std::move(answer).error());
    const std::optional<std::string>& cursor = answer->cursor;
    // Another page is asked for only with a nonempty cursor not seen before and a current page
    // that has records, so an empty page ends the paging even when it carries a cursor.
    const bool more = cursor && !pages[current].records.empty() && !cursor->empty() && seen.insert(*cursor).second;
    if (!more) {
      // The last page is visited alone; a false from the visitor still ends with the stop error.
      if (!on_page(pages[current])) co_return unexpected(paging_stopped());
      co_return std::move(answer->status);
    }
    const int next = 1 - current;
    const std::string next_url = crawl_records_page_url(*base, cursor);
    // Both run together and both are awaited; the fetch fills the other buffer pair, so the page
    // being visited is left untouched. When the visitor returns false, the page just fetched is
    // dropped.
    auto both =
        fetch_page(*client, next_url, crawl->headers, bodies[next], reader, page_texts, pages[next], patience, hold) &&
        visit(on_page, pages[current]);
    auto [received, go_on] = co_await std::move(both);
    if (!go_on) co_return unexpected(paging_stopped());
    answer = std::move(received);
    // current alternates between 0 and 1, so the page just fetched is the one visited next.
    current = next;
  }
}

}  // namespace qm::api
