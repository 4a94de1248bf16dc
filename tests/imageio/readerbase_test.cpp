// The reader base every format reader stands on: the reason a failure
// leaves, the abort flag, the percentages rows report, and the rows a
// stopped read blanks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iereaderbase.h"
#include "ietypes.h"

namespace {

// The base's row members are for readers; a test reader reaches them.
class TTestReader : public TIEReaderBase {
public:
  TTestReader(TProgressRec& Progress, TIEBitmap* Bitmap = nullptr) : TIEReaderBase("TEST", Progress, Bitmap) {}
  using TIEReaderBase::BlankRows;
  using TIEReaderBase::RowDone;
  using TIEReaderBase::RowsDone;
  using TIEReaderBase::StartPass;
  using TIEReaderBase::StartRows;
};

struct TRecorded {
  bool aborting = false;
  TIEReadError error;
  std::vector<int32_t> reports;
  TProgressRec progress;

  explicit TRecorded(bool withFlag = true) {
    if (withFlag) progress.Aborting = &aborting;
    progress.Error = &error;
    progress.fOnProgress = [this](TImageIO*, int32_t per) { reports.push_back(per); };
  }
};

TEST(ReaderBase, FailureNamesTheFormatAndKeepsTheFirstReason) {
  TRecorded r;
  TTestReader reader(r.progress);
  reader.Fail(iereTruncated, "the file ends early");
  EXPECT_FALSE(reader.Refuse(iereInvalid, "a later reason"));
  EXPECT_EQ(r.error.Kind, iereTruncated);
  EXPECT_EQ(r.error.Message, "TEST: the file ends early");
  EXPECT_TRUE(r.aborting);
  EXPECT_TRUE(reader.Aborted());
}

TEST(ReaderBase, WithoutTheCallersFlagAFailureStillStopsTheReader) {
  TRecorded r(false);
  TTestReader reader(r.progress);
  EXPECT_FALSE(reader.Aborted());
  EXPECT_TRUE(reader.RowsDone(0));
  reader.Fail(iereInvalid, "no");
  EXPECT_TRUE(reader.Aborted());
  EXPECT_FALSE(reader.RowsDone(0));
  EXPECT_EQ(r.progress.Aborting, nullptr);  // the caller's record is left as it was
  EXPECT_EQ(r.error.Message, "TEST: no");
}

TEST(ReaderBase, RowsStopOnceTheCallerAborts) {
  TRecorded r;
  TTestReader reader(r.progress);
  reader.StartRows(4);
  EXPECT_TRUE(reader.RowDone());
  r.aborting = true;
  EXPECT_FALSE(reader.RowDone());
  EXPECT_FALSE(r.error.Failed());  // a stop is not a failure
}

// The reports of a run of rows, counted by the record (RowDone) or by the
// reader (RowsDone with the rows finished before each row).
struct TReportCase {
  const char* name;
  int32_t rows;
  bool everyRow;
  bool counted;
  std::vector<int32_t> expected;
};

TEST(ReaderBase, RowsReportTheirPercentages) {
  const std::vector<TReportCase> cases = {
      {"three rows, counted", 3, false, true, {33, 66, 100}},
      {"three rows, before each", 3, false, false, {0, 33, 66}},
      {"eight rows share percentages", 8, false, true, {12, 25, 37, 50, 62, 75, 87, 100}},
      {"two hundred rows report each percentage once", 200, false, true, {}},
      {"every row, repeats kept", 200, true, true, {}},
  };
  for (const TReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRecorded r;
    TTestReader reader(r.progress);
    reader.StartRows(c.rows, c.everyRow);
    for (int32_t y = 0; y < c.rows; ++y) EXPECT_TRUE(c.counted ? reader.RowDone() : reader.RowsDone(y));
    if (!c.expected.empty()) {
      EXPECT_EQ(r.reports, c.expected);
    } else if (c.everyRow) {
      ASSERT_EQ(r.reports.size(), size_t(c.rows));
      EXPECT_EQ(r.reports[0], 0);
      EXPECT_EQ(r.reports[1], 1);
      EXPECT_EQ(r.reports.back(), 100);
    } else {
      ASSERT_EQ(r.reports.size(), 101u);
      for (int32_t k = 0; k <= 100; ++k) EXPECT_EQ(r.reports[size_t(k)], k);
    }
    if (c.counted) {
      EXPECT_EQ(r.progress.val, c.rows);
    }
  }
}

TEST(ReaderBase, ANewPassReportsItsFirstPercentageAgain) {
  TRecorded r;
  TTestReader reader(r.progress);
  reader.StartRows(2 * 3);  // two passes of three rows
  for (int pass = 0; pass < 2; ++pass) {
    reader.StartPass();
    for (int y = 0; y < 3; ++y) reader.RowDone();
  }
  EXPECT_EQ(r.reports, (std::vector<int32_t>{16, 33, 50, 66, 83, 100}));

  // Where a pass begins on the percentage the last one ended with, it is
  // reported again; within a pass it is not.
  TRecorded s;
  TTestReader again(s.progress);
  again.StartRows(200);
  again.RowDone();  // 0
  again.RowDone();  // 1
  again.StartPass();
  again.RowDone();  // 1 (1.5)
  again.RowDone();  // 2
  again.RowDone();  // 2 (2.5)
  EXPECT_EQ(s.reports, (std::vector<int32_t>{0, 1, 1, 2}));
}

TEST(ReaderBase, BlankRowsClearsOnlyTheRowsAskedFor) {
  for (const bool withAlpha : {false, true}) {
    SCOPED_TRACE(withAlpha ? "with alpha" : "colour only");
    TIEBitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(5, 4, ie24RGB));
    TIEBitmap* alpha = bitmap.AlphaChannel();
    for (int32_t y = 0; y < 4; ++y) {
      std::memset(bitmap.GetScanLine(y), 0xAB, size_t(bitmap.RowLen()));
      std::memset(alpha->GetScanLine(y), 0xCD, size_t(alpha->RowLen()));
    }
    TRecorded r;
    TTestReader reader(r.progress, &bitmap);
    reader.BlankRows(1, 3, withAlpha);
    for (int32_t y = 0; y < 4; ++y) {
      const bool blanked = y == 1 || y == 2;
      const std::vector<uint8_t> colour(bitmap.GetScanLine(y), bitmap.GetScanLine(y) + bitmap.RowLen());
      const std::vector<uint8_t> mask(alpha->GetScanLine(y), alpha->GetScanLine(y) + alpha->RowLen());
      EXPECT_EQ(colour, std::vector<uint8_t>(colour.size(), blanked ? 0 : 0xAB)) << "row " << y;
      EXPECT_EQ(mask, std::vector<uint8_t>(mask.size(), blanked && withAlpha ? 0 : 0xCD)) << "row " << y;
    }
  }
}

}  // namespace
