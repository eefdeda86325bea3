#pragma once

// The Amazon search crawler: up to five result pages of one marketplace, one product per result card
// (the card rules are in amazon_page.hpp).

#include <string>
#include <string_view>

#include "src/commands/crawlers/amazon_page.hpp"
#include "src/commands/crawlers/crawler_runner.hpp"

namespace qm::app::crawlers {

class AmazonSearchCrawler : public Crawler {
 public:
  std::string_view identifier() const override { return "amazon_search"; }
  asio::awaitable<SearchResult> start_search(http::ClientPtr client, const json::Value& params, AppHandlePtr app,
                                             const std::string& task_id) const override;
};

}  // namespace qm::app::crawlers
