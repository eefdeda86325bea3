/*
 * Forks a child that repeats a body until the parent SIGKILLs it after a delay, with a one-byte
 * pipe so the delay starts once the child is running.
 */
#include "tests/support/child_process.hpp"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::test {

bool kill_child_after(const std::function<void()>& body, std::chrono::microseconds delay) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(ready[0]);
    (void)!::write(ready[1], "r", 1);
    for (;;) body();
  }
  ::close(ready[1]);
  char c;
  bool started = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  if (started) ::usleep(static_cast<useconds_t>(delay.count()));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // False also when the body ended the child itself before the kill.
  return started && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace qm::test
