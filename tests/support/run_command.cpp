/*
 * Implements run_command by starting the program through a PATH lookup with posix_spawnp and
 * waiting for it to end. Standard output always goes to /dev/null, and errors go there too for
 * discard_all. The result is the exit code, or -1 when argv is empty, the spawn fails, waiting
 * fails, or the child ends without exiting normally.
 */
#include "tests/support/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace kelo::test_support {

int run_command(const std::vector<std::string>& argv, ChildOutput output) {
  if (argv.empty()) return -1;
  // posix_spawnp takes non-const char pointers, so the strings are copied to get writable buffers
  // that outlive the call.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (output == ChildOutput::discard_all) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // waitpid is retried when a signal interrupts it; any other error gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kelo::test_support
