#include "src/commands/history.hpp"

namespace qm::app {

asio::awaitable<Reply> list_history(Call call, const output::HistoryLog& log) {
  auto text = std::make_shared<output::LogText>(output::read_log_text(log));
  auto work = std::make_shared<std::function<Reply()>>([text]() { return reply_text(output::history_json_of(*text)); });
  auto answer = beside_later_commands(call, std::move(work));
  co_return co_await std::move(answer);
}

}  // namespace qm::app
