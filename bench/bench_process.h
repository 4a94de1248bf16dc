#pragma once
// Whole-process timing: a program started, waited for and timed as a
// benchmark iteration, so that a decoder of ours and a peer's command-line
// tool are measured the same way (start-up, reading the file, decoding,
// writing nowhere).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

extern char** environ;

namespace benchprocess {

// Runs the program with its standard output and error sent to /dev/null;
// the exit status, or -1 when it could not be started.
inline int Run(const std::vector<std::string>& Argv) {
  std::vector<char*> args;
  for (const std::string& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A benchmark body: one run of the program per iteration.
inline void Time(benchmark::State& State, const std::vector<std::string>& Argv) {
  for (auto _ : State)
    if (Run(Argv) != 0) State.SkipWithError(("failed: " + Argv[0]).c_str());
}

// This program's own path, to start it again in a decoding mode.
inline std::string Self() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

}  // namespace benchprocess
