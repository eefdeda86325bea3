// The single-page frame on a scripted kind: what the command answers, and that every task ends with
// exactly one completion event whatever its steps do (throwing included).

#include "src/commands/page_task.hpp"

#include <atomic>
#include <future>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "quivermantle/api/error.hpp"
#include "tests/support/test_app.hpp"

namespace {

using namespace qm;
using namespace qm::app;
using qm::test::Answer;

// Each value makes one stage of ScriptedKind fail or throw. NoClient fails before any task exists,
// and Ok lets every stage succeed.
enum class Step { Ok, FetchFails, FetchThrows, SaveFails, SaveThrows, LogFails, LogThrows, NoClient };

// g_step, g_logged and g_release are shared between the test thread and ScriptedKind's static
// steps, which run on the app's executor. g_step and g_logged are atomic for that reason. g_logged
// counts the calls to log, so a test can see that log ran only after a successful save.
std::atomic<Step> g_step{Step::Ok};
std::atomic<int> g_logged{0};
std::promise<void>* g_release = nullptr;  // when set, fetch waits for it

// ScriptedKind supplies the static members that pages::single_command uses. Every step reads
// g_step, so one variable scripts the whole outcome of a task.
struct ScriptedKind {
  struct Input {
    std::string url;
  };
  struct Payload {
    std::string url;
  };
  using Data = std::string;
  static constexpr std::string_view event = "scripted-complete";
  // Only a string "url" is accepted. An absent field or any other type gives the "missing field
  // `url`" text.
  static Expected<Input, std::string> parse_input(const json::Tree& tree) {
    const json::Tree* url = tree.find("url");
    if (!url || !url->is_string()) return unexpected(std::string("missing field `url`"));
    return Input{url->text};
  }
  // The address on port 9 is never used, because fetch ignores the client it is handed.
  static api::ApiResult<api::EndpointClient> new_client() {
    if (g_step == Step::NoClient) return unexpected(api::ApiError::missing_credentials());
    return api::EndpointClient{"http://127.0.0.1:9/", {}};
  }
  static Payload build_payload(Input input) { return {std::move(input.url)}; }
  static asio::awaitable<Expected<Data, std::string>> fetch(http::Client&, const api::EndpointClient&,
                                                            const Payload& payload) {
    // This blocks the thread running fetch until the test calls set_value. That lets
    // AnswersBeforeTheRequestEnds look at the answer while the task is still in flight.
    if (g_release) g_release->get_future().wait();
    if (g_step == Step::FetchFails) co_return unexpected(std::string("HTTP 500: down"));
    if (g_step == Step::FetchThrows) throw std::runtime_error("boom in fetch");
    co_return "page of " + payload.url;
  }
  // The saved path is built from the label when there is one, otherwise from the page URL. For
  // example, the label "a label" gives "output/scripted/a label".
  static pages::SaveResult save(std::string_view page_url, const Data&, const pages::Label& label) {
    if (g_step == Step::SaveFails) return unexpected(std::string("Failed to write file: disk full"));
    if (g_step == Step::SaveThrows) throw std::runtime_error("boom in save");
    return "output/scripted/" + label.value_or(std::string(page_url));
  }
  // The counter goes up before the outcome is chosen, so LogFails and LogThrows each count one
  // call. In both cases the table expects "filepath" to stay, with a "history_error" beside it.
  static asio::awaitable<std::optional<std::string>> log(std::string, std::string, Payload) {
    ++g_logged;
    if (g_step == Step::LogThrows) throw std::runtime_error("boom in log");
    if (g_step == Step::LogFails) co_return "The history entry could not be written: disk full";
    co_return std::nullopt;
  }
};

// The table has a single row named "scripted". It runs single_command as a task and accepts the
// keys "input" and "label".
constexpr CommandEntry kTable[] = {task("scripted", pages::single_command<ScriptedKind>, {"input", "label"})};

class SinglePageFrame : public testing::Test {
 protected:
  // This dispatches through this fixture's table, state and current app, on a new strand of the
  // app's executor. call_command turns that into an Answer.
  Answer call(const std::string& args) {
    return test::call_command(
        [this](desktop::Invocation invocation) {
          invoke_handler(kTable, state, app, asio::make_strand(app->executor()), std::move(invocation));
        },
        "scripted", args);
  }
  // The events of the scripted kind once `count` have arrived (or after two seconds).
  std::vector<json::Value> completions(std::size_t count) {
    // The wait polls at most 200 times every 10 ms, about two seconds in total.
    for (int i = 0; i < 200; ++i) {
      if (app->events().size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This extra wait runs even after `count` events have arrived, so that a duplicate completion
    // would still be seen and fail the size check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong second event
    std::vector<json::Value> payloads;
    for (const auto& [name, payload] : app->events()) {
      EXPECT_EQ(name, "scripted-complete");
      payloads.push_back(payload);
    }
    return payloads;
  }
  // The globals outlive each fixture, so a step such as NoClient would otherwise carry over into
  // the next test.
  void TearDown() override {
    g_step = Step::Ok;
    g_logged = 0;
  }
  test::TempDir dir;
  std::shared_ptr<test::TestApp> app = std::make_shared<test::TestApp>(dir.path());
  AppStatePtr state = std::make_shared<AppState>(AppState{std::make_shared<http::Client>()});
};

TEST_F(SinglePageFrame, EveryOutcomeEndsInExactlyOneEvent) {
  struct Case {
    Step step;
    const char* key;
    const char* text;
    int logged;
    const char* history_error = nullptr;  // beside "filepath": the saved page is missing from its history
  };
  // Fetch and save failures end with "error" and never reach log (logged 0). Log failures keep the
  // saved path and add "history_error", with a thrown message given the same prefix as a returned
  // one.
  const Case cases[] = {
      {Step::Ok, "filepath", "output/scripted/a label", 1},
      {Step::FetchFails, "error", "HTTP 500: down", 0},
      {Step::FetchThrows, "error", "boom in fetch", 0},
      {Step::SaveFails, "error", "Failed to write file: disk full", 0},
      {Step::SaveThrows, "error", "boom in save", 0},
      {Step::LogFails, "filepath", "output/scripted/a label", 1, "The history entry could not be written: disk full"},
      {Step::LogThrows, "filepath", "output/scripted/a label", 1,
       "The history entry could not be written: boom in log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new TestApp for each case means events() holds only this case's completion. call() reads
    // `app` afresh each time.
    app = std::make_shared<test::TestApp>(dir.path());
    g_step = c.step;
    g_logged = 0;
    const Answer answer = call(R"({"input": {"url": "https://example.com/"}, "label": "a label"})");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.count, 1);
    // The immediate answer is the task id. It is a JSON string shaped as a version-4 UUID: "4"
    // leads the third group and 8, 9, a or b leads the fourth.
    const std::string id = json::parse(answer.text).value().get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    const auto events = completions(1);
    ASSERT_EQ(events.size(), 1u);
    json::Value expected = {{"task_id", id}, {c.key, c.text}};
    if (c.history_error) expected["history_error"] = c.history_error;
    // Comparing the dumps makes the key order count too: task_id first, then the outcome key, then
    // history_error.
    EXPECT_EQ(json::dump(events[0]), json::dump(expected));
    EXPECT_EQ(g_logged.load(), c.logged);
  }
}

// Every call here is refused in its immediate answer. The final check waits 50 ms and finds no
// completion event, so none of them started a task.
TEST_F(SinglePageFrame, ArgumentAndClientFailuresAnswerWithoutATask) {
  g_step = Step::NoClient;
  Answer answer = call(R"({"input": {"url": "https://example.com/"}})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, qm::api::kMissingCredentialsText);
  g_step = Step::Ok;
  answer = call(R"({"label": "x"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("input"), std::string::npos) << answer.text;
  answer = call(R"({"input": {"url": "https://example.com/"}, "label": 5})");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("label"), std::string::npos) << answer.text;
  EXPECT_TRUE(completions(0).empty());
}

TEST_F(SinglePageFrame, AnswersBeforeTheRequestEnds) {
  std::promise<void> release;
  g_release = &release;
  // fetch is still blocked on the promise, so an ok answer with no event yet shows the command
  // answers before the request ends.
  const Answer answer = call(R"({"input": {"url": "https://example.com/"}})");
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_TRUE(app->events().empty());
  release.set_value();
  EXPECT_EQ(completions(1).size(), 1u);
  // This is cleared so that later fetches do not wait on a promise that has gone out of scope.
  g_release = nullptr;
}

}  // namespace
