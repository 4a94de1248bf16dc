#pragma once
// Files made at test time by independent command-line tools (heif-enc,
// heif-convert, cwebp, dwebp, webpmux): run once per test program into one
// temporary folder, and kept there for the tests that ask again.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

extern char** environ;

namespace testutil {

// Runs the program with its output and error sent nowhere; its exit status,
// -1 when it could not be started or died of a signal.
inline int RunTool(const std::vector<std::string>& Argv) {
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
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder the tools write into, removed when the test program ends.
inline const std::string& ToolOutputDir() {
  struct TDir {
    std::string path = MakeTempDir();
    ~TDir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const TDir dir;
  return dir.path;
}

// Name in the tool folder, made by the command (in which "{}" stands for the
// output path) on the first call; "" when the tool failed.
inline std::string ToolMade(const std::string& Name, std::vector<std::string> Command) {
  static std::map<std::string, std::string> made;
  auto it = made.find(Name);
  if (it != made.end()) return it->second;
  const std::string out = ToolOutputDir() + "/" + Name;
  for (std::string& a : Command)
    if (a == "{}") a = out;
  const bool ok = RunTool(Command) == 0 && FileExists(out);
  return made[Name] = ok ? out : std::string();
}

inline std::string SourceFile(const std::string& Relative) { return std::string(MARVOLIN_SOURCE_DIR) + "/" + Relative; }

}  // namespace testutil
