/*
 * Serves scripted answers by exact path on a local HTTP server running on its own runtime, and
 * records every path asked for. Routes and the record share lock_, so a test may change routes
 * while requests arrive.
 */
#include "tests/support/update_host.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace qm::test {

UpdateHost::UpdateHost() {
  auto server = http::Server::start(runtime_.executor(),
                                    [this](http::ServerRequest request) -> asio::awaitable<http::ServerResponse> {
                                      std::lock_guard guard(lock_);
                                      // Every path is recorded, including those answered with 404.
                                      requested_.push_back(request.path);
                                      auto it = routes_.find(request.path);
                                      if (it == routes_.end()) co_return http::ServerResponse::text(404, "not found");
                                      co_return it->second;
                                    });
  if (!server) throw std::runtime_error("update host: " + server.error());
  server_ = std::move(*server);
}

// The server goes first, ahead of the routes and the lock that its handler uses.
UpdateHost::~UpdateHost() { server_.reset(); }

std::string UpdateHost::url(const std::string& path) const { return server_->base_url() + path; }

void UpdateHost::set(const std::string& path, http::ServerResponse response) {
  std::lock_guard guard(lock_);
  routes_[path] = std::move(response);
}

void UpdateHost::set_manifest(const std::string& version, const std::string& package_url, const std::string& signature,
                              const std::string& platform) {
  // Only the version, package URL and signature vary; the notes and publish time are fixed, and
  // the manifest holds exactly one platform entry.
  nlohmann::json manifest = {
      {"version", version},
      {"notes", "Faster crawls"},
      {"pub_date", "2026-12-01T10:00:00Z"},
      {"platforms", {{platform, {{"url", package_url}, {"signature", signature}}}}},
  };
  set("/latest.json", http::ServerResponse::text(200, manifest.dump(), "application/json"));
}

std::vector<std::string> UpdateHost::requested() const {
  std::lock_guard guard(lock_);
  return requested_;
}

}  // namespace qm::test
