#pragma once

// The credentials commands of the settings screen, and their rows of the command table.

#include <array>

#include "src/dispatch/argument_keys.hpp"
#include "src/dispatch/dispatch.hpp"

namespace qm::app::commands {

Answer get_credentials(Call& call);
Answer set_credentials(Call& call);
Answer clear_credentials(Call& call);
asio::awaitable<Reply> validate_credentials(Call call);

inline constexpr std::array kCredentialCommands{
    immediate("get_credentials", get_credentials),
    immediate("set_credentials", set_credentials, {keys::kAccountId, keys::kApiToken}),
    immediate("clear_credentials", clear_credentials),
    task("validate_credentials", validate_credentials),
};

}  // namespace qm::app::commands
