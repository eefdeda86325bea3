// The .env reader: any text gives variables without a crash, every name is a plain variable name, and
// the lines it read are read the same again.

#include "platform/env/dotenv.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using qm::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = qm::fuzz::as_text(data, size);
  auto parsed = qm::env::parse_dotenv(text);
  for (const auto& [name, value] : parsed.variables) {
    check(!name.empty(), "a variable has a name");
    check(name.find_first_of("=\n\r") == std::string::npos, "a name holds no '=' or line break");
  }
  auto again = qm::env::parse_dotenv(text);
  check(again.variables == parsed.variables && again.complete == parsed.complete, "reading is repeatable");
  return 0;
}
