#include "src/credentials/credentials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/env/env.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/record.hpp"
#include "platform/json/utf8.hpp"
#include "platform/protect/protect.hpp"
#include "quivermantle/api/settings.hpp"

namespace qm::app {
namespace {

namespace stdfs = std::filesystem;

// A variable that is unset or not valid UTF-8 reads as "".
std::string env_text(std::string_view name) {
  auto value = env::get(name);
  if (!value || !json::is_valid_utf8(*value)) return {};
  return std::move(*value);
}

Expected<stdfs::path, std::string> credentials_path(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return unexpected("Could not resolve app data dir: " + dir.error());
  return *dir / kCredentialsFileName;
}

// credentials.json: the account id and the protected token. A key that does not hold text is passed over
// as if it were not there, and so is a file that is not an object.
struct SavedCredentials {
  std::optional<std::string> account_id;
  std::optional<std::string> api_token;
};

struct TextIfAny {
  static constexpr json::ValueKind kind = json::ValueKind::String;
  static json::Status read(const json::Tree& t, std::optional<std::string>& out) {
    if (t.is_string()) out = t.text;
    return {};
  }
  template <class J>
  static J write(const std::optional<std::string>& v) {
    return v ? J(*v) : J();
  }
};

const json::Record<SavedCredentials>& describe(json::Tag<SavedCredentials>) {
  static const json::Record<SavedCredentials> r =
      json::Record<SavedCredentials>("SavedCredentials")
          .defaulted<TextIfAny>("cf_account_id", &SavedCredentials::account_id)
          .defaulted<TextIfAny>("cf_api_token", &SavedCredentials::api_token);
  return r;
}

// Why a credentials.json of these properties is not to be used; none when it is. Only its owner may have
// written it: a token someone else could put there would send the user's work to another account.
std::optional<std::string> distrust(const struct stat& info) {
  if (info.st_uid != ::geteuid()) return std::string("it belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("other users may write to it");
  return std::nullopt;
}

// The text of credentials.json; the error is the whole text to report ("Read error: ...", "Refused ...").
Expected<std::string, std::string> read_saved(const stdfs::path& path) {
  auto file = fs::OpenFile::open(path, O_NONBLOCK | O_NOCTTY);
  if (!file) return unexpected("Read error: " + file.error());
  const auto& info = file->info();
  if (S_ISDIR(info.st_mode)) return unexpected("Read error: " + fs::error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return unexpected(std::string("Read error: not a regular file"));
  if (auto why = distrust(info)) {
    return unexpected("Refused " + std::string(kCredentialsFileName) + ": " + *why +
                      "; save the credentials again to replace it");
  }
  auto bytes = file->read_rest();
  if (!bytes) return unexpected("Read error: " + bytes.error());
  if (auto utf8 = fs::check_utf8(*bytes); !utf8) return unexpected("Read error: " + utf8.error());
  return bytes;
}

// Writes credentials.json whole, owner-only; the error is the writer's text.
Expected<void, std::string> write_saved(const stdfs::path& path, const SavedCredentials& saved) {
  std::string text;
  try {
    text = describe(json::Tag<SavedCredentials>{}).to_text(saved, json::Style::Pretty);
  } catch (const std::exception& failure) {
    return unexpected(std::string("Failed to serialize credentials: ") + failure.what());
  }
  fs::WriteOptions options;
  options.mode = 0600;
  if (auto written = fs::write_file_atomic(path, text, options); !written) {
    return unexpected("Failed to save credentials file: " + written.error());
  }
  return {};
}

// Byte offsets of each character's start (the text is valid UTF-8).
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < text.size();) {
    starts.push_back(pos);
    std::size_t length = json::utf8_sequence_length(text, pos);
    pos += length ? length : 1;
  }
  return starts;
}

}  // namespace

std::string mask_token(std::string_view token) {
  const auto starts = char_starts(token);
  if (starts.empty()) return {};
  if (starts.size() <= 8) return "****";
  const std::size_t head_end = starts[4];
  const std::size_t tail_start = starts[starts.size() - 4];
  return std::string(token.substr(0, head_end)) + "..." + std::string(token.substr(tail_start));
}

Expected<void, std::string> make_saved_credentials_private(const AppHandle& app) {
  auto path = credentials_path(app);
  if (!path) return unexpected(std::move(path).error());
  // Through a descriptor, so that the file whose mode is read is the one changed.
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return unexpected(fs::error_text(errno));
  }
  struct stat info {};
  int error = 0;
  // A file that is not to be trusted is left as it is, to be refused: made private, it would pass next time.
  if (::fstat(fd, &info) != 0 ||
      (S_ISREG(info.st_mode) && (info.st_mode & 07777) != 0600 && !distrust(info) && ::fchmod(fd, 0600) != 0)) {
    error = errno;
  }
  ::close(fd);
  if (error) return unexpected(fs::error_text(error));
  return {};
}

Expected<void, std::string> load_saved_credentials(const AppHandle& app) {
  auto path = credentials_path(app);
  if (!path) return unexpected(std::move(path).error());
  std::error_code error;
  if (!stdfs::exists(*path, error) || error) return {};

  auto bytes = read_saved(*path);
  if (!bytes) return unexpected(std::move(bytes).error());
  auto value = json::parse(*bytes);
  if (!value) return unexpected("Parse error: " + value.error());
  if (!value->is_object()) return {};
  auto saved = json::read_record<SavedCredentials>(*value);
  if (!saved) return unexpected("Parse error: " + saved.error());

  if (saved->account_id) env::set(settings::kAccountId.name, *saved->account_id);
  if (saved->api_token) {
    auto plain = protect::unprotect(*saved->api_token);
    if (!plain) return unexpected("Decrypt error: " + plain.error());
    env::set(settings::kApiToken.name, *plain);
  }
  return {};
}

Expected<void, std::string> protect_saved_token(const AppHandle& app) {
  auto path = credentials_path(app);
  if (!path) return {};
  std::error_code error;
  if (!stdfs::exists(*path, error) || error) return {};
  // What cannot be read or is refused, the load has reported.
  auto bytes = read_saved(*path);
  if (!bytes) return {};
  auto value = json::parse(*bytes);
  if (!value || !value->is_object()) return {};
  auto saved = json::read_record<SavedCredentials>(*value);
  if (!saved || !saved->api_token || saved->api_token->empty() || protect::is_protected(*saved->api_token)) return {};

  const std::string clear = "credentials.json holds the API token in clear text";
  auto sealed = protect::protect(*saved->api_token);
  if (!sealed) return unexpected(clear + ", and it stays so until it can be protected: " + sealed.error());
  saved->api_token = std::move(*sealed);
  if (auto written = write_saved(*path, *saved); !written) return unexpected(clear + ": " + written.error());
  return {};
}

json::OrderedValue get_credentials() {
  const std::string account_id = env_text(settings::kAccountId.name);
  const std::string token = env_text(settings::kApiToken.name);
  json::OrderedValue status = json::OrderedValue::object();
  status["configured"] = !account_id.empty() && !token.empty();
  status["account_id"] = account_id;
  status["masked_token"] = mask_token(token);
  return status;
}

Expected<void, std::string> set_credentials(const AppHandle& app, const std::string& account_id,
                                            const std::string& api_token) {
  auto path = credentials_path(app);
  if (!path) return unexpected(std::move(path).error());
  std::error_code error;
  stdfs::create_directories(path->parent_path(), error);
  if (error) return unexpected("Create dir error: " + fs::error_text(error.value()));

  auto sealed = protect::protect(api_token);
  if (!sealed) return unexpected("Failed to protect the API token: " + sealed.error());

  if (auto written = write_saved(*path, {account_id, std::move(*sealed)}); !written) return written;
  env::set_pair(settings::kAccountId.name, account_id, settings::kApiToken.name, api_token);
  return {};
}

Expected<void, std::string> clear_credentials(const AppHandle& app) {
  env::remove_pair(settings::kAccountId.name, settings::kApiToken.name);
  auto path = credentials_path(app);
  if (!path) return unexpected(std::move(path).error());
  std::error_code error;
  stdfs::remove(*path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return unexpected("Remove error: " + fs::error_text(error.value()));
  }
  return {};
}

}  // namespace qm::app
