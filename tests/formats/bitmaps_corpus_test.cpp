// The corpus beyond pixel comparison for the BMP, icon, WBMP and PXM readers:
// the broken files made for them are refused with a reason (or, where the
// manifest allows either, at least read safely), and the icon files report
// the number of images their directories hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "ieparams.h"
#include "imageio.h"
#include "testutil.h"

namespace {

struct TRow {
  std::string file, category, expect;
  int images = 0;
};

std::vector<TRow> Rows(const std::regex& Match) {
  const testutil::TsvTable t = testutil::ReadTsv(testutil::CorpusDir() + "/manifest.tsv");
  const int cFile = t.Column("file"), cCat = t.Column("category"), cExp = t.Column("expect"),
            cImages = t.Column("images");
  std::vector<TRow> rows;
  for (const auto& r : t.rows)
    if (std::regex_search(r[size_t(cFile)], Match))
      rows.push_back({r[size_t(cFile)], r[size_t(cCat)], r[size_t(cExp)], std::atoi(r[size_t(cImages)].c_str())});
  return rows;
}

TEST(BitmapsCorpus, BrokenFilesAreRefusedWithAReason) {
  int files = 0, refused = 0;
  for (const TRow& row : Rows(std::regex(R"(^broken/.*\.(bmp|ico|cur|wbmp|pbm|pgm|ppm|pnm|pxm)$)"))) {
    ++files;
    TImageIO io;
    bool ok = false;
    try {
      ok = io.LoadFromFile(testutil::CorpusDir() + "/" + row.file, -1);
    } catch (const std::exception& e) {
      ADD_FAILURE() << row.file << ": raised " << e.what();
      continue;
    }
    if (!ok) ++refused;
    if (row.expect == "fail") {
      EXPECT_FALSE(ok) << row.file;
      EXPECT_TRUE(io.Aborting()) << row.file;
    }
    if (!ok) {
      EXPECT_FALSE(io.LastError().Message.empty()) << row.file;
      std::printf("  %-40s %s\n", row.file.c_str(), io.LastError().Message.c_str());
    }
  }
  EXPECT_GE(files, 8);
  std::printf("broken bitmaps: files %d refused %d\n", files, refused);
}

// The count is known before an image is read, also one that another
// format's reader (PNG) reads.
TEST(BitmapsCorpus, IconDirectoriesCountTheirImages) {
  for (const TRow& row : Rows(std::regex(R"(^ico/)"))) {
    TImageIO io;
    io.ParamsFromFile(testutil::CorpusDir() + "/" + row.file);
    EXPECT_FALSE(io.Aborting()) << row.file << ": " << io.LastError().Message;
    EXPECT_EQ(io.Params().ImageCount(), row.images) << row.file;
  }
}

}  // namespace
