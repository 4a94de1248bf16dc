/*
 * Provides the file-system helpers that the tests share: where the corpus lies (fixed at build
 * time by MARVOLIN_SHARED_DIR), whole-file reads, a sorted list of corpus files by extension, a
 * fresh temporary folder, and a reader for tab-separated tables. ReadTsv takes its first non-empty
 * line as the header and fits every later row to the header's width. An index from
 * TsvTable::Column is therefore valid in every row.
 */
#include "testutil.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testutil {

std::string SharedDir() { return MARVOLIN_SHARED_DIR; }
std::string CorpusDir() { return SharedDir() + "/corpus"; }

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Throwing here, instead of returning an empty vector, makes an unreadable file fail the test
  // rather than pass as empty input.
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> CorpusFiles(const std::string& Dir, std::initializer_list<const char*> Extensions) {
  std::vector<std::string> names;
  DIR* d = opendir((CorpusDir() + "/" + Dir).c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    // The extension runs from the last dot, so "a.tar.gz" is compared as ".gz". Names without a
    // dot are skipped.
    const size_t dot = n.rfind('.');
    if (dot == std::string::npos) continue;
    for (const char* ext : Extensions)
      if (n.compare(dot, std::string::npos, ext) == 0) names.push_back(n);
  }
  closedir(d);
  // Sorting makes the order independent of readdir, whose order the file system decides.
  std::sort(names.begin(), names.end());
  return names;
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and not empty. Otherwise the folder goes under /tmp.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/marvolin-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp replaces the trailing XXXXXX in place, which is why a writable NUL-terminated copy of
  // the template is needed.
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return std::string(buf.data());
}

int TsvTable::Column(const std::string& name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return int(i);
  return -1;
}

static std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  for (char c : line) {
    if (c == '\t') {
      out.push_back(cell);
      cell.clear();
    } else if (c != '\r') {
      cell += c;
    }
  }
  // The last cell is always pushed, so "a\t" gives two cells, the second one empty.
  out.push_back(cell);
  return out;
}

TsvTable ReadTsv(const std::string& path) {
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot read " + path);
  TsvTable t;
  std::string line;
  bool first = true;
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    if (first) {
      t.columns = SplitTabs(line);
      first = false;
    } else {
      auto cells = SplitTabs(line);
      // A short row is padded with empty cells and a long one is cut to the header's width.
      cells.resize(t.columns.size());
      t.rows.push_back(std::move(cells));
    }
  }
  return t;
}

}  // namespace testutil
