// The program's command line as a user meets it: the usage, the version and the way forward without a display.

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/json/tree.hpp"
#include "platform/protect/protect.hpp"
#include "src/app_context.hpp"
#include "src/program_version.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/program.hpp"
#include "tests/support/test_app.hpp"

namespace {

using qm::test::ProgramOptions;
using qm::test::run_program;

// Every run gets XDG_DATA_HOME pointed at temp/data and runs with temp as its working directory,
// so the program's data files and relative paths land inside `temp`.
ProgramOptions with_args(const qm::test::TempDir& temp, std::vector<std::string> args) {
  ProgramOptions o;
  o.args = std::move(args);
  o.env = {{"XDG_DATA_HOME", (temp.path() / "data").string()}};
  o.cwd = temp.path();
  return o;
}

// --help is asked for alone, after valid serve arguments and after an unknown option. Each time it
// wins over the rest: the usage goes to stdout and the exit status is 0.
TEST(CommandLine, HelpPrintsTheUsageAndExitsZero) {
  qm::test::TempDir temp;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--serve", "--port", "0", "--help"}, {"--no-such-option", "--help"}}) {
    auto result = run_program(with_args(temp, args));
    EXPECT_EQ(result.exit_status, 0) << args.back() << ": " << result.err;
    // rfind with start position 0 can only match at the beginning, so this checks that the output
    // starts with the usage line.
    EXPECT_EQ(result.out.rfind("Usage: quivermantle", 0), 0u) << result.out;
    for (const char* fragment : {"window", "--serve --port N", "--dialog-answer PATH", "--version"}) {
      EXPECT_NE(result.out.find(fragment), std::string::npos) << fragment << " in " << result.out;
    }
    // Even with --serve given, no server was started before the usage was printed.
    EXPECT_EQ(result.out.find("Serving on"), std::string::npos);
    EXPECT_EQ(result.err, "");
  }
  // A file really named --help is the value of --dialog-answer, not a request for the usage.
  auto result = run_program(with_args(temp, {"--dialog-answer", "--help"}));
  // 101 is the exit status the program uses for a command line it refuses. Here "--help" is taken
  // as the value of --dialog-answer, and that option without --serve is the error.
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_NE(result.err.find("--port and --dialog-answer need --serve"), std::string::npos) << result.err;
}

TEST(CommandLine, AnUnknownArgumentPointsToTheHelp) {
  qm::test::TempDir temp;
  auto result = run_program(with_args(temp, {"--bogus"}));
  EXPECT_EQ(result.exit_status, 101);
  // The unknown argument is named and the user is sent to --help, on stderr only, with nothing on
  // stdout.
  EXPECT_EQ(result.err, "Unknown argument: --bogus (see --help)\n");
  EXPECT_EQ(result.out, "");
}

TEST(CommandLine, VersionAndIdentifierAreTheProjects) {
  qm::test::TempDir temp;
  auto result = run_program(with_args(temp, {"--version"}));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, std::string("Quivermantle ") + qm::kProgramVersion + "\n");
  // The literal pins the version as well as the constant, so changing kProgramVersion also means
  // changing this line.
  EXPECT_EQ(result.out, "Quivermantle 0.6.0\n");
  // The version the window's page reads is the same.
  auto context = qm::build_app_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->identity.version, qm::kProgramVersion);
  EXPECT_EQ(context->identity.identifier, qm::kAppIdentifier);
  // The front end's package and the Secret Service key's schema carry the same version and identifier.
  auto package = qm::fs::read_file(qm::test::source_dir() + "/ui/package.json");
  ASSERT_TRUE(package) << package.error();
  // The front end's package.json is read from the source tree, and its "version" must match the
  // program's.
  EXPECT_EQ(qm::json::Value::parse(*package)["version"], qm::kProgramVersion);
  // The key schema is the app identifier followed by ".TokenKey", so a new identifier changes the
  // schema too.
  EXPECT_EQ(std::string(qm::protect::kKeySchema), std::string(qm::kAppIdentifier) + ".TokenKey");
}

TEST(CommandLine, WithoutADisplayTheErrorPointsToServeMode) {
  qm::test::TempDir temp;
  ProgramOptions o = with_args(temp, {});
  // A variable paired with nullopt is removed from the child's environment, so none of the three
  // display variables reach the program.
  o.env.emplace_back("DISPLAY", std::nullopt);
  o.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
  o.env.emplace_back("GDK_BACKEND", std::nullopt);
  auto result = run_program(o);
  EXPECT_EQ(result.exit_status, 101);
  // The first line is the start-up failure and the second is the hint toward serve mode with its
  // address; both go to stderr.
  EXPECT_EQ(result.err,
            "Failed to start the window: cannot open the display\n"
            "Without a display, --serve --port N serves the same interface to a browser at http://127.0.0.1:N\n");
}

}  // namespace
