// The back end's error texts that the front end chooses its messages by (ui/src/lib/errors.ts), each made
// by the code that makes it in the program, as ui/src/lib/backend-errors.json holds them for the front
// end's tests (tests/support/fixture_file.hpp).

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/env/env.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/loaded_file.hpp"
#include "platform/json/tree.hpp"
#include "platform/runtime/runtime.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/api/record_paging.hpp"
#include "quivermantle/api/requests.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/history_reader.hpp"
#include "quivermantle/output/url_list.hpp"
#include "src/commands/folders.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fixture_file.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/work_dir.hpp"

namespace {

using qm::api::ApiError;
using qm::json::Value;
using qm::test::FakeAnswer;

// Where the texts name the service, they name it at its default address, not at the fake's.
constexpr const char* kServiceBase = "https://api.cloudflare.com";

// Turns a request's result into the text the program shows for it, through display_api_error. A
// success becomes the marker "(no error)" instead, so a case that stopped failing still yields a
// string and shows up as a changed entry in the fixture.
template <class T>
std::string error_text(const qm::api::ApiResult<T>& result) {
  return result ? std::string("(no error)") : qm::api::display_api_error(result.error());
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The next search starts just past the inserted text (at + to.size()), so a `to` that itself
  // contains `from` is not rewritten again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Each test gets its own TempWorkDir, a two-thread runtime, one HTTP client and one fake service.
// The constructor sets two environment variables that the program reads; the destructor removes
// them so later tests see the defaults again.
class BackendErrorTexts : public ::testing::Test {
 protected:
  BackendErrorTexts() {
    // A wait scale of 0.001 makes the program's waits a thousandth as long, so a watch that gives
    // up after a long outage does so within the test. The rate limit is set to 0 seconds.
    qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.001");
    qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "0");
  }
  // The variables are process-wide, so leaving them set would change the timing of every test that
  // runs after this one.
  ~BackendErrorTexts() override {
    qm::env::remove("QUIVERMANTLE_WAIT_SCALE");
    qm::env::remove("QUIVERMANTLE_RATE_LIMIT_SECONDS");
  }

  // The error text of a content request that the fake service answers so, or that goes to `base`.
  std::string content_error(qm::http::Client& sender, const std::string& base) {
    // The same endpoint shape serves both the fake's address and a closed local port. The account
    // and token are fixed, so the texts never depend on real credentials.
    qm::api::EndpointClient endpoint{base + "/client/v4/accounts/abc/browser-rendering/content",
                                     {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}};
    qm::records::ContentPayload payload;
    payload.url = "https://example.com/";
    // await drives the request on the runtime's executor until it finishes, so the test reads the
    // result in line.
    auto answer = qm::test::await(runtime.executor(), qm::api::request_content(sender, endpoint, payload));
    // Whatever base the request really went to is rewritten to kServiceBase, so the stored text
    // does not depend on the fake's or the closed port's address.
    return replaced(error_text(answer), base, kServiceBase);
  }
  // Queues `answer` as the fake's reply to the next content request, then sends exactly one such
  // request, so that answer is the one that produces the text.
  std::string answered(FakeAnswer answer) {
    fake.script("content", std::move(answer));
    return content_error(client, fake.base_url());
  }

  // Members are built in declaration order and destroyed in reverse, so the fake service outlives
  // nothing that is still using it.
  qm::test::TempWorkDir work;
  qm::rt::Runtime runtime{2};
  qm::http::Client client;
  qm::test::FakeService fake;
};

// The cases run in order against one fake, so each scripted answer is used up by its own request
// before the next case queues another. Every text goes into one JSON object, which is compared as
// a whole with the committed fixture at the end.
TEST_F(BackendErrorTexts, FrontEndFixtureHoldsThem) {
  Value texts = Value::object();
  // Made directly from the error value, with no request sent.
  texts["missing_credentials"] = qm::api::display_api_error(ApiError::missing_credentials());

  // The service's refusals, as a page command reports them.
  texts["http_401"] = answered(FakeAnswer::json_text(
      401, R"({"success":false,"errors":[{"code":10000,"message":"Authentication error"}],"messages":[]})"));
  // A refusal whose body is plain text rather than the service's JSON envelope, which the 401
  // above carries, so both body kinds are recorded.
  texts["http_403"] = answered(FakeAnswer::of_type(403, "text/plain", "Forbidden"));
  texts["http_429"] = answered(FakeAnswer::of_type(429, "text/plain", "Too Many Requests"));
  // A 200 status can still carry a failure. success:false with code 5006 is recorded apart from
  // the same failure with another code (5007 below), so the two texts can differ.
  texts["service_error_5006"] = answered(
      FakeAnswer::json_text(200, R"({"success":false,"errors":[{"code":5006,"message":"Could not load the page"}]})"));
  texts["service_error_other"] =
      answered(FakeAnswer::json_text(200, R"({"success":false,"errors":[{"code":5007,"message":"Odd"}]})"));
  // The content type says JSON but the body is HTML, so the answer fails while being decoded, not
  // because of its status.
  texts["undecodable_answer"] = answered(FakeAnswer::of_type(200, "application/json", "<html>"));
  // A crawl's status answered by a gateway's text, and a watch that gave up after its error page.
  fake.script("crawl_status", FakeAnswer::of_type(502, "text/html", "Bad Gateway"));
  // The crawl endpoint on the fake for account "abc". get_crawl below reads job "j-42" from it,
  // and the fake answers with the scripted 502 whatever the id.
  qm::api::EndpointClient crawl{fake.endpoint_url("abc", "crawl"),
                                {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}};
  auto status = qm::test::await(runtime.executor(), qm::api::get_crawl(client, crawl, "j-42"));
  // The text a single status read gives for a gateway's plain error page.
  texts["status_page_502"] = error_text(status);
  // A second 502, this time with an HTML title. HoldOn::gave_up_text turns its error into the
  // sentence a watch ends with after an outage; the crawl tests expect that sentence to name the
  // failure as "HTTP 502 Bad Gateway", not by the page.
  fake.script("crawl_status", FakeAnswer::of_type(502, "text/html", "<html><title>502 Bad Gateway</title></html>"));
  status = qm::test::await(runtime.executor(), qm::api::get_crawl(client, crawl, "j-42"));
  texts["watch_gave_up"] = status ? "(no error)" : qm::api::HoldOn::gave_up_text(status.error());

  // The client's own failures: a refused connection and an answer too slow.
  const std::uint16_t closed_port = qm::test::closed_port();
  // The request goes to a port from closed_port, which the test relies on refusing connections.
  // content_error then rewrites that local base to the default one.
  texts["connection_refused"] = content_error(client, "http://127.0.0.1:" + std::to_string(closed_port));
  qm::http::Settings settings;
  // The client gives up after 200 ms in total, and the scripted answer below is held back for 3 s,
  // fifteen times longer, so the request ends in a timeout and never reads the body.
  settings.total_timeout = std::chrono::milliseconds(200);
  qm::http::Client impatient(settings);
  FakeAnswer slow = FakeAnswer::json_text(200, R"({"success":true,"result":""})");
  slow.delay = std::chrono::seconds(3);
  // Queued for the impatient client's request, which is the next content request to reach the
  // fake.
  fake.script("content", slow);
  texts["timed_out"] = content_error(impatient, fake.base_url());

  // The program's own texts about jobs, files and folders.
  texts["job_not_found"] = qm::jobs::job_not_found_text("j-42");
  // A job the service started but the store could not keep: the text combines the job id with an
  // I/O error built from the system's text for EACCES.
  texts["unstored_job"] = qm::jobs::unstored_job_text("2b7e4011-aa", ApiError::io(qm::fs::error_text(EACCES)));
  // The same EACCES I/O error, shown on its own as any command would report it.
  texts["permission_denied"] = qm::api::display_api_error(ApiError::io(qm::fs::error_text(EACCES)));
  // The relative path is read from the working directory, where nothing of that name was written,
  // so error() holds the not-found text.
  texts["no_such_file"] = qm::fs::LoadedFile::read(std::filesystem::path("missing.json")).error();
  // The list's first line is a valid URL and its second is a byte that UTF-8 never uses, so
  // loading fails on the encoding rather than on reading the file.
  qm::fs::write_file_atomic("urls.txt", "https://a.test/\n\xff").value();
  texts["url_list_not_utf8"] = error_text(qm::output::load_url_list("urls.txt"));
  texts["url_list_missing"] = error_text(qm::output::load_url_list("missing.txt"));
  // Lists that exist but cannot be read.
  std::filesystem::create_directory(qm::jobs::kJobStoreFile);
  auto store = qm::jobs::open_job_store();
  texts["jobs_unreadable"] = store ? "(no error)" : qm::jobs::unreadable_store_text(store.error());
  std::filesystem::create_directories("output/content");
  // "{}" is valid JSON but an object, so the content history is read without trouble yet rejected
  // for not being an array.
  qm::fs::write_file_atomic(std::string(qm::output::kContentLog.path), "{}").value();
  // Reading the log may write to stderr. The capture keeps that out of the test output, and the
  // captured text is thrown away.
  testing::internal::CaptureStderr();
  auto not_array = qm::output::history_json_of(qm::output::read_log_text(qm::output::kContentLog));
  (void)testing::internal::GetCapturedStderr();
  texts["history_not_array"] = not_array ? "(no error)" : not_array.error();
  // The PDF log's own path is made a directory, so reading it fails before any JSON is looked at.
  std::filesystem::create_directories(qm::output::kPdfLog.path);
  auto unreadable = qm::output::history_json_of(qm::output::read_log_text(qm::output::kPdfLog));
  texts["history_unreadable"] = unreadable ? "(no error)" : unreadable.error();
  qm::test::TestApp app("data");
  // The test app is told to fail every request to open a folder with this text, so
  // open_in_explorer's error carries it.
  app.fail_open(std::string("no file manager"));
  auto opened = qm::app::open_in_explorer(app, "output");
  texts["folder_not_opened"] = opened ? std::string("(no error)") : opened.error();

  // The trailing newline matches how the fixture file is stored. expect_fixture_file compares the
  // whole dump with the file.
  qm::test::expect_fixture_file("ui/src/lib/backend-errors.json",
                                qm::json::dump(texts, qm::json::Style::Pretty) + "\n");
}

}  // namespace
