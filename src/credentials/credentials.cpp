#include "src/credentials/credentials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/env/env.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/record.hpp"
#include "platform/json/utf8.hpp"
#include "platform/protect/protect.hpp"
#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/api/settings.hpp"

namespace qm::app {
namespace {

namespace stdfs = std::filesystem;

// A variable that is unset or not valid UTF-8 reads as "".
std::string env_text(const std::optional<env::Entry>& entry) {
  if (!entry || !json::is_valid_utf8(entry->value)) return {};
  return entry->value;
}

// Where a value in use came from; null when none is in use.
json::OrderedValue source_of(const std::optional<env::Entry>& entry) {
  if (env_text(entry).empty()) return nullptr;
  switch (entry->origin) {
    case env::Origin::Process:
      return "environment";
    case env::Origin::Dotenv:
      return "dotenv";
    case env::Origin::Program:
      break;
  }
  return "saved";
}

// Why credentials.json holds the token in clear text, when it does since the start could not protect it.
struct ClearTextToken {
  std::mutex mutex;
  std::optional<std::string> reason;
};
ClearTextToken& clear_text_token() {
  static ClearTextToken instance;
  return instance;
}
void set_clear_text_reason(std::optional<std::string> reason) {
  auto& state = clear_text_token();
  std::lock_guard lock(state.mutex);
  state.reason = std::move(reason);
}
std::optional<std::string> clear_text_reason() {
  auto& state = clear_text_token();
  std::lock_guard lock(state.mutex);
  return state.reason;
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

std::string refusal(const std::string& why) {
  return "Refused " + std::string(kCredentialsFileName) + ": " + why + "; save the credentials again to replace it";
}

// The text of credentials.json; the error is the whole text to report ("Read error: ...", "Refused ...").
Expected<std::string, std::string> read_saved(const stdfs::path& path) {
  auto file = fs::OpenFile::open(path, O_NONBLOCK | O_NOCTTY);
  if (!file) return unexpected("Read error: " + file.error());
  const auto& info = file->info();
  if (S_ISDIR(info.st_mode)) return unexpected("Read error: " + fs::error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return unexpected(std::string("Read error: not a regular file"));
  if (auto why = distrust(info)) return unexpected(refusal(*why));
  const std::string too_large = "it is larger than " + std::to_string(kMaxCredentialsBytes / 1024) + " KiB";
  if (static_cast<std::size_t>(info.st_size) > kMaxCredentialsBytes) return unexpected(refusal(too_large));
  auto bytes = file->read_rest(kMaxCredentialsBytes);
  if (!bytes) return unexpected("Read error: " + bytes.error());
  if (bytes->size() > kMaxCredentialsBytes) return unexpected(refusal(too_large));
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
  if (!sealed) {
    set_clear_text_reason(sealed.error());
    return unexpected(clear + ", and it stays so until it can be protected: " + sealed.error());
  }
  saved->api_token = std::move(*sealed);
  if (auto written = write_saved(*path, *saved); !written) {
    set_clear_text_reason(written.error());
    return unexpected(clear + ": " + written.error());
  }
  return {};
}

json::OrderedValue get_credentials() {
  // What the next request would take: a ".env" fills what the environment lacks, as for a request.
  env::DotenvOutcome dotenv = api::load_dotenv_credentials();
  auto [account_entry, token_entry] = env::get_pair_entries(settings::kAccountId.name, settings::kApiToken.name);
  const std::string account_id = env_text(account_entry);
  const std::string token = env_text(token_entry);
  json::OrderedValue status = json::OrderedValue::object();
  status["configured"] = !account_id.empty() && !token.empty();
  status["account_id"] = account_id;
  status["masked_token"] = mask_token(token);
  status["account_id_source"] = source_of(account_entry);
  status["token_source"] = source_of(token_entry);
  json::OrderedValue file = nullptr;
  for (const auto* entry : {&token_entry, &account_entry}) {
    if (file.is_null() && !source_of(*entry).is_null() && (*entry)->origin == env::Origin::Dotenv)
      file = (*entry)->file;
  }
  status["dotenv_file"] = std::move(file);
  json::OrderedValue refused = json::OrderedValue::array();
  for (const auto& [path, reason] : dotenv.refused) refused.push_back({{"path", path}, {"reason", reason}});
  status["refused_dotenv_files"] = std::move(refused);
  auto clear_text = clear_text_reason();
  status["saved_token_in_clear"] = clear_text ? json::OrderedValue(*clear_text) : json::OrderedValue(nullptr);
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
  set_clear_text_reason(std::nullopt);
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
  set_clear_text_reason(std::nullopt);
  return {};
}

}  // namespace qm::app
