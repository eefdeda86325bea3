// The request-head parser of the loopback server: any bytes are parsed or refused with a status, and an
// accepted head has a method, a path starting with "/" and header fields without line breaks.

#include "platform/http/server.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using qm::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto head = qm::http::parse_request_head(qm::fuzz::as_text(data, size), 100);
  if (!head) {
    check(head.error() >= 400 && head.error() < 600, "a refusal is a client or server error status");
    return 0;
  }
  const auto& request = head->request;
  check(!request.method.empty(), "a method");
  check(!request.path.empty() && request.path.front() == '/', "a path from the root");
  check(request.headers.size() <= 100, "the header bound holds");
  for (const auto& [name, value] : request.headers) {
    check(!name.empty(), "a header name");
    check(value.find_first_of("\r\n") == std::string::npos, "no line break in a header value");
  }
  (void)request.header("Host");
  (void)request.query_value("token");
  return 0;
}
