// A format added the way the built-in ones are: one descriptor, registered
// once, gives its registry row, takes part in detection and is
// read through the pipeline, by extension, by content and parameters only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "iebitmap.h"
#include "formats.h"
#include "iedetect.h"
#include "ieformat.h"
#include "ieparams.h"
#include "ieregistry.h"
#include "iesettings.h"
#include "iestreams.h"
#include "imageio.h"

namespace {

constexpr int32_t kTPX = 1001;

// "TPX" w h (one byte each), then w*h grey bytes.
bool TestTPX(TIEDetectInput& in) { return in.HeadIs("TPX", 3); }

void ReadTPX(TIEReaderCall& c) {
  uint8_t h[5];
  if (!c.Stream.ReadExact(h, 5)) return c.Progress.Fail(iereTruncated, "TPX: the header is cut short");
  c.Params.SetWidth(h[3]);
  c.Params.SetHeight(h[4]);
  if (c.Preview) return;
  if (!c.Bitmap->Allocate(h[3], h[4], ie8g)) return c.Progress.Fail(iereOutOfMemory, "TPX: no memory");
  for (int y = 0; y < h[4]; ++y)
    if (!c.Stream.ReadExact(c.Bitmap->ScanLine(y), h[3]))
      return c.Progress.Fail(iereTruncated, "TPX: row " + std::to_string(y) + " is cut short");
}

const TIEFormatDescriptor kTPXFormat = {
    .FileType = kTPX, .FullName = "Test Pixels", .ShortName = "TPX", .Extensions = "TPX",
    .Detect = {TestTPX}, .Read = ReadTPX, .Pipeline = {.FixDpi = false}};

// Puts the registry back as it was.
class RegistryGuard {
public:
  RegistryGuard() : fRows(IEGlobalSettings().FileFormats), fFormats(IEGlobalSettings().Formats),
                    fSteps(IEGlobalSettings().DetectSteps), fRunTimeAt(IEGlobalSettings().DetectRunTimeAt) {}
  ~RegistryGuard() {
    IEGlobalSettings().FileFormats = fRows;
    IEGlobalSettings().Formats = fFormats;
    IEGlobalSettings().DetectSteps = fSteps;
    IEGlobalSettings().DetectRunTimeAt = fRunTimeAt;
  }

private:
  std::vector<TIEFileFormatInfo> fRows;
  std::vector<const TIEFormatDescriptor*> fFormats;
  std::vector<TIEFormatDetectStep> fSteps;
  size_t fRunTimeAt;
};

std::vector<uint8_t> TPX(uint8_t w, uint8_t h, size_t pixels) {
  std::vector<uint8_t> s = {'T', 'P', 'X', w, h};
  s.resize(s.size() + pixels, 90);
  return s;
}

TEST(FormatDescriptor, OneDescriptorIsARowADetectionStepAndAReader) {
  RegistryGuard guard;
  EXPECT_EQ(IERegisterFormat(kTPXFormat), nullptr);

  const TIEFileFormatInfo* row = FormatInfoByExtension(".tpx");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->FileType, kTPX);
  EXPECT_EQ(row->SuitableExtension, "TPX");
  EXPECT_EQ(row->Descriptor, &kTPXFormat);
  EXPECT_TRUE(bool(row->ReadFunction));
  EXPECT_FALSE(bool(row->WriteFunction));
  EXPECT_EQ(IEFindFormat(kTPX), &kTPXFormat);

  // The detection order does not place it: its test runs with the formats
  // added at run time, just before the place where their rows are tried.
  const auto& steps = IEGlobalSettings().DetectSteps;
  const size_t at = IEGlobalSettings().DetectRunTimeAt;
  ASSERT_GT(at, 0u);
  ASSERT_LE(at, steps.size());
  EXPECT_EQ(steps[at - 1].FileType, kTPX);
  EXPECT_EQ(steps[at - 1].Test, &TestTPX);

  TMemoryStream data(TPX(3, 2, 6));
  EXPECT_EQ(DetectStreamFormat(data), kTPX);
  EXPECT_EQ(data.Position(), 0);
  TImageIO io;
  ASSERT_TRUE(io.LoadFromStream(data));
  EXPECT_EQ(io.IEBitmap()->Width(), 3);
  EXPECT_EQ(io.IEBitmap()->ScanLine(1)[2], 90);
  EXPECT_EQ(io.Params().FileType(), kTPX);

  TMemoryStream cut(TPX(3, 2, 4));
  EXPECT_FALSE(io.LoadFromStream(cut));
  EXPECT_EQ(io.LastError().Kind, iereTruncated);
  EXPECT_EQ(io.LastError().Message, "TPX: row 1 is cut short");

  TMemoryStream params(TPX(7, 9, 0));
  io.ParamsFromStream(params);
  EXPECT_EQ(io.Params().FileType(), kTPX);
  EXPECT_EQ(io.Params().Width(), 7);
  EXPECT_EQ(io.Params().Height(), 9);
}

// A readable format whose reader is still to come says so.
TEST(FormatDescriptor, AFormatWithoutAReaderIsUnsupportedWithItsName) {
  RegistryGuard guard;
  TIEFormatDescriptor noReader = kTPXFormat;
  noReader.Read = nullptr;
  IERegisterFormat(noReader);
  TMemoryStream data(TPX(3, 2, 6));
  TImageIO io;
  EXPECT_FALSE(io.LoadFromStream(data));
  EXPECT_EQ(io.LastError().Kind, iereUnsupported);
  EXPECT_EQ(io.LastError().Message, "TPX images are not supported yet");
}

// Registering an id again swaps the reader and keeps the row in its place.
TEST(FormatDescriptor, RegisteringAnIdAgainReplacesItsDescriptorInPlace) {
  RegistryGuard guard;
  const size_t rows = IEGlobalSettings().FileFormats.size();
  const TIEFileFormatInfo* jpegRow = FormatInfoById(ftJPEG);
  const TIEFormatDescriptor* jpeg = IEFindFormat(ftJPEG);
  ASSERT_NE(jpeg, nullptr);
  const std::vector<TIEFormatDetectStep> stepsBefore = IEGlobalSettings().DetectSteps;
  TIEFormatDescriptor other = *jpeg;
  other.Read = ReadTPX;
  EXPECT_EQ(IERegisterFormat(other), jpeg);
  // Its two content tests keep their places in detection.
  const auto& steps = IEGlobalSettings().DetectSteps;
  ASSERT_EQ(steps.size(), stepsBefore.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].FileType, stepsBefore[i].FileType) << i;
    EXPECT_EQ(steps[i].Step, stepsBefore[i].Step) << i;
  }
  EXPECT_EQ(IEGlobalSettings().FileFormats.size(), rows);
  EXPECT_EQ(FormatInfoById(ftJPEG), jpegRow);
  EXPECT_EQ(jpegRow->Descriptor, &other);
  EXPECT_EQ(IEFindFormat(ftJPEG), &other);
}

// One detection order: every content test of every built-in format has
// exactly one place in it, and the formats added at run time one place.
TEST(FormatDescriptor, EveryBuiltInContentTestHasOnePlace) {
  IERegisterDefaultFormats();
  const auto& steps = IEGlobalSettings().DetectSteps;
  EXPECT_LE(IEGlobalSettings().DetectRunTimeAt, steps.size());
  for (const TIEFormatDescriptor* d : IEGlobalSettings().Formats) {
    for (int32_t k = 0; k < kIEMaxDetectSteps; ++k) {
      if (!d->Detect[k]) continue;
      int places = 0;
      for (const TIEFormatDetectStep& s : steps) places += s.FileType == d->FileType && s.Step == k;
      EXPECT_EQ(places, 1) << d->ShortName << " test " << k;
    }
  }
}

}  // namespace
