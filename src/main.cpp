// The program's entry point: the options that only print something, then start-up.

#include <cstdio>
#include <string>
#include <string_view>

#include "src/program/run.hpp"
#include "src/program_version.hpp"

namespace {

constexpr const char* kProductName = "Quivermantle";

constexpr const char* kUsage =
    "Usage: quivermantle [--serve --port N [--dialog-answer PATH]]\n"
    "\n"
    "Without options, opens the Quivermantle window.\n"
    "\n"
    "Options:\n"
    "  --serve --port N      serve the same interface to a browser at http://127.0.0.1:N instead of\n"
    "                        opening a window (N 0 picks a free port); prints the address to open\n"
    "  --dialog-answer PATH  with --serve: answer every file dialog with PATH\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n";

enum class Printed { nothing, usage, version };

// What the first --help or --version asks for; the values of --port and --dialog-answer are not options.
Printed printed(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" || arg == "--dialog-answer") {
      ++i;
    } else if (arg == "--help") {
      return Printed::usage;
    } else if (arg == "--version") {
      return Printed::version;
    }
  }
  return Printed::nothing;
}

// Exit status 0 once the text is out; 1 when standard output cannot take it.
int print(const char* text) {
  bool written = std::fputs(text, stdout) >= 0;
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  switch (printed(argc, argv)) {
    case Printed::usage:
      return print(kUsage);
    case Printed::version: {
      std::string line = std::string(kProductName) + " " + qm::kProgramVersion + "\n";
      return print(line.c_str());
    }
    case Printed::nothing:
      break;
  }
  return qm::app::run(argc, argv);
}
