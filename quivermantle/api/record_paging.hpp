#pragma once

// The record pages of a completed crawl job: asked for one after another with fresh credentials, each read
// into a page of records (the fast way where it can) and handed on while the next one arrives.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <asio.hpp>

#include "platform/http/client.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/api/sending.hpp"
#include "quivermantle/records/record_page.hpp"

namespace qm::api {

// How a watched crawl holds on through failures of the service's answering that may not recur (ApiError's
// `passing`): each such request is asked again after a pause that grows from 3 s to a minute apart, until 30
// minutes have gone by without a readable answer. The times are scaled by QUIVERMANTLE_WAIT_SCALE.
class HoldOn {
 public:
  // Hears of each pause before it begins: the failure, and the time until the request is asked again.
  using PauseObserver = std::function<void(const ApiError& failure, std::chrono::milliseconds next_try)>;
  explicit HoldOn(PauseObserver on_pause = {});
  // A readable answer came: the 30 minutes start again.
  void answered();
  // After a failed request: waits the next pause and answers true when the request is to be asked again;
  // false at once when the failure is not passing or the 30 minutes are up.
  asio::awaitable<bool> pause_after(const ApiError& error);
  // The error a watch ends with when it gave up holding on after `last`.
  static std::string gave_up_text(const ApiError& last);

 private:
  PauseObserver on_pause_;
  double scale_;
  std::chrono::steady_clock::time_point since_;
  std::size_t step_ = 0;
};

// Every record of a completed crawl, fetched in pages of 100 with fresh credentials and handed to
// `on_page` page by page, as they come (with their html and markdown only when `page_texts`); yields the
// last page's status. A page that fails in passing is asked again as `hold` allows. Fails with the error of
// any page that cannot be had, the pages handed on before then not to be kept; and as soon as `on_page`
// answers false, with an error that only says the paging stopped.
using RecordPageVisitor = std::function<bool(const records::RecordPage& page)>;
asio::awaitable<ApiResult<std::string>> fetch_crawl_records(http::ClientPtr client, std::string job_id, bool page_texts,
                                                            RecordPageVisitor on_page, Patience patience, HoldOn& hold);

}  // namespace qm::api
