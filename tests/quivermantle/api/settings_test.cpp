// The settings: their defaults, a refused text falling back to the default, the members of a family, and
// README.md's table of them made from the rows.

#include "quivermantle/api/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "platform/env/env.hpp"
#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/api/sending.hpp"
#include "tests/support/fixture_file.hpp"

namespace {

namespace settings = qm::settings;
using namespace std::chrono_literals;

// Each test runs in its own process (ctest); these start it unset.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing every row's variable before each test keeps a value left in the environment from
    // reaching the defaults checked below, and looping over kSettings means a newly added row is
    // cleared without touching this fixture.
    for (const auto& about : settings::kSettings) qm::env::remove(about.name);
  }
};

// With nothing set, the base URL and the plain host take their fallbacks, while a keyed family
// member with no fallback reads as std::nullopt rather than an empty text.
TEST_F(Settings, UnsetTheDefaultsHold) {
  EXPECT_EQ(qm::api::api_base_url().value(), "https://api.cloudflare.com");
  EXPECT_EQ(settings::read(settings::kWalmartHost), "www.walmart.com");
  EXPECT_EQ(settings::read(settings::kAmazonHost, "co.uk"), std::nullopt);
}

// The waits a single setting's text gives, the other two unset.
struct Waits {
  // Holds the three fields read from wait_settings(), so each case can be checked with a single
  // EXPECT_EQ and reported as a whole.
  double scale;
  std::chrono::milliseconds budget;
  std::chrono::microseconds spacing;
  // The defaulted comparison compares scale as a double exactly, which holds here because every
  // expected scale (1, 0.5, 0) is exactly representable.
  bool operator==(const Waits&) const = default;
};

// Lets gtest print a mismatching Waits as readable numbers when EXPECT_EQ fails.
std::ostream& operator<<(std::ostream& out, const Waits& waits) {
  return out << "scale " << waits.scale << ", budget " << waits.budget.count() << " ms, spacing "
             << waits.spacing.count() << " us";
}

// Calls wait_settings() afresh on each use, so every case sees the environment exactly as it was
// just set.
Waits waits_now() {
  const auto waits = qm::api::wait_settings();
  return {waits.time_scale, waits.rate_limit_budget, waits.given_spacing};
}

TEST_F(Settings, ARefusedTextLeavesTheDefault) {
  // Scale 1, a 180 s budget and no spacing are what every refused text must leave in place.
  const Waits unset{1, 180s, 0us};
  EXPECT_EQ(waits_now(), unset);
  // Each case sets a single variable; refused texts include a negative, a non-finite value, a
  // trailing unit, an empty text, a fraction, a leading space and a number one past the largest
  // accepted budget, and all of them must give the unset waits. For requests per second, 4 per
  // second would be 250 ms apart but 260 ms is expected, and 0.0001 per second would be 10000 s
  // but 3600 s is expected.
  const struct {
    std::string_view name;
    std::string_view text;
    Waits waits;
  } cases[] = {
      {"QUIVERMANTLE_WAIT_SCALE", "0.5", {0.5, 180s, 0us}},
      {"QUIVERMANTLE_WAIT_SCALE", "0", {0, 180s, 0us}},
      {"QUIVERMANTLE_WAIT_SCALE", "-1", unset},
      {"QUIVERMANTLE_WAIT_SCALE", "inf", unset},
      {"QUIVERMANTLE_WAIT_SCALE", "nan", unset},
      {"QUIVERMANTLE_WAIT_SCALE", "0.5s", unset},
      {"QUIVERMANTLE_WAIT_SCALE", "", unset},
      {"QUIVERMANTLE_RATE_LIMIT_SECONDS", "0", {1, 0s, 0us}},
      {"QUIVERMANTLE_RATE_LIMIT_SECONDS", "4294967295", {1, std::chrono::seconds(4294967295), 0us}},
      {"QUIVERMANTLE_RATE_LIMIT_SECONDS", "4294967296", unset},
      {"QUIVERMANTLE_RATE_LIMIT_SECONDS", "-5", unset},
      {"QUIVERMANTLE_RATE_LIMIT_SECONDS", "1.5", unset},
      {"QUIVERMANTLE_RATE_LIMIT_SECONDS", " 60", unset},
      {"QUIVERMANTLE_REQUESTS_PER_SECOND", "4", {1, 180s, 260ms}},  // a few per cent under
      {"QUIVERMANTLE_REQUESTS_PER_SECOND", "0.0001", {1, 180s, 3600s}},
      {"QUIVERMANTLE_REQUESTS_PER_SECOND", "0", unset},
      {"QUIVERMANTLE_REQUESTS_PER_SECOND", "-2", unset},
      {"QUIVERMANTLE_REQUESTS_PER_SECOND", "fast", unset},
  };
  // The variable is removed after each case, so the next case runs with only its own variable set.
  for (const auto& c : cases) {
    qm::env::set(c.name, c.text);
    EXPECT_EQ(waits_now(), c.waits) << c.name << "=\"" << c.text << "\"";
    qm::env::remove(c.name);
  }
  // An empty text counts as refused for the plain host and for the base URL too, so each falls
  // back to its default.
  qm::env::set("QUIVERMANTLE_WALMART_HOST", "");
  EXPECT_EQ(settings::read(settings::kWalmartHost), "www.walmart.com");
  qm::env::set("QUIVERMANTLE_API_BASE_URL", "");
  EXPECT_EQ(qm::api::api_base_url().value(), "https://api.cloudflare.com");
}

// A family member's name is the setting name plus its key in upper case with dots turned to
// underscores ("co.uk" gives "_CO_UK"); a setting that is not a family ignores the key.
TEST_F(Settings, AFamilyMemberIsNamedByItsKey) {
  EXPECT_EQ(settings::member_name(settings::kAmazonHost.about, "co.uk"), "QUIVERMANTLE_AMAZON_HOST_CO_UK");
  EXPECT_EQ(settings::member_name(settings::kWalmartHost.about, "co.uk"), "QUIVERMANTLE_WALMART_HOST");
  qm::env::set("QUIVERMANTLE_AMAZON_HOST_COM_AU", "127.0.0.1:9");
  EXPECT_EQ(settings::read(settings::kAmazonHost, "com.au"), "127.0.0.1:9");
  EXPECT_EQ(settings::read(settings::kAmazonHost, "com"), std::nullopt);
  // A member set to the empty text reads as std::nullopt, just as an unset member does.
  qm::env::set("QUIVERMANTLE_AMAZON_HOST_COM", "");
  EXPECT_EQ(settings::read(settings::kAmazonHost, "com"), std::nullopt);
}

// The rows as README.md's "Configuration" shows them.
std::string readme_table() {
  std::string table = "| Setting | Default | Meaning |\n| --- | --- | --- |\n";
  for (const auto& about : settings::kSettings) {
    // A row with no fallback shows the word "unset" instead of a value in backticks.
    const std::string fallback = about.fallback ? "`" + std::string(*about.fallback) + "`" : "unset";
    table += "| `" + std::string(about.name) + "` | " + fallback + " | " + std::string(about.meaning) + " |\n";
  }
  return table;
}

// Builds the table from the rows and compares it with the "settings" block of README.md, so the
// table and the rows cannot drift apart.
TEST(SettingsReadme, TableIsTheRows) { qm::test::expect_fixture_block("README.md", "settings", readme_table()); }

}  // namespace
