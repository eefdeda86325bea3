#include "tests/support/desktop.hpp"

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "tests/support/paths.hpp"

namespace qm::test {

AssetFixture::AssetFixture(std::vector<std::pair<std::string, std::string>> files) {
  for (auto& [path, content] : files) stored_.emplace_back(path, desktop::brotli_compress(content));
  for (const auto& [path, bytes] : stored_) {
    assets_.push_back({path, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}});
  }
}

namespace {
json::Value read_json(const std::string& name) {
  auto text = fs::read_file(source_dir() + "/config/" + name);
  if (!text) {
    ADD_FAILURE() << text.error();
    return json::Value::object();
  }
  return json::Value::parse(*text);
}
}  // namespace

json::Value config_settings(bool with_plugins) {
  auto settings = read_json("app.json");
  settings["plugins"] = with_plugins ? read_json("plugins.json") : json::Value::object();
  return settings;
}

desktop::AppContext config_context(desktop::AssetTable assets, bool with_plugins) {
  auto context = desktop::parse_app_context(config_settings(with_plugins).dump(), assets);
  if (!context) {
    ADD_FAILURE() << context.error();
    return {};
  }
  return *context;
}

}  // namespace qm::test
