#pragma once

// Fixtures of the desktop layer's tests: asset tables made from plain files, and the context of config/.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/app.hpp"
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

// The settings built into the program as one object, with its "plugins" or with none.
json::Value config_settings(bool with_plugins = true);
// The context of those settings over the given table; fails the current test when the settings do not parse.
desktop::AppContext config_context(desktop::AssetTable assets, bool with_plugins = true);

// A plug-in "probe" whose operation "progress" reports {event: "Started"}, {event: "Progress"} twice and
// {event: "Finished"} from a runtime thread, then answers "installed". Grant it before use.
desktop::PluginPtr probe_plugin();

// Page script that defines `held(b)`: through the bridge `b` and the commands "keep" {value} and "kept"
// (which answers the value kept), it reads a large answer again and again, and a small one, and resolves
// with findings that equal held_answer_findings() when the bridge resolved with the value it held while
// the answer was unchanged, anew once it changed, and anew for each small answer.
extern const char* const kHeldAnswerScript;
json::Value held_answer_findings();

// Serve mode in a forked child over the given files, with the plug-ins opener, dialog and process, the
// dialog answer "/tmp/urls.txt", and a handler that answers "ping" {n} with {n: n + 1} and then emits
// "pong" {n, text: "line\nbreak"}; "keep" {value} keeps the value (answer null) that "kept" then answers
// (null at first); "fail" {error} fails with that text; every other command is "Command NAME not found".
// The granted service "probe.progress" reports Started, Progress twice and Finished from a runtime thread,
// then answers "installed". `limits` bound its connections.
class ServeChild {
 public:
  explicit ServeChild(std::vector<std::pair<std::string, std::string>> files, desktop::ServeLimits limits = {});
  ~ServeChild();
  ServeChild(const ServeChild&) = delete;
  ServeChild& operator=(const ServeChild&) = delete;

  bool started() const { return port_ != 0; }
  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string url() const;  // the line's address, with the token
  // The next line the child printed after its "Serving on" line (empty at its end).
  std::string next_line();
  // Ends the child with SIGTERM; its exit status (-1 when it did not exit normally).
  int stop();

 private:
  int pid_ = -1;
  std::FILE* output_ = nullptr;
  unsigned short port_ = 0;
  std::string token_;
};

}  // namespace qm::test
