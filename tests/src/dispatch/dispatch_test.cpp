/*
 * Drives invoke_handler with a table of probe commands and checks how it finds a row, reads the
 * declared arguments, runs bodies and answers. Each test sends an Invocation through the fixture's
 * CommandHandler, which passes the probe table, a fresh AppState, the test application and one
 * strand as the serial worker, and call_command reports how often and with what the responder
 * answered. Probe bodies write to shared globals (body_runs, body_thread, order), and some wait on
 * promise gates that a test sets and clears again, so each test resets what it reads. Immediate
 * rows take turns on the serial worker, while a callable they return, and task rows, run beside
 * later commands.
 */
#include "src/dispatch/dispatch.hpp"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_app.hpp"

namespace {

using namespace qm::app;
using qm::test::call_command;

// Counts bodies that really ran; tests of refused calls expect it to stay 0, and SetUp sets it
// back to 0 before each test.
std::atomic<int> body_runs{0};
// Thread of the last body that ran, compared with the test's own thread to show that bodies never
// run on the caller's thread.
std::thread::id body_thread;

// Reads one key of each kind, in this order, and answers what it read.
Answer read_all(Call& call) {
  // Counted before any argument is read, so a body that starts and then fails on an argument still
  // counts as run.
  ++body_runs;
  body_thread = std::this_thread::get_id();
  qm::json::Value out = qm::json::Value::object();
  // The reads happen in this order, so the first bad key decides the error: {"c":"no","d":5} is
  // refused for the missing "a", not for "c" or "d".
  out["a"] = call.string("a");
  auto b = call.optional_string("b");
  // An absent or null optional comes back empty and is answered as JSON null.
  out["b"] = b ? qm::json::Value(*b) : qm::json::Value();
  auto c = call.optional_bool("c");
  out["c"] = c ? qm::json::Value(*c) : qm::json::Value();
  out["d"] = call.string_list("d");
  auto e = call.optional_string_list("e");
  out["e"] = e ? qm::json::Value(*e) : qm::json::Value();
  return reply_value(out);
}

// The record reader's own failure text must reach the answer, together with the key "input" and
// the command name.
Answer read_record(Call& call) {
  auto url = call.record("input", [](const qm::json::Tree& value) -> qm::Expected<std::string, std::string> {
    const auto* field = value.is_object() ? value.find("url") : nullptr;
    // RecordReaderReasonIsKept looks for exactly this text in the error.
    if (!field || !field->is_string()) return qm::unexpected(std::string("missing field `url` at line 1 column 2"));
    return field->text;
  });
  return reply_value(qm::json::Value(url));
}

// Fails inside the immediate body itself, on the serial worker.
Answer throws_now(Call&) { throw std::runtime_error("boom now"); }

// Succeeds on the serial worker, then fails inside the returned callable; the failure must still
// be answered exactly once.
Answer throws_beside(Call&) {
  return []() -> Reply { throw std::runtime_error("boom beside"); };
}

// When set, task_reads blocks on it, so a test can see that the handler has returned while the
// task body is still running.
std::promise<void>* task_gate = nullptr;

asio::awaitable<Reply> task_reads(Call call) {
  ++body_runs;
  body_thread = std::this_thread::get_id();
  if (task_gate) task_gate->get_future().wait();
  co_return reply_value(qm::json::Value(call.string("jobId")));
}

// The exception leaves the running task, and the dispatcher has to turn it into the answer.
asio::awaitable<Reply> task_throws(Call) {
  throw std::logic_error("boom later");
  // The co_return makes this function a coroutine.
  co_return reply_null();
}

// Immediate bodies that note the order they ran in; the first one waits at the gate.
std::mutex order_mutex;
// Names in the order the bodies ran, guarded by order_mutex.
std::vector<std::string> order;
// Only the body named "first" waits on this gate, which holds the serial worker until the test
// opens it.
std::promise<void>* serial_gate = nullptr;

Answer noted(Call& call) {
  if (serial_gate && call.string("name") == "first") serial_gate->get_future().wait();
  std::lock_guard lock(order_mutex);
  order.push_back(call.string("name"));
  return reply_value(qm::json::Value(call.string("name")));
}

// Its turn on the serial worker, then its slow part beside later commands.
Answer noted_then_slow(Call& call) {
  // The name is noted on the serial worker before the slow callable is handed back.
  std::lock_guard lock(order_mutex);
  order.push_back(call.string("name"));
  // Sleeps 400 ms beside the serial worker, and WorkBesideLaterCommandsHoldsNoneOfThemUp relies on
  // "quick" being answered during that sleep.
  return [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return reply_value(qm::json::Value("slow"));
  };
}

// Its row declares only "name", so reading "other" must be refused with an error that names the
// key.
Answer reads_undeclared(Call& call) { return reply_value(qm::json::Value(call.string("other"))); }

// Each row joins a name, a body and the keys it may read; the last row has no body and must be
// answered "not found" like an unknown name.
constexpr CommandEntry kProbe[] = {
    immediate("read_all", read_all, {"a", "b", "c", "d", "e"}),
    immediate("read_record", read_record, {"input"}),
    immediate("throws_now", throws_now),
    immediate("throws_beside", throws_beside),
    immediate("noted", noted, {"name"}),
    immediate("noted_then_slow", noted_then_slow, {"name"}),
    immediate("reads_undeclared", reads_undeclared, {"name"}),
    task("task_reads", task_reads, {"jobId"}),
    task("task_throws", task_throws),
    {"not_built_yet", nullptr, nullptr},
};

class DispatchTest : public testing::Test {
 protected:
  // Only body_runs is reset here; the gates and order are set and cleared by the tests that use
  // them.
  void SetUp() override { body_runs = 0; }
  qm::test::TempDir dir;
  // Members are built in declaration order, so dir exists before app uses its path, and app before
  // serial takes its executor.
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(dir.path());
  SerialWorker serial = asio::make_strand(app->executor());
  // Each invocation gets a new AppState, so no call sees what an earlier one left.
  qm::desktop::CommandHandler handler = [this](qm::desktop::Invocation invocation) {
    invoke_handler(kProbe, std::make_shared<AppState>(), app, serial, std::move(invocation));
  };
};

TEST_F(DispatchTest, NamesMatchExactly) {
  // Names that differ only by case, by surrounding space or by one missing letter, the empty name,
  // and the row without a body must all be answered once with "not found" and the name.
  for (std::string name : {"Read_all", "read_all ", " read_all", "READ_ALL", "read_al", "", "not_built_yet"}) {
    auto answer = call_command(handler, name, R"({"a":"x","d":[]})");
    EXPECT_EQ(answer.count, 1) << name;
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_NE(answer.text.find("not found"), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find(name), std::string::npos) << answer.text;
  }
  // No lookup failure may reach a body.
  EXPECT_EQ(body_runs, 0);
}

TEST_F(DispatchTest, ArgumentsReadByKeyInOrder) {
  struct Case {
    const char* args;
    bool ok;
    const char* expect;  // answer JSON, or fragments the error must hold ("key|fragment")
  };
  const Case cases[] = {
      {R"({"a":"x","b":"y","c":true,"d":["1","2"],"e":["3"]})", true,
       R"({"a":"x","b":"y","c":true,"d":["1","2"],"e":["3"]})"},
      {R"({"d":[],"a":"x","extra":{"ignored":1},"state":5,"app":"no"})", true,
       R"({"a":"x","b":null,"c":null,"d":[],"e":null})"},
      {R"({"a":"x","b":null,"c":null,"d":[],"e":null})", true, R"({"a":"x","b":null,"c":null,"d":[],"e":null})"},
      {R"({"b":"y","d":[]})", false, "missing|a"},
      {R"({"A":"x","d":[]})", false, "missing|a"},
      {R"([])", false, "missing|a"},
      {R"({"a":null,"d":[]})", false, "invalid type: null, expected a string|a"},
      {R"({"a":7,"d":[]})", false, "invalid type: integer, expected a string|a"},
      {R"({"a":"x","b":5,"d":[]})", false, "invalid type: integer, expected a string|b"},
      {R"({"a":"x","c":"true","d":[]})", false, "invalid type: string, expected a boolean|c"},
      {R"({"a":"x"})", false, "missing|d"},
      {R"({"a":"x","d":["1",2]})", false, "invalid type: integer, expected a string|d"},
      {R"({"a":"x","d":"1"})", false, "invalid type: string, expected a list of strings|d"},
      {R"({"a":"x","d":[],"e":{}})", false, "invalid type: object, expected a list of strings|e"},
      {R"({"c":"no","d":5})", false, "missing|a"},  // the first key in order decides
  };
  for (const auto& c : cases) {
    auto answer = call_command(handler, "read_all", c.args);
    ASSERT_EQ(answer.count, 1) << c.args;
    EXPECT_EQ(answer.ok, c.ok) << c.args << " -> " << answer.text;
    if (c.ok) {
      EXPECT_EQ(answer.text, c.expect);
      continue;
    }
    // The expectation "missing|a" splits into the fragment "missing" and the key "a"; the error
    // must hold the fragment, the quoted command name and the quoted key.
    std::string expect = c.expect;
    const std::string fragment = expect.substr(0, expect.find('|'));
    const std::string key = expect.substr(expect.find('|') + 1);
    EXPECT_NE(answer.text.find(fragment), std::string::npos) << c.args << " -> " << answer.text;
    EXPECT_NE(answer.text.find("\"read_all\""), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find("\"" + key + "\""), std::string::npos) << answer.text;
  }
}

TEST_F(DispatchTest, RecordReaderReasonIsKept) {
  auto good = call_command(handler, "read_record", R"({"input":{"url":"https://a.example"}})");
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.text, R"("https://a.example")");
  auto bad = call_command(handler, "read_record", R"({"input":{"uri":"x"}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("missing field `url` at line 1 column 2"), std::string::npos) << bad.text;
  EXPECT_NE(bad.text.find("input"), std::string::npos);
  EXPECT_NE(bad.text.find("read_record"), std::string::npos);
}

TEST_F(DispatchTest, ImmediateOffTheCallerTaskOnRuntime) {
  auto now = call_command(handler, "read_all", R"({"a":"x","d":[]})");
  EXPECT_TRUE(now.ok);
  // The immediate body ran on a thread other than the test's.
  EXPECT_NE(body_thread, std::this_thread::get_id());

  // The handler returns before the task body has finished.
  std::promise<void> gate;
  task_gate = &gate;
  std::promise<qm::test::Answer> answered;
  auto future = answered.get_future();
  // call_command waits for the answer, so it runs on its own thread and leaves the test thread
  // free to open the gate.
  std::thread caller([&] { answered.set_value(call_command(handler, "task_reads", R"({"jobId":"j1"})")); });
  while (body_runs < 2) std::this_thread::yield();
  // No answer within 50 ms while the task waits at the gate.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.set_value();
  auto later = future.get();
  caller.join();
  // Cleared so that later tests never block in task_reads.
  task_gate = nullptr;
  EXPECT_TRUE(later.ok);
  EXPECT_EQ(later.text, R"("j1")");
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST_F(DispatchTest, ImmediateCommandsRunOneAtATimeInArrivalOrder) {
  order.clear();
  std::promise<void> gate;
  serial_gate = &gate;
  std::atomic<int> answered{0};
  // Sent one after another from this thread; the handler returns at once every time.
  auto send = [&](const std::string& name) {
    qm::desktop::Invocation invocation;
    invocation.command = "noted";
    invocation.args = qm::json::parse_tree(R"({"name":")" + name + "\"}").value();
    invocation.window = "main";
    // Success adds 1 and failure adds 1000, so a total of exactly 20 means all twenty were
    // answered and all were ok.
    invocation.responder = qm::desktop::Responder([&answered](bool ok, std::string) { answered += ok ? 1 : 1000; });
    handler(std::move(invocation));
  };
  send("first");  // waits at the gate on the serial worker
  for (int i = 1; i < 20; ++i) send(std::to_string(i));
  // After 100 ms with nothing answered, the nineteen later commands are shown to be queued behind
  // "first".
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(answered, 0);  // nobody overtook the first
  gate.set_value();
  while (answered < 20) std::this_thread::yield();
  serial_gate = nullptr;
  std::vector<std::string> expected{"first"};
  for (int i = 1; i < 20; ++i) expected.push_back(std::to_string(i));
  std::lock_guard lock(order_mutex);
  // The bodies ran in the order they were sent.
  EXPECT_EQ(order, expected);
  EXPECT_EQ(answered, 20);
}

TEST_F(DispatchTest, WorkBesideLaterCommandsHoldsNoneOfThemUp) {
  order.clear();
  std::promise<qm::test::Answer> slow;
  auto slow_answer = slow.get_future();
  // call_command blocks until the slow part is done, so it is made from another thread.
  std::thread caller([&] { slow.set_value(call_command(handler, "noted_then_slow", R"({"name":"slow"})")); });
  // Spins until "slow" has been noted, that is, until its turn on the serial worker is over.
  while (true) {
    std::lock_guard lock(order_mutex);
    if (!order.empty()) break;
  }
  // Its turn came first; a later command is answered while its slow part still runs.
  auto quick = call_command(handler, "noted", R"({"name":"quick"})");
  EXPECT_EQ(quick.text, R"("quick")");
  // The slow part is still running after "quick" has already been answered.
  EXPECT_EQ(slow_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(slow_answer.get().text, R"("slow")");
  caller.join();
  EXPECT_EQ(order, (std::vector<std::string>{"slow", "quick"}));
}

// Tries a missing AppState with the application, then an AppState without the application; both
// must answer before any body runs.
TEST_F(DispatchTest, ACallWithoutStateOrApplicationRunsNoBody) {
  for (bool with_state : {false, true}) {
    auto state = with_state ? std::make_shared<AppState>() : nullptr;
    auto refused = with_state ? std::shared_ptr<qm::test::TestApp>() : app;
    qm::desktop::CommandHandler without = [&](qm::desktop::Invocation invocation) {
      invoke_handler(kProbe, state, refused, serial, std::move(invocation));
    };
    for (const char* command : {"read_all", "task_reads"}) {
      auto answer = call_command(without, command, "{}");
      EXPECT_EQ(answer.count, 1);
      // Without state the text reads "the application state is not available"; without the
      // application it reads "the application is not available".
      EXPECT_EQ(answer.text, std::string("Command \"") + command + "\": the application " +
                                 (with_state ? "is" : "state is") + " not available");
    }
  }
  EXPECT_EQ(body_runs, 0);
}

// Failures thrown now, thrown beside, from undeclared reads, from tasks and from bad arguments are
// each answered exactly once, with ok false.
TEST_F(DispatchTest, EveryFailureIsAnsweredOnce) {
  struct Case {
    const char* command;
    const char* args;
    const char* fragment;
  };
  const Case cases[] = {
      {"throws_now", "{}", "boom now"},
      {"throws_beside", "{}", "boom beside"},
      {"reads_undeclared", R"({"other":"x"})", R"(reads the argument "other", which its row does not declare)"},
      {"task_throws", "{}", "boom later"},
      {"task_reads", R"({"jobId":3})", "jobId"},
      {"task_reads", "{}", "missing"},
  };
  for (const auto& c : cases) {
    auto answer = call_command(handler, c.command, c.args);
    EXPECT_EQ(answer.count, 1) << c.command;
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_NE(answer.text.find(c.fragment), std::string::npos) << answer.text;
  }
}

}  // namespace
