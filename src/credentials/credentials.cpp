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
  if (::fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && (info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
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

  auto bytes = fs::read_utf8_file(*path);
  if (!bytes) return unexpected("Read error: " + bytes.error());
  auto value = json::parse(*bytes);
  if (!value) return unexpected("Parse error: " + value.error());
  if (!value->is_object()) return {};
  auto saved = json::read_record<SavedCredentials>(*value);
  if (!saved) return unexpected("Parse error: " + saved.error());

  if (saved->account_id) env::set(kAccountIdVariable, *saved->account_id);
  if (saved->api_token) {
    auto plain = protect::unprotect(*saved->api_token);
    if (!plain) return unexpected("Decrypt error: " + plain.error());
    env::set(kApiTokenVariable, *plain);
  }
  return {};
}

json::OrderedValue get_credentials() {
  const std::string account_id = env_text(kAccountIdVariable);
  const std::string token = env_text(kApiTokenVariable);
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

  std::string text;
  try {
    text = describe(json::Tag<SavedCredentials>{}).to_text({account_id, *sealed}, json::Style::Pretty);
  } catch (const std::exception& failure) {
    return unexpected(std::string("Failed to serialize credentials: ") + failure.what());
  }

  fs::WriteOptions options;
  options.mode = 0600;
  if (auto written = fs::write_file_atomic(*path, text, options); !written) {
    return unexpected("Failed to save credentials file: " + written.error());
  }
  env::set_pair(kAccountIdVariable, account_id, kApiTokenVariable, api_token);
  return {};
}

Expected<void, std::string> clear_credentials(const AppHandle& app) {
  env::remove_pair(kAccountIdVariable, kApiTokenVariable);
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
