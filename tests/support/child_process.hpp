#pragma once

#include <chrono>
#include <functional>

namespace qm::test {

// Forks a child that runs `body` over and over, lets it run for `delay` after it started, then kills it
// with SIGKILL. True when the child ended by that signal (and not before).
bool kill_child_after(const std::function<void()>& body, std::chrono::microseconds delay);

}  // namespace qm::test
