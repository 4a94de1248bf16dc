#pragma once
// Small helpers shared by the tests.
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// The shared corpus folder (../shared/corpus beside the project root).
std::string CorpusDir();
std::string SharedDir();
bool FileExists(const std::string& path);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// A fresh empty folder under the build's temporary area, removed by the caller.
std::string MakeTempDir();

// Rows of a tab-separated file with a header line, as maps from column to cell.
struct TsvTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  int Column(const std::string& name) const;
};
TsvTable ReadTsv(const std::string& path);

}  // namespace testutil
