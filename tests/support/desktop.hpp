#pragma once

// Fixtures of the desktop layer's tests: asset tables made from plain files, and the context of config/.

#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/context.hpp"

namespace qm::test {

// An asset table built from (path, content) pairs; the records point into this object.
class AssetFixture {
 public:
  explicit AssetFixture(std::vector<std::pair<std::string, std::string>> files);
  AssetFixture(const AssetFixture&) = delete;
  AssetFixture& operator=(const AssetFixture&) = delete;
  desktop::AssetTable table() const { return assets_; }

 private:
  std::vector<std::pair<std::string, std::string>> stored_;  // path, compressed bytes
  std::vector<desktop::Asset> assets_;
};

// The settings of config/ as one object: app.json with "plugins" from plugins.json (or empty).
json::Value config_settings(bool with_plugins = true);
// The context of config/ over the given table; fails the current test when the settings do not parse.
desktop::AppContext config_context(desktop::AssetTable assets, bool with_plugins = true);

}  // namespace qm::test
