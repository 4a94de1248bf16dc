// The folder walk over a tree made in the test (nested folders, links in a
// loop and to nowhere, files that are no pictures, a pipe) and the ordered
// runner: order, the bound on waiting results, errors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "formats.h"
#include "locatorwalk.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

class LocatorWalk : public ::testing::Test {
protected:
  void SetUp() override {
    IERegisterDefaultFormats();
    fDir = testutil::MakeTempDir();
  }
  void TearDown() override {
    for (const std::string& d : fLocked) chmod(d.c_str(), 0700);
    fs::remove_all(fDir);
  }
  void File(const std::string& name) {
    fs::create_directories(fs::path(fDir + "/" + name).parent_path());
    std::ofstream(fDir + "/" + name) << "x";
  }
  std::vector<std::string> Relative(const std::vector<std::string>& paths) const {
    std::vector<std::string> out;
    for (const std::string& p : paths) out.push_back(p.substr(fDir.size() + 1));
    return out;
  }
  std::string fDir;
  std::vector<std::string> fLocked;
};

TEST_F(LocatorWalk, SortedDepthFirstImagesOnlyEachFolderOnce) {
  for (const char* name : {"b.jpg", "B.PNG", "a/z.tif", "a/c/deep.gif", "a.jpg", "a-b.jpg", "notes.txt", "photo.dat",
                           "raw", "album.jpg/inside.jpg", "\xc3\xa9t\xc3\xa9.jpg", "\xff.jpg", "z/.hidden.jpg"})
    File(name);
  fs::create_directory(fDir + "/empty");
  fs::create_directory_symlink("..", fDir + "/a/c/up");      // a loop back to a/
  fs::create_directory_symlink(fDir, fDir + "/z/top");       // a loop to the root
  fs::create_directory_symlink(fDir + "/a/c", fDir + "/link");  // a second way into a/c
  fs::create_symlink(fDir + "/b.jpg", fDir + "/z/b-link.jpg");
  fs::create_symlink(fDir + "/gone.jpg", fDir + "/z/dangling.jpg");
  fs::create_symlink(fDir + "/gone.txt", fDir + "/z/dangling.txt");
  ASSERT_EQ(mkfifo((fDir + "/pipe.jpg").c_str(), 0600), 0);

  std::vector<std::string> files;
  std::vector<locator::WalkFailure> failures;
  locator::WalkFolder(fDir, files, failures);
  // Byte order within each folder ('-' < '.' < '/'-less names; upper case
  // before lower; UTF-8 after ASCII), a folder's files where its name sorts.
  const std::vector<std::string> want = {
      "B.PNG", "a/c/deep.gif", "a/z.tif", "a-b.jpg", "a.jpg", "album.jpg/inside.jpg", "b.jpg",
      "z/.hidden.jpg", "z/b-link.jpg", "\xc3\xa9t\xc3\xa9.jpg", "\xff.jpg",
  };
  EXPECT_EQ(Relative(files), want);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].path, fDir + "/z/dangling.jpg");
  EXPECT_EQ(failures[0].reason, "No such file or directory");

  // Walking again gives the same list; a trailing slash gives the same paths.
  std::vector<std::string> again;
  failures.clear();
  locator::WalkFolder(fDir + "/", again, failures);
  EXPECT_EQ(again, files);
}

TEST_F(LocatorWalk, AFolderThatCannotBeOpenedIsAFailure) {
  File("a.jpg");
  struct Case {
    std::string dir;
    const char* reason;
  };
  std::vector<Case> cases = {{fDir + "/missing", "cannot read the folder: No such file or directory"},
                             {fDir + "/a.jpg", "cannot read the folder: Not a directory"}};
  for (const Case& c : cases) {
    std::vector<std::string> files;
    std::vector<locator::WalkFailure> failures;
    locator::WalkFolder(c.dir, files, failures);
    EXPECT_TRUE(files.empty());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, c.dir);
    EXPECT_EQ(failures[0].reason, c.reason);
  }
}

// Root reads any folder: a locked one only shows as a failure to others.
TEST_F(LocatorWalk, ALockedFolderIsAFailureAndTheRestGoesOn) {
  File("a.jpg");
  File("locked/b.jpg");
  File("c/d.jpg");
  chmod((fDir + "/locked").c_str(), 0);
  fLocked.push_back(fDir + "/locked");
  if (geteuid() == 0) GTEST_SKIP() << "as root every folder can be read";
  std::vector<std::string> files;
  std::vector<locator::WalkFailure> failures;
  locator::WalkFolder(fDir, files, failures);
  EXPECT_EQ(Relative(files), (std::vector<std::string>{"a.jpg", "c/d.jpg"}));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].path, fDir + "/locked");
  EXPECT_EQ(failures[0].reason, "cannot read the folder: Permission denied");
}

// Work that takes longer for some items than others: the results still come
// out in order, never more than Window of them wait, and each item is worked
// on exactly once.
TEST(LocatorRunner, EmitsInInputOrderWithinTheWindow) {
  for (const unsigned threads : {1u, 2u, 4u, 7u}) {
    SCOPED_TRACE(threads);
    constexpr size_t kCount = 500, kWindow = 8;
    std::atomic<size_t> taken{0}, emittedSoFar{0}, mostAhead{0};
    std::vector<std::atomic<int>> worked(kCount);
    std::vector<size_t> order;
    std::mutex m;
    locator::RunInOrder<size_t>(
        kCount, threads, kWindow,
        [&](size_t i) {
          worked[i]++;
          const size_t ahead = ++taken - emittedSoFar.load();
          size_t seen = mostAhead.load();
          while (ahead > seen && !mostAhead.compare_exchange_weak(seen, ahead)) {
          }
          if (i % 37 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return i * 3;
        },
        [&](size_t i, size_t value) {
          EXPECT_EQ(value, i * 3);
          std::lock_guard<std::mutex> lock(m);
          order.push_back(i);
          ++emittedSoFar;
        });
    ASSERT_EQ(order.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) {
      EXPECT_EQ(order[i], i);
      EXPECT_EQ(worked[i].load(), 1) << i;
    }
    // The count of emitted results is raised after the runner frees the
    // slot, so a thread may be one ahead of it.
    EXPECT_LE(mostAhead.load(), kWindow + 1);
  }
  size_t calls = 0;
  locator::RunInOrder<int>(0, 4, 8, [&](size_t) { return ++calls, 0; }, [&](size_t, int) { ++calls; });
  EXPECT_EQ(calls, 0u);
}

TEST(LocatorRunner, AnErrorStopsTheRunAndReachesTheCaller) {
  for (const unsigned threads : {1u, 3u}) {
    std::atomic<size_t> emitted{0};
    const auto run = [&](bool inWork) {
      locator::RunInOrder<int>(
          1000, threads, 16,
          [&](size_t i) {
            if (inWork && i == 40) throw std::runtime_error("work 40");
            return int(i);
          },
          [&](size_t i, int) {
            if (!inWork && i == 40) throw std::runtime_error("emit 40");
            ++emitted;
          });
    };
    EXPECT_THROW(run(true), std::runtime_error);
    EXPECT_EQ(emitted.load(), 40u) << "results before the failed one are written, none after";
    emitted = 0;
    EXPECT_THROW(run(false), std::runtime_error);
    EXPECT_EQ(emitted.load(), 40u);
  }
}

}  // namespace
