// Loads every corpus file of the supported categories through the pipeline,
// as the main window does (LoadFromFile with format -1), and compares the
// result with the reference rendering. One summary line per category.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "iebitmap.h"
#include "ieparams.h"
#include "imageio.h"
#include "refimage.h"
#include "testutil.h"

namespace {

// Categories whose reader exists. A category joins when its reader lands.
const std::set<std::string> kSupportedCategories = {};

// Files whose pixels differ from the reference tool on purpose, with the reason.
// Key: the manifest's file column. Value: the largest difference allowed and why.
struct Deviation {
  int maxColourDifference;  // -1: pixels are not compared
  const char* reason;
};
const std::map<std::string, Deviation> kDeviations = {};

struct Row {
  std::string file, category, expect, ref;
  int width = 0, height = 0;
  int tolerance = -1;  // -1: n/a
};

std::vector<Row> ManifestRows() {
  auto t = testutil::ReadTsv(testutil::CorpusDir() + "/manifest.tsv");
  int cFile = t.Column("file"), cCat = t.Column("category"), cW = t.Column("width"), cH = t.Column("height"),
      cRef = t.Column("ref"), cTol = t.Column("tolerance"), cExp = t.Column("expect");
  std::vector<Row> rows;
  for (const auto& r : t.rows) {
    Row row;
    row.file = r[size_t(cFile)];
    row.category = r[size_t(cCat)];
    row.width = std::atoi(r[size_t(cW)].c_str());
    row.height = std::atoi(r[size_t(cH)].c_str());
    row.ref = r[size_t(cRef)];
    const std::string& tol = r[size_t(cTol)];
    row.tolerance = (tol.empty() || tol == "n/a") ? -1 : std::atoi(tol.c_str());
    row.expect = r[size_t(cExp)];
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> Categories() {
  std::set<std::string> cats;
  for (const auto& r : ManifestRows())
    if (kSupportedCategories.count(r.category)) cats.insert(r.category);
  std::vector<std::string> v(cats.begin(), cats.end());
  if (v.empty()) v.push_back("none");
  return v;
}

class CorpusLoad : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusLoad, EveryFileLoadsAsExpected) {
  const std::string category = GetParam();
  if (category == "none") GTEST_SKIP() << "no category supported yet";
  int files = 0, passed = 0, failed = 0, worst = 0;
  std::string worstFile;
  for (const auto& row : ManifestRows()) {
    if (row.category != category) continue;
    ++files;
    const std::string path = testutil::CorpusDir() + "/" + row.file;
    TImageIO io;
    bool ok = false;
    std::string error;
    try {
      ok = io.LoadFromFile(path, -1);
    } catch (const std::exception& e) {
      error = e.what();
    }
    bool good = true;
    auto fail = [&](const std::string& what) {
      ADD_FAILURE() << row.file << ": " << what;
      good = false;
    };
    if (row.expect == "ok") {
      if (!error.empty()) fail("raised " + error);
      else if (!ok || io.Aborting()) fail("load failed");
      else if (io.IEBitmap()->Width() != row.width || io.IEBitmap()->Height() != row.height)
        fail("size " + std::to_string(io.IEBitmap()->Width()) + "x" + std::to_string(io.IEBitmap()->Height()) +
             ", expected " + std::to_string(row.width) + "x" + std::to_string(row.height));
      else if (row.ref != "-" && row.tolerance >= 0) {
        auto dev = kDeviations.find(row.file);
        int allowed = dev != kDeviations.end() ? dev->second.maxColourDifference : row.tolerance;
        if (allowed >= 0) {
          testutil::RGBAImage ref;
          if (!testutil::ReadPNG(testutil::CorpusDir() + "/" + row.ref, ref)) {
            fail("cannot read reference " + row.ref);
          } else {
            auto image = testutil::BitmapToRGBA(*io.IEBitmap());
            auto cmp = testutil::CompareWithReference(image, ref, image.hasAlpha);
            int diff = std::max(cmp.worstColour, cmp.worstAlpha);
            if (diff > worst) {
              worst = diff;
              worstFile = row.file;
            }
            if (!cmp.sizeMatches) fail("size differs from the reference");
            else if (diff > allowed)
              fail("differs from the reference by " + std::to_string(diff) + " (allowed " +
                   std::to_string(allowed) + ") at " + std::to_string(cmp.worstX) + "," + std::to_string(cmp.worstY));
          }
        }
      }
    } else if (row.expect == "fail") {
      if (!error.empty()) fail("raised " + error + " instead of returning false");
      else if (ok || !io.Aborting()) fail("loaded, but must be refused");
    }
    // "either": any outcome but a crash or a sanitizer report.
    if (good) ++passed; else ++failed;
  }
  std::printf("corpus %-10s files %3d passed %3d failed %3d worst difference %d%s%s\n", category.c_str(), files,
              passed, failed, worst, worstFile.empty() ? "" : " in ", worstFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(Categories, CorpusLoad, ::testing::ValuesIn(Categories()),
                         [](const auto& info) { return info.param; });

}  // namespace
