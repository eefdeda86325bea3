/*
 * Thin command handlers: each takes its arguments from the call, passes them to the credential
 * functions and wraps the result as a reply. Validation alone runs as a coroutine.
 */
#include "src/commands/settings.hpp"

#include "src/credentials/credentials.hpp"

namespace qm::app::commands {

Answer get_credentials(Call&) { return reply_value(app::get_credentials()); }

Answer set_credentials(Call& call) {
  AppHandle& app = call.app();
  const std::string account_id = call.string(keys::kAccountId);
  const std::string api_token = call.string(keys::kApiToken);
  return reply_result(app::set_credentials(app, account_id, api_token));
}

Answer clear_credentials(Call& call) { return reply_result(app::clear_credentials(call.app())); }

asio::awaitable<Reply> validate_credentials(Call call) {
  // The state pointer is moved into a local before the co_await, so the coroutine frame holds it
  // while validation is suspended.
  AppStatePtr state = call.state_ptr();
  co_return reply_result(co_await app::validate_credentials(std::move(state)));
}

}  // namespace qm::app::commands
