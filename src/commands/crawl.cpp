#include "src/commands/crawl.hpp"

#include "platform/fs/atomic_file.hpp"
#include "platform/json/utf8.hpp"
#include "platform/runtime/runtime.hpp"
#include "quivermantle/api/requests.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/crawl_analysis.hpp"
#include "quivermantle/output/crawl_folder.hpp"
#include "quivermantle/records/crawl_payload.hpp"
#include "quivermantle/records/results.hpp"

namespace qm::app {

namespace {

using records::CrawlPayload;
using records::CrawlResult;

std::string job_not_found_text(const std::string& job_id) {
  return "Job '" + job_id + "' was not found. It may have been deleted.";
}

json::Value payload_value(const CrawlPayload& payload) {
  auto value = records::crawl_payload_to_value(payload);
  return value ? std::move(*value) : json::Value();
}

// What a completed crawl saves: every record fetched, else the last status answer as it came.
asio::awaitable<std::size_t> save_completed(http::ClientPtr client, const std::string& job_id, const std::string& url,
                                            const std::optional<std::string>& label, CrawlResult last_answer,
                                            const std::optional<std::vector<std::string>>& formats) {
  auto fetched = co_await fetch_crawl_records(client, job_id);
  const CrawlResult& to_save = fetched ? *fetched : last_answer;
  (void)save_crawl_results(job_id, url, label, to_save, formats);
  const std::size_t count = to_save.records.size();
  (void)update_job(job_id, json::Value{{"page_count", count}, {"status", "completed"}});
  co_return count;
}

void emit_complete(AppHandle& app, json::Value payload) { app.emit("crawl-complete", payload); }

}  // namespace

asio::awaitable<Expected<CrawlResult, std::string>> fetch_crawl_records(http::ClientPtr client, std::string job_id) {
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return unexpected(api::display_api_error(crawl.error()));
  auto base = api::crawl_job_url(*crawl, job_id);
  if (!base) co_return unexpected(api::display_api_error(base.error()));

  CrawlResult combined;
  std::optional<std::string> cursor;
  while (true) {
    http::Request request;
    request.method = "GET";
    request.url = *base + "?limit=100";
    if (cursor) request.url += "&cursor=" + *cursor;
    request.headers = crawl->headers;
    auto sent = co_await client->send(std::move(request));
    if (!sent) co_return unexpected(sent.error().text);
    auto page = records::parse_crawl_response(sent->body);
    if (!page) co_return unexpected("error decoding response body: " + page.error());
    if (!page->success) co_return unexpected(std::string("the service answered success false"));
    if (!page->result) co_return unexpected(std::string("no result in response"));
    CrawlResult& result = *page->result;
    const bool had_records = !result.records.empty();
    for (auto& record : result.records) combined.records.push_back(std::move(record));
    combined.status = std::move(result.status);
    if (!result.cursor || !had_records || result.cursor->empty()) break;
    cursor = std::move(result.cursor);
  }
  combined.total = combined.records.size();
  co_return combined;
}

asio::awaitable<void> poll_crawl_job(AppHandlePtr app, http::ClientPtr client, std::string job_id, std::string url,
                                     std::optional<std::string> label,
                                     std::optional<std::vector<std::string>> formats) {
  auto crawl = api::new_crawl_client();
  if (!crawl) {
    emit_complete(*app, {{"error", api::display_api_error(crawl.error())}, {"job_id", job_id}, {"status", "failed"}});
    co_return;
  }
  while (true) {
    auto answer = co_await api::get_crawl(*client, *crawl, job_id);
    if (!answer) {
      const std::string text = api::display_api_error(answer.error());
      (void)update_job(job_id, json::Value{{"error", text}, {"status", "failed"}});
      emit_complete(*app, {{"error", text}, {"job_id", job_id}, {"status", "failed"}});
      co_return;
    }
    const std::string status = answer->status;
    app->emit("crawl-status", json::Value{{"job_id", job_id}, {"status", status}});
    if (!records::TERMINAL_STATUSES.contains(status)) {
      co_await rt::sleep_for(kCrawlPollInterval);
      continue;
    }
    if (records::FAILURE_STATUSES.contains(status)) {
      (void)update_job(job_id, json::Value{{"status", status}});
      emit_complete(*app, {{"job_id", job_id}, {"status", status}});
      co_return;
    }
    const std::size_t count = co_await save_completed(client, job_id, url, label, std::move(*answer), formats);
    emit_complete(*app, {{"job_id", job_id}, {"page_count", count}, {"status", "completed"}});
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

api::ApiResult<std::vector<std::string>> load_url_list(const std::string& path) {
  auto text = fs::read_file(path);
  if (!text) return unexpected(api::ApiError::io(text.error()));
  if (!json::is_valid_utf8(*text)) return unexpected(api::ApiError::io("stream did not contain valid UTF-8"));
  return url_list_from_text(*text);
}

std::vector<std::string> url_list_from_text(std::string_view whole) {
  const std::string text = trim_unicode_white_space(whole);
  std::vector<std::string> urls;
  if (auto tree = json::parse_tree(text); tree && tree->is_array()) {
    for (const auto& item : tree->items) {
      if (!item.is_string()) continue;
      std::string url = trim_unicode_white_space(item.text);
      if (!url.empty()) urls.push_back(std::move(url));
    }
    return urls;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string url = trim_unicode_white_space(line);
    if (!url.empty() && url.front() != '#') urls.push_back(std::move(url));
    start = end + 1;
  }
  return urls;
}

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
  auto added = add_job(*job_id, payload.url, payload_value(payload), label);
  if (!added) co_return reply_error(api::display_api_error(added.error()));
  if (wait) spawn_watcher(call.app_ptr(), client, *job_id, payload.url, label, std::move(formats));
  co_return reply_value(json::Value(*job_id));
}

asio::awaitable<Reply> rerun_crawl(Call call) {
  const std::string old_id = call.string("jobId");
  http::ClientPtr client = call.state().client;

  auto job = get_job(old_id);
  if (!job) co_return reply_error(api::display_api_error(job.error()));
  if (!*job) co_return reply_error(job_not_found_text(old_id));
  auto payload = records::parse_stored_crawl_payload((*job)->payload);
  if (!payload) co_return reply_error(payload.error());
  records::default_crawl_purposes(*payload);
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return reply_error(api::display_api_error(crawl.error()));
  auto job_id = co_await api::create_crawl(*client, *crawl, *payload);
  if (!job_id) co_return reply_error(api::display_api_error(job_id.error()));
  std::optional<std::string> label;
  if ((*job)->label) label = "rerun: " + *(*job)->label;
  auto added = add_job(*job_id, payload->url, payload_value(*payload), label);
  if (!added) co_return reply_error(api::display_api_error(added.error()));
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
  auto marked = update_job(job_id, json::Value{{"status", "cancelled_by_user"}});
  if (!marked) co_return reply_error(api::display_api_error(marked.error()));
  co_return reply_null();
}

}  // namespace commands

namespace {

void progress(AppHandle& app, json::Value payload) { app.emit("batch-progress", payload); }

// Follows one batch job to its end, reporting only through "batch-progress".
asio::awaitable<void> wait_for_batch_crawl(AppHandle& app, http::ClientPtr client, const api::EndpointClient& crawl,
                                           const std::string& job_id, const std::string& url, const std::string& label,
                                           const std::optional<std::vector<std::string>>& formats) {
  progress(app, {{"job_id", job_id}, {"type", "crawl_waiting"}});
  while (true) {
    auto answer = co_await api::get_crawl(*client, crawl, job_id);
    if (!answer) {
      progress(app, {{"job_id", job_id}, {"status", "failed"}, {"type", "crawl_ended"}});
      (void)update_job(job_id, json::Value{{"error", api::display_api_error(answer.error())}, {"status", "failed"}});
      co_return;
    }
    const std::string status = answer->status;
    if (!records::TERMINAL_STATUSES.contains(status)) {
      co_await rt::sleep_for(kCrawlPollInterval);
      continue;
    }
    if (records::FAILURE_STATUSES.contains(status)) {
      progress(app, {{"job_id", job_id}, {"status", status}, {"type", "crawl_ended"}});
      (void)update_job(job_id, json::Value{{"status", status}});
      co_return;
    }
    const std::size_t count = co_await save_completed(client, job_id, url, label, std::move(*answer), formats);
    progress(app, {{"job_id", job_id}, {"page_count", count}, {"type", "crawl_complete"}});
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

  auto urls = load_url_list(file);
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
    auto job_id = co_await api::create_crawl(*client, *crawl, request);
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
    (void)add_job(*job_id, url, payload_value(request), label);
    accepted.push_back(*job_id);
    if (wait) co_await wait_for_batch_crawl(app, client, *crawl, *job_id, url, label, formats);
  }
  progress(app, {{"started", accepted.size()}, {"total", total}, {"type", "batch_done"}});
  co_return reply_value(accepted);
}

}  // namespace commands

}  // namespace qm::app
