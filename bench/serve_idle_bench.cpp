// Serve mode's resident memory at idle, against two baselines of the same run: the same program with the
// window module's libraries loaded into it at start (as they were while the program linked them), and a
// process that does nothing but has the program's own libraries loaded (what the libraries alone cost).
// Each figure is the median of a few readings of /proc/<pid>/status once the process has settled; serve mode
// is read right after start and again once it has served the page and answered the first commands.
//
//   build/bench/serve_idle_bench [APP_DATA_FOLDER]
//
// With a folder (an application data folder: crawl_jobs.json, output/ and the rest), serve mode is read again
// over a copy of it, against the empty folder's figure and the size of its job store.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_timing.hpp"
#include "tests/support/program.hpp"
#include "tests/support/raw_peer.hpp"
#include "tests/support/test_app.hpp"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using namespace qm::bench;

constexpr double kGoalMb = 30.0;

struct Memory {
  double rss = 0, anon = 0, file = 0;  // MB
};

// The medians of five readings 200 ms apart, after the process has had a second and a half to settle.
Memory idle_memory(int pid) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::vector<double> rss, anon, file;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rss.push_back(static_cast<double>(qm::test::process_status_kib(pid, "VmRSS")) / 1024.0);
    anon.push_back(static_cast<double>(qm::test::process_status_kib(pid, "RssAnon")) / 1024.0);
    file.push_back(static_cast<double>(qm::test::process_status_kib(pid, "RssFile")) / 1024.0);
  }
  return {median(rss), median(anon), median(file)};
}

std::string described(const Memory& m) {
  char text[128];
  std::snprintf(text, sizeof text, "%.1f MB RSS (anonymous %.1f MB, file pages %.1f MB)", m.rss, m.anon, m.file);
  return text;
}

std::uint16_t port_of(const qm::test::ServeProgram& program) {
  const auto& base = program.base_url();
  return static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

// What a page's first moments ask of serve mode: the page, the bridge and every file the page names, and the
// first commands of its screens.
void serve_the_page(const qm::test::ServeProgram& program) {
  const auto port = port_of(program);
  const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  const auto page = qm::test::raw_exchange(port, "GET /" + head);
  if (page.status != 200) throw std::runtime_error("the page was not served");
  std::vector<std::string> paths{"/ipc/bridge.js"};
  static const std::regex named(R"re((?:src|href)="(/[^"]+)")re");
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), named), end; it != end; ++it)
    paths.push_back((*it)[1]);
  for (const auto& path : paths) {
    if (qm::test::raw_exchange(port, "GET " + path + head).status != 200)
      throw std::runtime_error(path + " was not served");
  }
  for (const char* command : {"get_credentials", "list_jobs", "list_content_history"}) {
    if (program.post(command).status != 200) throw std::runtime_error(std::string(command) + " failed");
  }
}

qm::test::ProgramOptions serve_options(const stdfs::path& data_home, std::optional<std::string> preload = {}) {
  qm::test::ProgramOptions options;
  options.env = {{"XDG_DATA_HOME", data_home.string()},
                 {"CF_ACCOUNT_ID", std::nullopt},
                 {"CF_API_TOKEN", std::nullopt},
                 {"LD_PRELOAD", std::move(preload)}};
  return options;
}

// The shared libraries the program loads, as the dynamic loader resolves them, for LD_PRELOAD.
std::string program_libraries() {
  const auto [listed, seconds] = shell("ldd " + quoted(qm::test::program_path()));
  (void)seconds;
  std::string preload;
  static const std::regex resolved(R"(=> (/\S+) \()");
  for (std::sregex_iterator it(listed.begin(), listed.end(), resolved), end; it != end; ++it) {
    if (!preload.empty()) preload += ':';
    preload += (*it)[1];
  }
  if (preload.empty()) throw std::runtime_error("ldd named no library of the program");
  return preload;
}

// `sleep` with the given libraries loaded into it: its idle memory.
Memory idle_memory_of_sleep_with(const std::string& preload) {
  std::vector<std::string> env_texts{"LD_PRELOAD=" + preload};
  for (char** entry = environ; *entry; ++entry) {
    if (std::string_view(*entry).rfind("LD_PRELOAD=", 0) != 0) env_texts.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string name = "sleep", seconds = "60";
  char* argv[] = {name.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, envp.data()) != 0)
    throw std::runtime_error("cannot start sleep");
  const Memory memory = idle_memory(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return memory;
}

int failures = 0;
const char* judge(bool ok) {
  if (!ok) ++failures;
  return ok ? "ok" : "MISSED";
}

struct ServeFigures {
  Memory started, served;
};

ServeFigures serve_mode(const qm::test::ProgramOptions& options) {
  qm::test::ServeProgram program(options);
  if (!program.started()) throw std::runtime_error("serve mode did not start: " + program.err());
  ServeFigures figures;
  figures.started = idle_memory(program.pid());
  serve_the_page(program);
  figures.served = idle_memory(program.pid());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const stdfs::path window_module = stdfs::path(QM_BINARY_DIR) / "generated/platform/desktop/quivermantle-window.so";
  if (!stdfs::exists(window_module)) {
    std::fprintf(stderr, "%s is missing: build the program first\n", window_module.c_str());
    return 2;
  }
  qm::test::TempDir temp;

  const ServeFigures empty = serve_mode(serve_options(temp.path() / "empty"));
  const ServeFigures linked = serve_mode(serve_options(temp.path() / "linked", window_module.string()));
  const Memory floor = idle_memory_of_sleep_with(program_libraries());

  const std::pair<const char*, Memory ServeFigures::*> moments[] = {
      {"right after start", &ServeFigures::started},
      {"after serving the page and its first commands", &ServeFigures::served}};
  for (const auto& [moment, figure] : moments) {
    const Memory& now = empty.*figure;
    const Memory& then = linked.*figure;
    std::printf("serve mode idle %s, empty data folder: %s; goal <= %.0f MB: %s\n", moment, described(now).c_str(),
                kGoalMb, judge(now.rss <= kGoalMb));
    std::printf(
        "  the same with the window module's libraries loaded at start (as when the program linked them): "
        "%s; ratio %.2f\n",
        described(then).c_str(), now.rss / then.rss);
  }
  std::printf(
      "a process that does nothing, with the program's libraries loaded: %s; serve mode idle right after "
      "start / that: %.2f\n",
      described(floor).c_str(), empty.started.rss / floor.rss);

  if (argc > 1) {
    const stdfs::path folder = argv[1];
    const stdfs::path home = temp.path() / "given";
    stdfs::create_directories(home);
    stdfs::copy(folder, home / "com.quivermantle.desktop", stdfs::copy_options::recursive);
    const stdfs::path store = folder / "crawl_jobs.json";
    const double store_mb = stdfs::exists(store) ? static_cast<double>(stdfs::file_size(store)) / 1048576.0 : 0.0;
    const ServeFigures given = serve_mode(serve_options(home));
    const double added = given.started.rss - empty.started.rss;
    std::printf(
        "serve mode idle right after start over a copy of %s (crawl_jobs.json %.1f MB): %s; over the empty "
        "folder: %+.1f MB",
        folder.c_str(), store_mb, described(given.started).c_str(), added);
    if (store_mb >= 0.1) std::printf(", %.2f x the store", added / store_mb);
    std::printf("\n");
  }
  return failures == 0 ? 0 : 1;
}
