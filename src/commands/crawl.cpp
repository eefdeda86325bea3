#include "src/commands/crawl.hpp"

#include <utility>

#include "quivermantle/api/requests.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/url_list.hpp"
#include "quivermantle/records/crawl_payload.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "src/commands/crawl_watch.hpp"

namespace qm::app {

namespace {

using records::CrawlPayload;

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

// The service's status for the stored job, taken as its ending where it has none (take_ending); a job the
// store does not hold, or a store that cannot be read, changes nothing.
void take_stored_ending(const AppHandlePtr& app, http::ClientPtr client, const std::string& job_id,
                        const std::string& status) {
  auto job = jobs::get_job(job_id);
  if (job && *job) take_ending(app, std::move(client), **job, status);
}

json::Value payload_value(const CrawlPayload& payload) {
  auto value = records::crawl_payload_to_value(payload);
  return value ? std::move(*value) : json::Value();
}

// Sends the crawl request ("crawlPurposes" ensured) with a crawl client made now and stores its job with its
// formats; answers the job id the service gave, its watcher started first when `watch`.
asio::awaitable<Reply> launch_crawl(AppHandlePtr app, http::ClientPtr client, CrawlPayload payload,
                                    std::optional<std::string> label, bool watch,
                                    std::optional<std::vector<std::string>> formats) {
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return reply_api_error(crawl.error());
  records::default_crawl_purposes(payload);
  auto job_id = co_await api::create_crawl(*client, *crawl, payload);
  if (!job_id) co_return reply_api_error(job_id.error());
  auto adding = jobs::add_job_async(*job_id, payload.url, payload_value(payload), label, job_formats_keys(formats));
  auto added = co_await std::move(adding);
  if (!added) co_return reply_error(jobs::unstored_job_text(*job_id, added.error()));
  if (watch) spawn_crawl_watcher(app, client, WatchedCrawl{*job_id, payload.url, label, std::move(formats)});
  co_return reply_value(json::Value(*job_id));
}

}  // namespace

namespace commands {

asio::awaitable<Reply> start_crawl(Call call) {
  CrawlPayload payload = call.record(keys::kPayload, records::parse_crawl_payload);
  std::optional<std::string> label = call.optional_string(keys::kLabel);
  const bool wait = call.optional_bool(keys::kWait).value_or(false);
  std::optional<std::vector<std::string>> formats = call.optional_string_list(keys::kFormats);
  co_return co_await launch_crawl(call.app_ptr(), call.state().client, std::move(payload), std::move(label), wait,
                                  std::move(formats));
}

asio::awaitable<Reply> rerun_crawl(Call call) {
  const std::string old_id = call.string(keys::kJobId);
  auto job = jobs::get_job(old_id);
  if (!job) co_return reply_api_error(job.error());
  if (!*job) co_return reply_error(jobs::job_not_found_text(old_id));
  if (!(*job)->payload.is_object()) co_return reply_error(not_a_payload_text((*job)->payload));
  auto payload = records::parse_stored_crawl_payload((*job)->payload);
  if (!payload) co_return reply_error(payload.error());
  std::optional<std::string> label;
  if ((*job)->label) label = "rerun: " + *(*job)->label;
  co_return co_await launch_crawl(call.app_ptr(), call.state().client, std::move(*payload), std::move(label), true,
                                  std::nullopt);
}

asio::awaitable<Reply> check_crawl_status(Call call) {
  const std::string job_id = call.string(keys::kJobId);
  http::ClientPtr client = call.state().client;
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return reply_api_error(crawl.error());
  auto result = co_await api::get_crawl(*client, *crawl, job_id, api::Patience{true, {}});
  if (!result) co_return reply_api_error(result.error());
  take_stored_ending(call.app_ptr(), client, job_id, result->status);
  co_return reply_value(records::crawl_result_to_value(*result));
}

asio::awaitable<Reply> cancel_crawl(Call call) {
  const std::string job_id = call.string(keys::kJobId);
  http::ClientPtr client = call.state().client;
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return reply_api_error(crawl.error());
  // A crawl the service has ended keeps its ending, and so does a job the store holds with its ending: the
  // answer names it, and nothing is cancelled.
  auto state = co_await api::get_crawl(*client, *crawl, job_id, api::Patience{true, {}});
  if (state && records::TERMINAL_STATUSES.contains(state->status)) {
    take_stored_ending(call.app_ptr(), client, job_id, state->status);
    co_return reply_value(json::Value(state->status));
  }
  if (auto stored = jobs::get_job(job_id); stored && *stored && jobs::has_ending(**stored)) {
    co_return reply_value(json::Value((*stored)->status));
  }
  auto cancelled = co_await api::delete_crawl(*client, *crawl, job_id);
  if (!cancelled) co_return reply_api_error(cancelled.error());
  // An ending stored while the cancellation went out is kept.
  auto storing = jobs::change_job_async(job_id, [](records::Job& job) {
    if (!jobs::has_ending(job)) job.status = "cancelled_by_user";
  });
  auto stored = co_await std::move(storing);
  if (!stored) co_return reply_api_error(stored.error());
  if (*stored && (*stored)->status != "cancelled_by_user") co_return reply_value(json::Value((*stored)->status));
  co_return reply_null();
}

}  // namespace commands

namespace {

void progress(AppHandle& app, const json::Value& payload) { app.emit("batch-progress", payload); }

// Reports a wait for the rate limit as a "batch-progress" step of its own, with where the batch stands
// (index, total, url and, once there is one, job_id).
api::RateLimitObserver tell_rate_limit(AppHandle& app, json::Value where) {
  return [&app, where = std::move(where)](std::chrono::milliseconds wait) {
    json::Value payload = where;
    payload["retry_in"] = retry_seconds(wait);
    payload["type"] = "rate_limited";
    progress(app, payload);
  };
}

// One batch job's wait as "batch-progress" steps: "crawl_waiting" before its first status request, its
// waits for the rate limit, "not_answering" (with the failure in a few words and "next_try_in", where the
// batch stands) while the watch holds on through a failure, then "crawl_complete" or "crawl_ended" (told
// before the job records an end that came before any records).
class BatchWait final : public CrawlReporter {
 public:
  BatchWait(AppHandle& app, std::string job_id, json::Value where)
      : app_(app), job_id_(std::move(job_id)), where_(std::move(where)), on_rate_limit_(tell_rate_limit(app, where_)) {}

  void waiting() override { progress(app_, {{"job_id", job_id_}, {"type", "crawl_waiting"}}); }
  void rate_limited(std::chrono::milliseconds wait, const std::string& /*last_status*/) override {
    on_rate_limit_(wait);
  }
  void not_answering(const std::string& failure, std::chrono::milliseconds next_try,
                     const std::string& /*last_status*/) override {
    json::Value payload = where_;
    payload["next_try_in"] = retry_seconds(next_try);
    payload["not_answering"] = failure;
    payload["type"] = "not_answering";
    progress(app_, payload);
  }
  void ended(const CrawlEnd& end) override {
    json::Value payload{{"job_id", job_id_}};
    if (end.kind == CrawlEnd::Kind::Saved) {
      payload["page_count"] = end.page_count;
      payload["type"] = "crawl_complete";
    } else {
      // A failed status request's error is kept in the job only.
      if (end.kind == CrawlEnd::Kind::NotSaved) payload["error"] = *end.error;
      payload["status"] = end.status;
      payload["type"] = "crawl_ended";
    }
    progress(app_, payload);
  }
  bool tells_early_end_first() const override { return true; }

 private:
  AppHandle& app_;
  std::string job_id_;
  json::Value where_;
  api::RateLimitObserver on_rate_limit_;
};

}  // namespace

namespace commands {

asio::awaitable<Reply> batch_crawl(Call call) {
  const std::string file = call.string(keys::kFile);
  const CrawlPayload payload = call.record(keys::kPayload, records::parse_crawl_payload);
  const bool wait = call.optional_bool(keys::kWait).value_or(false);
  const std::optional<std::vector<std::string>> formats = call.optional_string_list(keys::kFormats);
  http::ClientPtr client = call.state().client;
  AppHandle& app = call.app();

  auto list = output::load_url_list(file);
  if (!list) co_return reply_api_error(list.error());
  // Only http(s) URLs are sent; the user is told how many other entries there were, and the first few.
  if (list->skipped_count > 0) {
    progress(app, {{"count", list->skipped_count}, {"skipped", list->skipped}, {"type", "urls_skipped"}});
  }
  const std::vector<std::string>& urls = list->urls;
  if (urls.empty()) {
    progress(app, {{"type", "no_urls"}});
    co_return reply_value(json::Value::array());
  }
  const std::size_t total = urls.size();
  progress(app, {{"count", total}, {"type", "urls_found"}});
  auto crawl = api::new_crawl_client();
  if (!crawl) co_return reply_api_error(crawl.error());

  json::Value accepted = json::Value::array();
  for (std::size_t i = 0; i < total; ++i) {
    const std::string& url = urls[i];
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
    auto storing = jobs::add_job_async(*job_id, url, payload_value(request), label, job_formats_keys(formats));
    best_effort_store(co_await std::move(storing));
    accepted.push_back(*job_id);
    if (wait) {
      where["job_id"] = *job_id;
      auto reporter = std::make_unique<BatchWait>(app, *job_id, std::move(where));
      WatchedCrawl watched{*job_id, url, label, formats};
      co_await watch_crawl(client, *crawl, std::move(watched), std::move(reporter));
    }
  }
  progress(app, {{"started", accepted.size()}, {"total", total}, {"type", "batch_done"}});
  co_return reply_value(accepted);
}

}  // namespace commands

}  // namespace qm::app
