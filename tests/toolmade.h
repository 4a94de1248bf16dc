#pragma once
// Files made at test time by independent command-line tools (heif-enc,
// heif-convert, cwebp, dwebp, webpmux): run once per test program into one
// temporary folder, and kept there for the tests that ask again.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"
#include "runquiet.h"

namespace testutil {

// Runs the program with its output and error sent nowhere; its exit status,
// -1 when it could not be started or died of a signal.
inline int RunTool(const std::vector<std::string>& Argv) { return ieproc::RunQuiet(Argv); }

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
