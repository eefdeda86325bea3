#pragma once

// A fake update host on 127.0.0.1 for the updater's tests: scripted answers by path, and a record of the
// paths asked for.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/server.hpp"
#include "platform/runtime/runtime.hpp"

namespace qm::test {

class UpdateHost {
 public:
  UpdateHost();
  ~UpdateHost();

  std::string url(const std::string& path) const;  // "http://127.0.0.1:PORT" + path
  void set(const std::string& path, http::ServerResponse response);
  // A manifest offering `version` with one package for `platform`.
  void set_manifest(const std::string& version, const std::string& package_url, const std::string& signature,
                    const std::string& platform);
  std::vector<std::string> requested() const;

  rt::Runtime& runtime() { return runtime_; }

 private:
  rt::Runtime runtime_{2};
  mutable std::mutex lock_;
  std::map<std::string, http::ServerResponse> routes_;
  std::vector<std::string> requested_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace qm::test
