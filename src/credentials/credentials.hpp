#pragma once

// The saved credentials (credentials.json in the application data folder) and the live ones
// (CF_ACCOUNT_ID and CF_API_TOKEN in the program's environment store).

#include <cstddef>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/json/tree.hpp"
#include "src/dispatch/app_state.hpp"

namespace qm::app {

inline constexpr std::string_view kCredentialsFileName = "credentials.json";
// A larger credentials.json is refused unread: two short texts never come near it.
inline constexpr std::size_t kMaxCredentialsBytes = std::size_t{64} * 1024;

// More than eight characters: the first four, "...", the last four; one to eight: "****"; none: "".
std::string mask_token(std::string_view token);

// Gives credentials.json the mode 0600 when it has another, so that a file written with looser
// permissions no longer shows the token to others. A missing file is no error, and one that the load
// refuses is left as it is.
Expected<void, std::string> make_saved_credentials_private(const AppHandle& app);

// Copies the saved values into the environment; a missing file changes nothing. A file that belongs to
// another user, that others may write or that is larger than kMaxCredentialsBytes is refused ("Refused
// credentials.json: ...").
Expected<void, std::string> load_saved_credentials(const AppHandle& app);

// When credentials.json holds the token in clear text (as files written before it was protected do),
// rewrites it with the token protected. The error tells that it stays in clear text, and why (no Secret
// Service, for instance); get_credentials() reports it until the credentials are saved or cleared.
Expected<void, std::string> protect_saved_token(const AppHandle& app);

// The credentials a request would use now (the environment, filled from a ".env" as for a request):
// {"configured", "account_id", "masked_token", "account_id_source" and "token_source" ("saved",
// "environment", "dotenv" or null), "dotenv_file" (the ".env" a value came from, or null),
// "refused_dotenv_files" ([{"path", "reason"}]), "saved_token_in_clear" (why credentials.json holds the
// token in clear text, or null)}.
json::OrderedValue get_credentials();

// Saves both values (the token protected) and, only once the file is written, applies them.
Expected<void, std::string> set_credentials(const AppHandle& app, const std::string& account_id,
                                            const std::string& api_token);

// Removes both values from the environment, then deletes the saved file.
Expected<void, std::string> clear_credentials(const AppHandle& app);

// One GET of the crawl endpoint: true for 2xx and 400, false for any other status.
asio::awaitable<Expected<bool, std::string>> validate_credentials(AppStatePtr state);

}  // namespace qm::app
