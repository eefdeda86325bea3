#pragma once

// Runs one coroutine to its end from a test's thread and hands back its value (or rethrows).

#include <future>

#include <asio.hpp>

namespace qm::test {

template <class T>
T await(asio::any_io_executor executor, asio::awaitable<T> task) {
  return asio::co_spawn(executor, std::move(task), asio::use_future).get();
}

}  // namespace qm::test
