#pragma once

// A fake rendering service with the credentials and base address pointing at it, for crawler tests.

#include <string>

#include "platform/env/env.hpp"
#include "platform/http/client.hpp"
#include "platform/json/tree.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace qm::test {

struct CrawlerService {
  FakeService fake;
  http::ClientPtr client = std::make_shared<http::Client>();
  CrawlerService() {
    env::set("QUIVERMANTLE_API_BASE_URL", fake.base_url());
    env::set_pair("CF_ACCOUNT_ID", "acc", "CF_API_TOKEN", "tok");
  }
  // The next content request answers with this page.
  void page(const std::string& html, std::size_t times = 1) {
    fake.script("content", FakeAnswer::json(200, json::Value{{"success", true}, {"result", html}}), times);
  }
};

}  // namespace qm::test
