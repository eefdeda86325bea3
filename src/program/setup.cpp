#include "src/program/setup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/atomic_file.hpp"
#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/output/history_writer.hpp"
#include "quivermantle/output/interrupted_saves.hpp"
#include "src/commands/page_kinds.hpp"
#include "src/credentials/credentials.hpp"
#include "src/program_version.hpp"

namespace qm::app {

Expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier) {
  namespace stdfs = std::filesystem;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data && stdfs::path(data).is_absolute()) {
    return stdfs::path(data) / identifier;
  }
  std::string home;
  if (const char* env_home = std::getenv("HOME"); env_home && *env_home) {
    home = env_home;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    home = entry->pw_dir;
  }
  if (home.empty() || !stdfs::path(home).is_absolute()) {
    return unexpected(std::string("no home folder is known for the current user"));
  }
  return stdfs::path(home) / ".local" / "share" / identifier;
}

namespace {

// The folder and its missing parents, each made private to its owner; the folder itself made private also
// when it was there.
Expected<void, std::string> make_private_folder(const std::filesystem::path& dir) {
  std::error_code error;
  std::vector<std::filesystem::path> missing;
  for (auto at = dir; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0 || errno != ENOENT) break;
    missing.push_back(at);
  }
  for (auto made = missing.rbegin(); !error && made != missing.rend(); ++made) {
    if (::mkdir(made->c_str(), 0700) != 0 && errno != EEXIST) error.assign(errno, std::generic_category());
  }
  if (!error && !std::filesystem::is_directory(dir, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) return unexpected(fs::error_text(error.value()));
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0 && (info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    std::fprintf(stderr, "Warning: Failed to make the app data directory private: %s\n", fs::error_text(errno).c_str());
    std::fflush(stderr);
  }
  return {};
}

}  // namespace

Expected<void, std::string> setup(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return unexpected("Failed to resolve app data directory: " + dir.error());
  if (auto made = make_private_folder(*dir); !made) {
    return unexpected("Failed to create app data directory: " + made.error());
  }
  // One program at a time per folder: two would lose each other's history entries and jobs. A restart
  // may find the old process still letting go, so wait a little.
  if (auto locked = fs::lock_folder_for_process(*dir, kDataFolderLockWait); !locked) {
    if (locked.error().kind == fs::LockFailure::Busy) {
      return unexpected("Quivermantle is already running with the data folder " + dir->string() +
                        "; close it before starting another");
    }
    return unexpected("Failed to lock app data directory: " + locked.error().text);
  }
  if (::chdir(dir->c_str()) != 0) return unexpected("Failed to set working directory: " + fs::error_text(errno));
  // Nothing writes yet: whatever temporary a write left behind was cut short by a kill or a crash, and so
  // was a torn history log or a crawl save that did not reach its job.
  fs::remove_staging_leftovers(".");
  output::mend_torn_logs(pages::kHistoryLogs);
  output::finish_interrupted_saves();

  if (auto made = make_saved_credentials_private(app); !made) {
    std::fprintf(stderr, "Warning: Failed to make %s private: %s\n", std::string(kCredentialsFileName).c_str(),
                 made.error().c_str());
    std::fflush(stderr);
  }
  if (auto loaded = load_saved_credentials(app); !loaded) {
    std::fprintf(stderr, "Warning: Failed to load saved credentials: %s\n", loaded.error().c_str());
    std::fflush(stderr);
  } else if (auto sealed = protect_saved_token(app); !sealed) {
    std::fprintf(stderr, "Warning: %s\n", sealed.error().c_str());
    std::fflush(stderr);
  }
  // Read now, so that what the first request would use is shown from the start; a refused one is named.
  api::load_dotenv_credentials();
  return {};
}

Expected<std::filesystem::path, std::string> DesktopAppHandle::app_data_dir() const {
  if (!app_) return resolve_app_data_dir(kAppIdentifier);
  return resolve_app_data_dir(app_->context().identity.identifier);
}

void DesktopAppHandle::emit(const std::string& event, const json::Value& payload) {
  if (app_) app_->emit(event, payload);
}

Expected<void, std::string> DesktopAppHandle::open_uri(const std::string& uri) {
  if (!app_) return unexpected(std::string("the application is not running"));
  return app_->host().open_uri(uri);
}

}  // namespace qm::app
