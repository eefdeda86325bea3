#pragma once

// The credentials commands of the settings screen.

#include "src/dispatch/dispatch.hpp"

namespace qm::app::commands {

Answer get_credentials(Call& call);
Answer set_credentials(Call& call);
Answer clear_credentials(Call& call);
asio::awaitable<Reply> validate_credentials(Call call);

}  // namespace qm::app::commands
