#include "locatorwalk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "iestrings.h"
#include "imageio.h"

namespace locator {

namespace {

struct Entry {
  std::string name;
  unsigned char type;  // DT_*, DT_UNKNOWN when the file system does not say
};

using Walked = std::set<std::pair<dev_t, ino_t>>;

void Walk(const std::string& dir, Walked& walked, std::vector<std::string>& files,
          std::vector<WalkFailure>& failures) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    failures.push_back({dir, std::string("cannot read the folder: ") + std::strerror(errno)});
    return;
  }
  struct stat st;
  if (fstat(dirfd(d), &st) == 0 && !walked.insert({st.st_dev, st.st_ino}).second) {
    closedir(d);
    return;
  }
  // The whole folder is read and closed before anything below it is opened:
  // a deep tree does not hold one descriptor per level.
  std::vector<Entry> entries;
  errno = 0;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      entries.push_back({e->d_name, e->d_type});
    errno = 0;
  }
  if (errno != 0) failures.push_back({dir, std::string("cannot read the folder: ") + std::strerror(errno)});
  closedir(d);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  for (const Entry& e : entries) {
    const std::string path = prefix + e.name;
    unsigned char type = e.type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      if (stat(path.c_str(), &st) != 0) {
        // A link to nowhere that looks like a picture is one the user expects
        // to see; anything else that cannot be looked at is no concern here.
        if (IEExtensionNamesFormat(ie::FileNameFromBytes(e.name)))
          failures.push_back({path, std::strerror(errno)});
        continue;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR)
      Walk(path, walked, files, failures);
    else if (type == DT_REG && IEExtensionNamesFormat(ie::FileNameFromBytes(e.name)))
      files.push_back(path);
  }
}

}  // namespace

void WalkFolder(const std::string& Dir, std::vector<std::string>& Files, std::vector<WalkFailure>& Failures) {
  Walked walked;
  Walk(Dir, walked, Files, Failures);
}

}  // namespace locator
