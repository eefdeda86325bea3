// The fake rendering service as a program, for browser tests.
//
//   fake_service [--port N] [--token T] [--script FILE]
//
// Prints its base address ("http://127.0.0.1:PORT") on one line and serves until SIGINT or SIGTERM.
// FILE holds a JSON array of script arguments. While it runs it is driven over HTTP:
//   POST /__control/script   {"endpoint": "content", "status": 500, "headers": {"Content-Type": "text/html"},
//                             "body": "..." | "json": {...} | "body_base64": "...", "delay_ms": 0,
//                             "break": "none" | "close_early" | "drop", "times": 1, "always": false}
//   POST /__control/fail     the script's argument and "target_part": the next "times" requests to the
//                            endpoint whose path and query hold target_part get that answer first (all of
//                            them during "for_ms" instead, when given)
//   POST /__control/rate_limit {"interval_ms": 500, "retry_after": false, "retry_after_seconds": N}   one
//                            request per interval, the others 429 ({} lifts the limit)
//   POST /__control/hold     {"count": N}   answers wait until N requests have arrived
//   POST /__control/job_plan {"statuses": ["running", "completed"], "record_count": 3}
//   POST /__control/reset
//   GET  /__control/requests  every request so far: endpoint, method, path, target, headers, body

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/fake_service/fake_service.hpp"

int main(int argc, char** argv) {
  qm::test::FakeService::Options options;
  std::string script_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      int port = std::atoi(next().c_str());
      if (port < 0 || port > 65535) {
        std::cerr << "--port takes 0 to 65535\n";
        return 2;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--token") {
      options.token = next();
    } else if (arg == "--script") {
      script_file = next();
    } else {
      std::cerr << "usage: fake_service [--port N] [--token T] [--script FILE]\n";
      return 2;
    }
  }

  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    qm::test::FakeService service(options);
    if (!script_file.empty()) {
      std::ifstream in(script_file, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      auto scripts = qm::json::parse(text.str());
      if (!in || !scripts || !scripts->is_array()) {
        std::cerr << "cannot read the script file " << script_file << "\n";
        return 2;
      }
      for (const auto& entry : *scripts) {
        if (auto problem = service.control("script", entry)) {
          std::cerr << "script file: " << *problem << "\n";
          return 2;
        }
      }
    }
    std::cout << service.base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
