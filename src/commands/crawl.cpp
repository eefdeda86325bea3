#include "src/commands/crawl.hpp"

#include <malloc.h>

#include <set>

#include <asio/experimental/awaitable_operators.hpp>

#include "platform/runtime/runtime.hpp"
#include "quivermantle/api/crawl_records.hpp"
#include "quivermantle/api/requests.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/crawl_analysis.hpp"
#include "quivermantle/output/crawl_folder.hpp"
#include "quivermantle/output/crawl_folder_scan.hpp"
#include "quivermantle/output/url_list.hpp"
#include "quivermantle/records/crawl_payload.hpp"
#include "quivermantle/records/results.hpp"

namespace qm::app {

namespace {

using records::CrawlPayload;
using records::CrawlResult;

std::string job_not_found_text(const std::string& job_id) {
  return "Job '" + job_id + "' was not found. It may have been deleted.";
}

// The reader's text for a stored request that is not an object at all.
std::string not_a_payload_text(const json::Value& value) {
  std::string found;
  switch (value.type()) {
    case json::Value::value_t::null:
      found = "null";
      break;
    case json::Value::value_t::boolean:
      found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
      break;
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
      found = "integer `" + json::dump(value) + "`";
      break;
    case json::Value::value_t::number_float:
      found = "floating point `" + json::dump(value) + "`";
      break;
    case json::Value::value_t::string:
      found = "string " + json::dump(value);
      break;
    case json::Value::value_t::array:
      found = "sequence";
      break;
    default:
      found = "map";
      break;
  }
  return "invalid type: " + found + ", expected struct CrawlPayload";
}

// A crawl the service accepted but the store could not keep: its id, so that it can still be found.
std::string unstored_job_text(const std::string& job_id, const api::ApiError& error) {
  return "The service started crawl job " + job_id + ", but it could not be stored: " + api::display_api_error(error);
}

json::Value payload_value(const CrawlPayload& payload) {
  auto value = records::crawl_payload_to_value(payload);
  return value ? std::move(*value) : json::Value();
}

// A completed crawl's end: its record pages fetched and written as they arrive into its result folder,
// then the job stored "completed" with the folder and the count of the records (the ending status
// answer's own time and further keys kept, "total" the count). Records that cannot all be had, or a folder
// that cannot be written whole, fail the crawl instead: the folder is removed and the job stored "failed"
// with the error. The memory the pages took goes back to the system.
struct Saved {
  std::size_t count = 0;
  std::optional<std::string> error;
};

asio::awaitable<Saved> save_completed(http::ClientPtr client, const std::string& job_id, const std::string& url,
                                      const std::optional<std::string>& label, CrawlResult last_answer,
                                      const std::optional<std::vector<std::string>>& formats, api::Patience patience) {
  Saved saved;
  auto folder = output::CrawlFolderWriter::create(url, label, formats, last_answer.status);
  std::optional<api::ApiError> failure;
  if (!folder) {
    failure = folder.error();
  } else {
    const bool page_texts = folder->wants_page_texts();
    RecordPageVisitor write_page = [&](const output::RecordPage& page) {
      if (auto added = folder->add(page); !added) failure = std::move(added).error();
      return !failure;
    };
    auto fetching = fetch_crawl_records(client, job_id, page_texts, std::move(write_page), std::move(patience));
    auto status = co_await std::move(fetching);
    if (!status && !failure) {
      saved.error = "Failed to fetch the crawl's records: " + status.error();
    } else if (status) {
      CrawlResult& to_save = last_answer;  // its own records are not written
      to_save.status = std::move(*status);
      to_save.total = folder->count();
      to_save.cursor.reset();
      if (auto written = folder->finish(to_save); !written) failure = std::move(written).error();
    }
  }
  if (failure) saved.error = "Failed to save the crawl results: " + api::display_api_error(*failure);

  json::Value update;
  if (saved.error) {
    if (folder) folder->discard();
    update = json::Value{{"error", *saved.error}, {"status", "failed"}};
  } else {
    saved.count = folder->count();
    update = json::Value{{"output_dir", folder->name()}, {"page_count", saved.count}, {"status", "completed"}};
  }
  (void)jobs::update_job(job_id, update);
  ::malloc_trim(0);
  co_return saved;
}

// Whole seconds, rounded up: what a wait for the rate limit is shown as.
std::uint64_t retry_seconds(std::chrono::milliseconds wait) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count()));
}

void emit_complete(AppHandle& app, json::Value payload) { app.emit("crawl-complete", payload); }

}  // namespace

namespace {

constexpr std::string_view kPagingStopped = "the paging was stopped";

// The answer read into `page`: the fast way, else the record reader's, whose texts tell what is wrong.
Expected<output::scan::PageAnswer, std::string> read_page(output::scan::PageReader& reader, const std::string& body,
                                                          bool page_texts, output::RecordPage& page) {
  output::scan::PageAnswer answer;
  page.clear();
  if (reader.read(body, body.capacity(), page_texts, answer, page) && answer.success && answer.has_result)
    return answer;
  page.clear();
  auto parsed = records::parse_crawl_response(body);
  if (!parsed) return unexpected(http::decoding_error_text(parsed.error()));
  if (!parsed->success)
    return unexpected(api::display_api_error(api::ApiError::api(records::crawl_response_to_value(*parsed))));
  if (!parsed->result)
    return unexpected(api::display_api_error(api::ApiError::api(json::Value{{"error", api::kNoResultText}})));
  answer = output::scan::PageAnswer{true, true, std::move(parsed->result->status), std::move(parsed->result->cursor)};
  page.take(std::move(parsed->result->records));
  return answer;
}

asio::awaitable<bool> visit(const RecordPageVisitor& on_page, const output::RecordPage& page) {
  co_return on_page(page);
}

}  // namespace

asio::awaitable<Expected<std::string, std::string>> fetch_crawl_records(http::ClientPtr client, std::string job_id,
                                                                        bool page_texts, RecordPageVisitor on_page,
                                                                        api::Patience patience) {
  using namespace asio::experimental::awaitable_operators;
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return unexpected(api::display_api_error(crawl.error()));
  auto base = api::crawl_job_url(*crawl, job_id);
  if (!base) co_return unexpected(api::display_api_error(base.error()));

  // Two bodies and pages, kept from page to page: the next page arrives while the last one is written.
  std::string bodies[2];
  output::RecordPage pages[2];
  output::scan::PageReader reader;
  int current = 0;
  std::string first_url = api::crawl_records_page_url(*base, std::nullopt);
  auto first = api::receive_crawl_records_page(*client, std::move(first_url), crawl->headers, bodies[0], patience);
  if (auto received = co_await std::move(first); !received)
    co_return unexpected(api::display_api_error(received.error()));
  auto answer = read_page(reader, bodies[0], page_texts, pages[0]);
  // A cursor already answered in this paging ends it, as a page without one does: a looping service
  // cannot keep the watcher paging for ever.
  std::set<std::string> seen;
  while (true) {
    if (!answer) co_return unexpected(std::move(answer).error());
    const std::optional<std::string>& cursor = answer->cursor;
    const bool more = cursor && !pages[current].records.empty() && !cursor->empty() && seen.insert(*cursor).second;
    if (!more) {
      if (!on_page(pages[current])) co_return unexpected(std::string(kPagingStopped));
      co_return std::move(answer->status);
    }
    const int next = 1 - current;
    std::string next_url = api::crawl_records_page_url(*base, cursor);
    auto both = api::receive_crawl_records_page(*client, std::move(next_url), crawl->headers, bodies[next], patience) &&
                visit(on_page, pages[current]);
    auto [received, go_on] = co_await std::move(both);
    if (!go_on) co_return unexpected(std::string(kPagingStopped));
    if (!received) co_return unexpected(api::display_api_error(received.error()));
    answer = read_page(reader, bodies[next], page_texts, pages[next]);
    current = next;
  }
}

asio::awaitable<void> poll_crawl_job(AppHandlePtr app, http::ClientPtr client, std::string job_id, std::string url,
                                     std::optional<std::string> label,
                                     std::optional<std::vector<std::string>> formats) {
  auto crawl = api::new_crawl_client();
  if (!crawl) {
    emit_complete(*app, {{"error", api::display_api_error(crawl.error())}, {"job_id", job_id}, {"status", "failed"}});
    co_return;
  }
  // While the rate limit holds a request back, "crawl-status" says so beside the status last answered.
  std::string status;
  api::Patience patience{true, [&](std::chrono::milliseconds wait) {
                           app->emit(
                               "crawl-status",
                               json::Value{{"job_id", job_id}, {"retry_in", retry_seconds(wait)}, {"status", status}});
                         }};
  while (true) {
    auto answer = co_await api::get_crawl(*client, *crawl, job_id, patience);
    if (!answer) {
      const std::string text = api::display_api_error(answer.error());
      (void)jobs::update_job(job_id, json::Value{{"error", text}, {"status", "failed"}});
      emit_complete(*app, {{"error", text}, {"job_id", job_id}, {"status", "failed"}});
      co_return;
    }
    status = answer->status;
    app->emit("crawl-status", json::Value{{"job_id", job_id}, {"status", status}});
    if (!records::TERMINAL_STATUSES.contains(status)) {
      co_await rt::sleep_for(kCrawlPollInterval);
      continue;
    }
    if (records::FAILURE_STATUSES.contains(status)) {
      (void)jobs::update_job(job_id, json::Value{{"status", status}});
      emit_complete(*app, {{"job_id", job_id}, {"status", status}});
      co_return;
    }
    const Saved saved = co_await save_completed(client, job_id, url, label, std::move(*answer), formats, patience);
    if (saved.error) {
      emit_complete(*app, {{"error", *saved.error}, {"job_id", job_id}, {"status", "failed"}});
    } else {
      emit_complete(*app, {{"job_id", job_id}, {"page_count", saved.count}, {"status", "completed"}});
    }
    co_return;
  }
}

namespace {

// Starts a watcher nobody holds; a failure that escapes it still ends it with one "crawl-complete".
void spawn_watcher(const AppHandlePtr& app, http::ClientPtr client, std::string job_id, std::string url,
                   std::optional<std::string> label, std::optional<std::vector<std::string>> formats) {
  app->spawn(poll_crawl_job(app, std::move(client), job_id, std::move(url), std::move(label), std::move(formats)),
             [app, job_id](const std::string& failure) {
               app->emit("crawl-complete", json::Value{{"error", failure}, {"job_id", job_id}, {"status", "failed"}});
             });
}

}  // namespace

namespace commands {

asio::awaitable<Reply> start_crawl(Call call) {
  CrawlPayload payload = call.record("payload", records::parse_crawl_payload);
  std::optional<std::string> label = call.optional_string("label");
  const bool wait = call.optional_bool("wait").value_or(false);
  std::optional<std::vector<std::string>> formats = call.optional_string_list("formats");
  http::ClientPtr client = call.state().client;

  auto crawl = api::new_crawl_client();
  if (!crawl) co_return reply_error(api::display_api_error(crawl.error()));
  records::default_crawl_purposes(payload);
  auto job_id = co_await api::create_crawl(*client, *crawl, payload);
  if (!job_id) co_return reply_error(api::display_api_error(job_id.error()));
  auto added = jobs::add_job(*job_id, payload.url, payload_value(payload), label);
  if (!added) co_return reply_error(unstored_job_text(*job_id, added.error()));
  if (wait) spawn_watcher(call.app_ptr(), client, *job_id, payload.url, label, std::move(formats));
  co_return reply_value(json::Value(*job_id));
}

asio::awaitable<Reply> rerun_crawl(Call call) {
  const std::string old_id = call.string("jobId");
  http::ClientPtr client = call.state().client;

  auto job = jobs::get_job(old_id);
  if (!job) co_return reply_error(api::display_api_error(job.error()));
  if (!*job) co_return reply_error(job_not_found_text(old_id));
  if (!(*job)->payload.is_object()) co_return reply_error(not_a_payload_text((*job)->payload));
  auto payload = records::parse_stored_crawl_payload((*job)->payload);
  if (!payload) co_return reply_error(payload.error());
  records::default_crawl_purposes(*payload);
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return reply_error(api::display_api_error(crawl.error()));
  auto job_id = co_await api::create_crawl(*client, *crawl, *payload);
  if (!job_id) co_return reply_error(api::display_api_error(job_id.error()));
  std::optional<std::string> label;
  if ((*job)->label) label = "rerun: " + *(*job)->label;
  auto added = jobs::add_job(*job_id, payload->url, payload_value(*payload), label);
  if (!added) co_return reply_error(unstored_job_text(*job_id, added.error()));
  spawn_watcher(call.app_ptr(), client, *job_id, payload->url, label, std::nullopt);
  co_return reply_value(json::Value(*job_id));
}

asio::awaitable<Reply> check_crawl_status(Call call) {
  const std::string job_id = call.string("jobId");
  http::ClientPtr client = call.state().client;
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return reply_error(api::display_api_error(crawl.error()));
  auto result = co_await api::get_crawl(*client, *crawl, job_id);
  if (!result) co_return reply_error(api::display_api_error(result.error()));
  co_return reply_value(records::crawl_result_to_value(*result));
}

asio::awaitable<Reply> cancel_crawl(Call call) {
  const std::string job_id = call.string("jobId");
  http::ClientPtr client = call.state().client;
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return reply_error(api::display_api_error(crawl.error()));
  auto cancelled = co_await api::delete_crawl(*client, *crawl, job_id);
  if (!cancelled) co_return reply_error(api::display_api_error(cancelled.error()));
  auto marked = jobs::update_job(job_id, json::Value{{"status", "cancelled_by_user"}});
  if (!marked) co_return reply_error(api::display_api_error(marked.error()));
  co_return reply_null();
}

}  // namespace commands

namespace {

void progress(AppHandle& app, json::Value payload) { app.emit("batch-progress", payload); }

// Reports a wait for the rate limit as a "batch-progress" step of its own, with where the batch stands
// (index, total, url and, once there is one, job_id).
api::RateLimitObserver tell_rate_limit(AppHandle& app, json::Value where) {
  return [&app, where = std::move(where)](std::chrono::milliseconds wait) {
    json::Value payload = where;
    payload["retry_in"] = retry_seconds(wait);
    payload["type"] = "rate_limited";
    progress(app, std::move(payload));
  };
}

// Follows one batch job to its end, reporting only through "batch-progress".
asio::awaitable<void> wait_for_batch_crawl(AppHandle& app, http::ClientPtr client, const api::EndpointClient& crawl,
                                           const std::string& job_id, const std::string& url, const std::string& label,
                                           const std::optional<std::vector<std::string>>& formats,
                                           api::RateLimitObserver on_rate_limit) {
  progress(app, {{"job_id", job_id}, {"type", "crawl_waiting"}});
  const api::Patience patience{true, std::move(on_rate_limit)};
  while (true) {
    auto answer = co_await api::get_crawl(*client, crawl, job_id, patience);
    if (!answer) {
      progress(app, {{"job_id", job_id}, {"status", "failed"}, {"type", "crawl_ended"}});
      (void)jobs::update_job(job_id,
                             json::Value{{"error", api::display_api_error(answer.error())}, {"status", "failed"}});
      co_return;
    }
    const std::string status = answer->status;
    if (!records::TERMINAL_STATUSES.contains(status)) {
      co_await rt::sleep_for(kCrawlPollInterval);
      continue;
    }
    if (records::FAILURE_STATUSES.contains(status)) {
      progress(app, {{"job_id", job_id}, {"status", status}, {"type", "crawl_ended"}});
      (void)jobs::update_job(job_id, json::Value{{"status", status}});
      co_return;
    }
    const Saved saved = co_await save_completed(client, job_id, url, label, std::move(*answer), formats, patience);
    if (saved.error) {
      progress(app, {{"error", *saved.error}, {"job_id", job_id}, {"status", "failed"}, {"type", "crawl_ended"}});
    } else {
      progress(app, {{"job_id", job_id}, {"page_count", saved.count}, {"type", "crawl_complete"}});
    }
    co_return;
  }
}

}  // namespace

namespace commands {

asio::awaitable<Reply> batch_crawl(Call call) {
  const std::string file = call.string("file");
  const CrawlPayload payload = call.record("payload", records::parse_crawl_payload);
  const bool wait = call.optional_bool("wait").value_or(false);
  const std::optional<std::vector<std::string>> formats = call.optional_string_list("formats");
  http::ClientPtr client = call.state().client;
  AppHandle& app = call.app();

  auto urls = output::load_url_list(file);
  if (!urls) co_return reply_error(api::display_api_error(urls.error()));
  if (urls->empty()) {
    progress(app, {{"type", "no_urls"}});
    co_return reply_value(json::Value::array());
  }
  const std::size_t total = urls->size();
  progress(app, {{"count", total}, {"type", "urls_found"}});
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return reply_error(api::display_api_error(crawl.error()));

  json::Value accepted = json::Value::array();
  for (std::size_t i = 0; i < total; ++i) {
    const std::string& url = (*urls)[i];
    const std::size_t index = i + 1;
    CrawlPayload request = payload;
    request.url = url;
    records::default_crawl_purposes(request);
    progress(app, {{"index", index}, {"total", total}, {"type", "crawl_start"}, {"url", url}});
    json::Value where{{"index", index}, {"total", total}, {"url", url}};
    api::RateLimitObserver on_rate_limit = tell_rate_limit(app, where);
    auto job_id = co_await api::create_crawl(*client, *crawl, request, std::move(on_rate_limit));
    if (!job_id) {
      progress(app, {{"error", api::display_api_error(job_id.error())},
                     {"index", index},
                     {"total", total},
                     {"type", "crawl_failed"},
                     {"url", url}});
      continue;
    }
    progress(app, {{"index", index}, {"job_id", *job_id}, {"total", total}, {"type", "crawl_submitted"}, {"url", url}});
    const std::string label = "batch " + std::to_string(index) + "/" + std::to_string(total);
    (void)jobs::add_job(*job_id, url, payload_value(request), label);
    accepted.push_back(*job_id);
    if (wait) {
      where["job_id"] = *job_id;
      on_rate_limit = tell_rate_limit(app, std::move(where));
      co_await wait_for_batch_crawl(app, client, *crawl, *job_id, url, label, formats, std::move(on_rate_limit));
    }
  }
  progress(app, {{"started", accepted.size()}, {"total", total}, {"type", "batch_done"}});
  co_return reply_value(accepted);
}

}  // namespace commands

}  // namespace qm::app
