#pragma once

// The credentials commands of the settings screen.

#include "src/dispatch/dispatch.hpp"

namespace qm::app::commands {

Reply get_credentials(Call& call);
Reply set_credentials(Call& call);
Reply clear_credentials(Call& call);
asio::awaitable<Reply> validate_credentials(Call call);

}  // namespace qm::app::commands
