// The facts that both sides of the bridge know, written from the back end's tables to the fixtures the
// front end reads (the marketplaces, the crawl statuses, the page kinds' commands and events) or is tested
// against (the commands with their argument keys, the keys a page kind's input and a crawl request are read
// with), as
// tests/support/fixture_file.hpp keeps them.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/record.hpp"
#include "platform/json/tree.hpp"
#include "quivermantle/records/crawl_payload.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "src/commands/crawlers/amazon_page.hpp"
#include "src/commands/page_kinds.hpp"
#include "src/dispatch/dispatch.hpp"
#include "tests/support/fixture_file.hpp"

namespace {

using qm::json::OrderedValue;

std::string pretty(const OrderedValue& value) { return qm::json::dump(value, qm::json::Style::Pretty) + "\n"; }

template <class Texts>
OrderedValue list_of(const Texts& texts) {
  OrderedValue list = OrderedValue::array();
  for (std::string_view text : texts) list.push_back(std::string(text));
  return list;
}

// The options of the Amazon crawler's "domain" field, in their order: the key sent, the country and the web
// domain that label it, and the currency of the prices found there.
TEST(BackendFacts, Marketplaces) {
  OrderedValue marketplaces = OrderedValue::array();
  for (const auto& row : qm::app::crawlers::amazon_marketplaces()) {
    std::string_view domain = row.host;
    if (domain.starts_with("www.")) domain.remove_prefix(4);
    OrderedValue entry = OrderedValue::object();
    entry["key"] = std::string(row.key);
    entry["country"] = std::string(row.country);
    entry["domain"] = std::string(domain);
    entry["currency"] = std::string(row.currency);
    marketplaces.push_back(std::move(entry));
  }
  qm::test::expect_fixture_file("ui/src/lib/backend-marketplaces.json", pretty(marketplaces));
}

// The statuses after which the service runs a crawl no more, and which of them it counts as a success.
TEST(BackendFacts, CrawlStatuses) {
  namespace records = qm::records;
  OrderedValue statuses = OrderedValue::object();
  statuses["ending"] = list_of(records::TERMINAL_STATUSES);
  statuses["succeeded"] = list_of(records::SUCCESS_STATUSES);
  statuses["failed"] = list_of(records::FAILURE_STATUSES);
  qm::test::expect_fixture_file("ui/src/lib/backend-crawl-statuses.json", pretty(statuses));
}

// Every command in the table's order, with the JSON keys it reads and whether it is answered in its turn.
TEST(BackendFacts, Commands) {
  OrderedValue commands = OrderedValue::object();
  for (const auto& entry : qm::app::command_table()) {
    OrderedValue keys = OrderedValue::array();
    for (std::string_view key : entry.keys) {
      if (!key.empty()) keys.push_back(std::string(key));
    }
    OrderedValue command = OrderedValue::object();
    command["arguments"] = std::move(keys);
    command["immediate"] = entry.is_immediate();
    commands[std::string(entry.name)] = std::move(command);
  }
  qm::test::expect_fixture_file("ui/src/lib/backend-commands.json", pretty(commands));
}

// The keys a declaration reads, each with the keys of the record it holds (true for any other value).
OrderedValue key_tree(const std::vector<qm::json::DeclaredKey>& keys) {
  OrderedValue tree = OrderedValue::object();
  for (const auto& key : keys) tree[std::string(key.key)] = key.nested ? key_tree(key.nested()) : OrderedValue(true);
  return tree;
}

template <class... K>
OrderedValue page_inputs(qm::app::pages::KindList<K...> /*kinds*/) {
  OrderedValue inputs = OrderedValue::object();
  ((inputs[std::string(K::commands.single)] = key_tree(describe(qm::json::Tag<typename K::Input>{}).declaration())),
   ...);
  return inputs;
}

template <class... K>
OrderedValue page_kinds(qm::app::pages::KindList<K...> /*kinds*/) {
  OrderedValue kinds = OrderedValue::object();
  auto add = [&](std::string_view kind, const qm::app::pages::Commands& commands, std::string_view event) {
    OrderedValue entry = OrderedValue::object();
    entry["single"] = std::string(commands.single);
    entry["batch"] = std::string(commands.batch);
    entry["history"] = std::string(commands.history);
    entry["event"] = std::string(event);
    kinds[std::string(kind)] = std::move(entry);
  };
  (add(K::history_log.kind, K::commands, K::event), ...);
  return kinds;
}

// Each page kind in the kinds' order, under the name of its history entries: its single-page, batch and
// history list commands and its completion event.
TEST(BackendFacts, PageKinds) {
  qm::test::expect_fixture_file("ui/src/lib/backend-page-kinds.json", pretty(page_kinds(qm::app::pages::PageKinds{})));
}

// Each page kind's input, under its single command, as its record reads it: a key sent that is not here is
// dropped unread.
TEST(BackendFacts, PageInputs) {
  qm::test::expect_fixture_file("ui/src/lib/backend-page-inputs.json",
                                pretty(page_inputs(qm::app::pages::PageKinds{})));
}

// The crawl request's keys as its record reads them. The record keeps a key it does not name and sends it
// where it stood, at the top level of the body, where the service does not read a crawl option.
TEST(BackendFacts, CrawlPayloadKeys) {
  qm::test::expect_fixture_file("ui/src/lib/backend-crawl-payload.json",
                                pretty(key_tree(describe(qm::json::Tag<qm::records::CrawlPayload>{}).declaration())));
}

}  // namespace
