#pragma once

#include <chrono>
#include <functional>

// ThreadSanitizer refuses to start threads in the child of a process that has more than one: tests whose
// child starts one skip where this is defined.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_FORK_WITH_THREADS_REFUSED 1
#endif
#endif

namespace qm::test {

// Forks a child that runs `body` over and over, lets it run for `delay` after it started, then kills it
// with SIGKILL. True when the child ended by that signal (and not before).
bool kill_child_after(const std::function<void()>& body, std::chrono::microseconds delay);

}  // namespace qm::test
