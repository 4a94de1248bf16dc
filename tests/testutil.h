#pragma once
// Small helpers shared by the tests.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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
// The names of the files in the corpus folder Dir whose extension (with its
// dot, as written) is one of Extensions, in byte order; none when the
// folder is missing.
std::vector<std::string> CorpusFiles(const std::string& Dir, std::initializer_list<const char*> Extensions);

// Rows of a tab-separated file with a header line, as maps from column to cell.
struct TsvTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  int Column(const std::string& name) const;
};
TsvTable ReadTsv(const std::string& path);

// Calls Fn(Prefix) for every prefix of Bytes, from the empty one to the
// whole, each in a buffer of exactly its own size, so that a reader that
// reads one byte past the end of its data is caught by the address checker.
template <class Fn>
void ForEachPrefix(const std::vector<uint8_t>& Bytes, Fn&& fn) {
  for (size_t n = 0; n <= Bytes.size(); ++n) {
    const std::vector<uint8_t> prefix(Bytes.begin(), Bytes.begin() + std::ptrdiff_t(n));
    fn(prefix);
  }
}

}  // namespace testutil
