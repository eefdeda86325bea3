// The asset lookup, the grant of the page's framework services and the settings of config/.

#include <gtest/gtest.h>

#include "src/app_context.hpp"
#include "platform/desktop/context.hpp"
#include "tests/support/desktop.hpp"

namespace {

using namespace qm::desktop;

using qm::test::AssetFixture;

// Each request must resolve to the record and MIME type in its row. Unknown paths fall back to
// /index.html, even under /assets/. Percent escapes are decoded before matching, and a trailing
// slash after a file is dropped. A path without an extension can resolve to a .html record or to a
// folder's index.html.
TEST(AssetLookup, PathsFallBackToThePage) {
  AssetFixture table({{"/index.html", "<div id=\"root\"></div>"},
                      {"/assets/index-abc.js", "export {}"},
                      {"/assets/style-abc.css", "body{}"},
                      {"/favicon.svg", "<svg/>"},
                      {"/guide.html", "guide"},
                      {"/docs/index.html", "docs"},
                      {"/a b.txt", "spaced"}});
  struct Case {
    const char* request;
    const char* record;
    const char* mime;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/history/detail?kind=pdf", "/index.html", "text/html"},
      {"/jobs/abc", "/index.html", "text/html"},
      {"/assets/x.js", "/index.html", "text/html"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/assets/index-abc.js/", "/assets/index-abc.js", "text/javascript"},
      {"/assets/style-abc.css", "/assets/style-abc.css", "text/css"},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"/a%20b.txt", "/a b.txt", "text/plain"},
      {"/%61ssets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/guide", "/guide.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    // The result has two layers. The outer one fails with error text when a record cannot be read,
    // and the inner one is empty when nothing matches and there is no page to fall back to.
    auto served = lookup_asset(table.table(), c.request);
    ASSERT_TRUE(served) << c.request << ": " << served.error();
    ASSERT_TRUE(served->has_value()) << c.request;
    EXPECT_EQ((*served)->path, c.record) << c.request;
    EXPECT_EQ((*served)->mime, c.mime) << c.request;
  }
  // The served bytes are checked too, so the folder fallback must return the content of
  // /docs/index.html and not only its name.
  EXPECT_EQ((*lookup_asset(table.table(), "/docs"))->bytes, "docs");
}

TEST(AssetLookup, NoPageAndDamagedRecords) {
  // Without /index.html there is nothing to fall back to, so an unknown path is a successful
  // lookup with no asset rather than an error.
  AssetFixture without_page({{"/assets/app.js", "x"}, {"/assets/app.css", "y"}});
  auto missing = lookup_asset(without_page.table(), "/settings");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  const unsigned char junk[] = {0xff, 0xfe, 0x00, 0x13};
  // These bytes stand as the stored record of the page. Reading it must fail, and the error must
  // name the record's path.
  std::vector<Asset> broken = {{"/index.html", {junk, sizeof junk}}};
  auto damaged = lookup_asset(broken, "/");
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().find("/index.html"), std::string::npos) << damaged.error();

  // A truncated record is refused, not served in part.
  auto whole = brotli_compress(std::string(5000, 'a') + "tail");
  // Only whole.size() / 2 bytes of the compressed stream are kept, and decompression must fail
  // instead of returning what it decoded so far.
  const auto half = whole.substr(0, whole.size() / 2);
  std::vector<unsigned char> cut(half.begin(), half.end());
  EXPECT_FALSE(brotli_decompress(cut));
}

TEST(Grant, ServicesOfWindowMain) {
  auto context = qm::test::config_context({});
  const std::string own = "quivermantle://localhost";
  struct Case {
    const char* window;
    const char* origin;
    const char* service;
    qm::json::Value args;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "quivermantle://localhost", "app.version", {}, true},
      {"main", "quivermantle://localhost", "window.set_title", {{"title", "x"}}, true},
      {"main", "quivermantle://localhost", "window.title", {}, true},
      {"main", "quivermantle://localhost", "event.listen", {{"event", "x"}}, true},
      {"main", "quivermantle://localhost", "dialog.open", {}, true},
      {"main", "quivermantle://localhost", "process.restart", {}, true},
      {"main", "quivermantle://localhost", "updater.check", {}, true},
      {"main", "quivermantle://localhost", "updater.download_and_install", {}, true},
      {"main", "quivermantle://localhost", "window.set_size", {}, false},
      {"main", "quivermantle://localhost", "window.set_position", {}, false},
      {"main", "quivermantle://localhost", "window.hide", {}, false},
      {"main", "quivermantle://localhost", "window.close", {}, false},
      {"main", "quivermantle://localhost", "fs.read_file", {}, false},
      {"main", "quivermantle://localhost", "version", {}, false},
      {"settings", "quivermantle://localhost", "app.version", {}, false},
      {"main", "https://evil.example", "app.version", {}, false},
      {"main", "quivermantle://localhost.evil", "app.version", {}, false},
      {"main", "quivermantle://localhost", "opener.open_url", {{"url", "https://example.com/a?b"}}, true},
      {"main", "quivermantle://localhost", "opener.open_url", {{"url", "http://example.com"}}, true},
      {"main", "quivermantle://localhost", "opener.open_url", {{"url", "mailto:someone@example.com"}}, true},
      {"main", "quivermantle://localhost", "opener.open_url", {{"url", "tel:+123"}}, true},
      {"main", "quivermantle://localhost", "opener.open_url", {{"url", "file:///etc/passwd"}}, false},
      {"main", "quivermantle://localhost", "opener.open_url", {{"url", "javascript:alert(1)"}}, false},
      {"main", "quivermantle://localhost", "opener.open_url", {{"url", "ftp://example.com"}}, false},
      {"main", "quivermantle://localhost", "opener.open_url", {{"url", "https:/example.com"}}, false},
      {"main", "quivermantle://localhost", "opener.open_url", {}, false},
      {"main", "quivermantle://localhost", "shell.open", {{"path", "https://example.com"}}, true},
      {"main", "quivermantle://localhost", "shell.open", {{"path", "/usr/bin/xterm"}}, false},
  };
  for (const auto& c : cases) {
    // The arguments are part of the check, so the same service is granted or refused by its args
    // alone.
    auto verdict = context.grant.check(c.window, c.origin, own, c.service, c.args);
    EXPECT_EQ(bool(verdict), c.allowed) << c.window << " " << c.origin << " " << c.service << " " << c.args.dump();
    if (!verdict) {
      // Every refusal carries a reason, never an empty error text.
      EXPECT_FALSE(verdict.error().empty());
    }
  }
}

// A star matches any run of characters, the empty run included. The pattern must cover the text
// from its first character to its last, so a missing final c or a leading x fails the match.
TEST(Grant, WildcardPatterns) {
  EXPECT_TRUE(glob_match("https://*", "https://"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "aXbYbZc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXbYbZ"));
  EXPECT_FALSE(glob_match("https://*", "xhttps://a"));
}

TEST(AppContextSettings, ConfigAndEmbeddedTable) {
  // build_app_context works on the real settings and embedded table, so these expectations follow
  // config/ and the built page.
  auto built = qm::build_app_context();
  ASSERT_TRUE(built) << built.error();
  const auto& context = *built;
  EXPECT_EQ(context.identity.product_name, "Quivermantle");
  EXPECT_EQ(context.identity.version, "0.6.0");
  EXPECT_EQ(context.identity.identifier, "com.quivermantle.desktop");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Quivermantle");
  EXPECT_EQ(context.window.width, 1200);
  EXPECT_EQ(context.window.height, 800);
  EXPECT_EQ(context.window.min_width, 900);
  EXPECT_EQ(context.window.min_height, 600);
  EXPECT_TRUE(context.plugin_settings("updater").contains("endpoints"));
  // A plugin without a section of its own gets a null value rather than an error.
  EXPECT_TRUE(context.plugin_settings("dialog").is_null());

  // The embedded page: the root answers the built index.html with its "root" element, the script module
  // and the style sheet it names are in the table.
  auto page = lookup_asset(context.assets, "/");
  ASSERT_TRUE(page && page->has_value());
  const std::string& html = (*page)->bytes;
  EXPECT_NE(html.find("id=\"root\""), std::string::npos);
  // The table must hold exactly one script, one style sheet and two SVG icons. Every entry other
  // than the page and the icons must appear by path in the page's HTML, so an asset the page does
  // not name fails the test.
  int scripts = 0, styles = 0, icons = 0;
  for (const auto& asset : context.assets) {
    std::string path(asset.path);
    if (path.starts_with("/assets/") && path.ends_with(".js")) ++scripts;
    if (path.starts_with("/assets/") && path.ends_with(".css")) ++styles;
    if (path.ends_with(".svg")) ++icons;
    if (path != "/index.html" && !path.ends_with(".svg")) {
      EXPECT_NE(html.find(path), std::string::npos) << path << " is not referenced by the page";
    }
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  EXPECT_EQ(icons, 2);
}

TEST(AppContextSettings, BrokenSettingsAreRefused) {
  // Unparsable text and JSON that is not an object are both refused. Dropping a required key such
  // as window.minWidth gives an error naming that key.
  EXPECT_FALSE(parse_app_context("{", {}));
  EXPECT_FALSE(parse_app_context("[]", {}));
  auto settings = qm::test::config_settings();
  settings["window"].erase("minWidth");
  auto missing = parse_app_context(settings.dump(), {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("minWidth"), std::string::npos) << missing.error();
}

TEST(AppContextSettings, BuiltOnALargeStack) {
  std::size_t used = 0;
  // The callable runs on a thread given an 8 MiB stack, and ran carries error text when that
  // fails.
  auto ran = run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    // Deep enough to overflow a small default thread stack, well inside 8 MiB.
    volatile char big[4 * 1024 * 1024];
    // Writing the first and last byte touches both ends of the 4 MiB array. used shows afterwards
    // that the body ran to its end.
    big[0] = 1;
    big[sizeof big - 1] = 1;
    used = sizeof big;
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(used, 4u * 1024 * 1024);
}

}  // namespace
