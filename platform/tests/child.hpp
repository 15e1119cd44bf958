#pragma once
// Runs a body in a forked child, for tests that change process-wide state (the installed log,
// descriptor 2, signal handlers). The child's exit status is the body's result.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace brelk::testing {

inline int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace brelk::testing
