/*
 * Tests how API clients are built from credentials. CF_ACCOUNT_ID and CF_API_TOKEN come from the
 * environment or from a .env file in the working directory; the token becomes a Bearer header, and
 * the account id becomes one escaped path segment of the endpoint URL. QUIVERMANTLE_API_BASE_URL
 * may replace the default host only with an https address or a plain http loopback address. Each
 * refused case is checked for its ApiError kind and for the text that display_api_error gives.
 */
#include "quivermantle/api/endpoint.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/env/env.hpp"
#include "quivermantle/api/error.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm::api::ApiError;
using qm::api::EndpointClient;
using qm::api::HeaderMap;

using qm::api::kMissingCredentialsText;

// Each test runs in its own process (ctest), in a fresh working directory of its own.
class Endpoint : public ::testing::Test {
 protected:
  // Clears the variables first because the shell running the tests may have set them.
  void SetUp() override {
    qm::env::remove_pair("CF_ACCOUNT_ID", "CF_API_TOKEN");
    qm::env::remove("QUIVERMANTLE_API_BASE_URL");
  }
  // dir_ is declared after work_, so it binds to the path of a directory that already exists.
  qm::test::TempWorkDir work_;
  const fs::path& dir_ = work_.path();
};

// A missing-credentials result must carry both the kind and the fixed display text.
bool is_missing(const qm::api::ApiResult<EndpointClient>& client) {
  return !client && client.error().kind == ApiError::Kind::MissingCredentials &&
         qm::api::display_api_error(client.error()) == kMissingCredentialsText;
}

// Control bytes other than tab are refused, and so is 0x7F; tab, space and bytes from 0x80 up
// pass, even when they are not valid UTF-8. A refused token is reported as missing credentials.
TEST_F(Endpoint, HeaderByteRule) {
  struct Case {
    std::string token;
    bool ok;
  };
  const Case cases[] = {
      {"abc123", true},   {"a\tb", true},   {"t\xC3\xB6k\xC3\xA9n", true},
      {"\x80\xFF", true}, {"a b~", true},   {"a\nb", false},
      {"a\rb", false},    {"a\x7F", false}, {std::string("a\0b", 3), false},
      {"\x1F", false},
  };
  for (const auto& c : cases) {
    auto headers = qm::api::build_headers(c.token);
    ASSERT_EQ(bool(headers), c.ok) << c.token;
    if (c.ok) {
      EXPECT_EQ(*headers, (HeaderMap{{"Authorization", "Bearer " + c.token}, {"Content-Type", "application/json"}}));
    } else {
      EXPECT_EQ(qm::api::display_api_error(headers.error()), kMissingCredentialsText);
    }
  }
  // The same rule holds when the token comes from the environment.
  qm::env::set_pair("CF_ACCOUNT_ID", "acc", "CF_API_TOKEN", "line\nfeed");
  EXPECT_TRUE(is_missing(qm::api::new_content_client()));
  qm::env::set("CF_API_TOKEN", "t\xC3\xB6k\ten");
  auto client = qm::api::new_content_client();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->headers[0].second, "Bearer t\xC3\xB6k\ten");
}

// A value that is unset, empty or not valid UTF-8 fails; surrounding spaces are allowed and kept.
TEST_F(Endpoint, CredentialsMustBeSetNonEmptyAndUnicode) {
  struct Case {
    std::optional<std::string> account, token;
    bool ok;
  };
  const Case cases[] = {
      {"acc", "tok", true},         {std::nullopt, std::nullopt, false},
      {"acc", std::nullopt, false}, {std::nullopt, "tok", false},
      {"acc", "", false},           {"", "tok", false},
      {"acc", "t\xFFk", false},     {"a\xC3", "tok", false},
      {" acc ", " tok ", true},
  };
  for (const auto& c : cases) {
    qm::env::remove_pair("CF_ACCOUNT_ID", "CF_API_TOKEN");
    if (c.account) qm::env::set("CF_ACCOUNT_ID", *c.account);
    if (c.token) qm::env::set("CF_API_TOKEN", *c.token);
    auto credentials = qm::api::load_credentials();
    ASSERT_EQ(bool(credentials), c.ok) << c.account.value_or("-") << "/" << c.token.value_or("-");
    if (c.ok) {
      EXPECT_EQ(credentials->account_id, *c.account);  // unchanged, not trimmed
      EXPECT_EQ(credentials->api_token, *c.token);
    } else {
      EXPECT_EQ(credentials.error().kind, ApiError::Kind::MissingCredentials);
    }
  }
}

// Each name is appended after browser-rendering on the account path. A base URL comes back without
// its trailing slash and replaces everything before /client/v4.
TEST_F(Endpoint, NineClientsAndTheBaseAddress) {
  qm::env::set_pair("CF_ACCOUNT_ID", "abc", "CF_API_TOKEN", "tok");
  for (const char* name :
       {"crawl", "pdf", "json", "links", "scrape", "content", "markdown", "snapshot", "screenshot"}) {
    auto client = qm::api::new_endpoint_client(name);
    ASSERT_TRUE(client) << name;
    EXPECT_EQ(client->url, std::string("https://api.cloudflare.com/client/v4/accounts/abc/browser-rendering/") + name);
    EXPECT_EQ(client->headers, (HeaderMap{{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}));
  }
  for (const char* base : {"http://127.0.0.1:8123", "http://127.0.0.1:8123/"}) {
    qm::env::set("QUIVERMANTLE_API_BASE_URL", base);
    EXPECT_EQ(qm::api::api_base_url().value(), "http://127.0.0.1:8123");
    EXPECT_EQ(qm::api::new_content_client()->url,
              "http://127.0.0.1:8123/client/v4/accounts/abc/browser-rendering/content");
  }
  qm::env::remove_pair("CF_ACCOUNT_ID", "CF_API_TOKEN");
  EXPECT_TRUE(is_missing(qm::api::new_crawl_client()));
}

// Slash, question mark, space, hash and percent are percent-encoded, while letters, digits and
// dots are kept as written.
TEST_F(Endpoint, TheAccountIdIsOnePathSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"0123456789abcdef0123456789ABCDEF", "0123456789abcdef0123456789ABCDEF"},
      {"a/../../x?", "a%2F..%2F..%2Fx%3F"},
      {"a b#c%d", "a%20b%23c%25d"},
      {"..", ".."},
  };
  for (auto [account, segment] : cases) {
    qm::env::set_pair("CF_ACCOUNT_ID", account, "CF_API_TOKEN", "tok");
    EXPECT_EQ(qm::api::new_crawl_client()->url,
              std::string("https://api.cloudflare.com/client/v4/accounts/") + segment + "/browser-rendering/crawl")
        << account;
  }
}

TEST_F(Endpoint, DotenvFillsWhatTheEnvironmentLacks) {
  // The token is quoted in the file and arrives without the quotes.
  std::ofstream(dir_ / ".env") << "CF_ACCOUNT_ID=file-acc\nCF_API_TOKEN=\"file-tok\"\n";
  auto client = qm::api::new_content_client();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->url, "https://api.cloudflare.com/client/v4/accounts/file-acc/browser-rendering/content");
  EXPECT_EQ(client->headers[0].second, "Bearer file-tok");

  // A value already in the environment wins over the file.
  qm::env::set("CF_API_TOKEN", "env-tok");
  EXPECT_EQ(qm::api::new_content_client()->headers[0].second, "Bearer env-tok");

  // After clearing, the file supplies both again; an empty value in the environment still counts as set.
  qm::env::remove_pair("CF_ACCOUNT_ID", "CF_API_TOKEN");
  EXPECT_EQ(qm::api::new_content_client()->headers[0].second, "Bearer file-tok");
  qm::env::set("CF_API_TOKEN", "");
  EXPECT_TRUE(is_missing(qm::api::new_content_client()));
}

// The token goes where the user says alone: a .env file supplies the credentials and nothing else, and the
// service's address is https://, or plain http:// to this machine only.
TEST_F(Endpoint, DotenvCannotRedirectTheToken) {
  // The file's loopback base URL would be allowed from the environment, yet the default host is
  // used and the variable never reaches the environment.
  std::ofstream(dir_ / ".env") << "QUIVERMANTLE_API_BASE_URL=http://127.0.0.1:9/\nCF_ACCOUNT_ID=acc\n";
  qm::env::set("CF_API_TOKEN", "the-users-token");
  auto client = qm::api::new_content_client();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->url, "https://api.cloudflare.com/client/v4/accounts/acc/browser-rendering/content");
  EXPECT_FALSE(qm::env::get("QUIVERMANTLE_API_BASE_URL"));
}

// The scheme matches without regard to case. Plain http is allowed only when the whole host is
// 127.x.y.z with each part at most 255, localhost or [::1]; userinfo, extra labels, other
// addresses, a bad port or a malformed scheme fail.
TEST_F(Endpoint, TheBaseAddressIsHttpsOrLoopback) {
  qm::env::set_pair("CF_ACCOUNT_ID", "acc", "CF_API_TOKEN", "tok");
  struct Case {
    const char* base;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.cloudflare.com", true},
      {"HTTPS://gateway.example/v1", true},
      {"http://127.0.0.1:8123", true},
      {"http://127.1.2.3", true},
      {"http://localhost:8080/base", true},
      {"http://[::1]:9000", true},
      {"http://api.cloudflare.com", false},
      {"http://192.168.1.10:8123", false},
      {"http://127.0.0.1.example:8123", false},
      {"http://127.0.0.1@evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://[::2]:9000", false},
      {"http://127.0.0.256", false},
      {"http://127.0.0.1:80a", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:8123", false},
      {"https:/api.example", false},
  };
  for (const auto& c : cases) {
    qm::env::set("QUIVERMANTLE_API_BASE_URL", c.base);
    auto client = qm::api::new_crawl_client();
    ASSERT_EQ(bool(client), c.allowed) << c.base;
    // The error text ends with the refused base address as it was given.
    if (!c.allowed) {
      EXPECT_EQ(client.error().kind, ApiError::Kind::Request) << c.base;
      EXPECT_EQ(qm::api::display_api_error(client.error()),
                std::string("QUIVERMANTLE_API_BASE_URL must be an https:// address (plain http:// only to a "
                            "loopback address): ") +
                    c.base)
          << c.base;
    }
  }
}

}  // namespace
