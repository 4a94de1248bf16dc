// Loads every corpus file of the supported categories through the pipeline,
// as the main window does (LoadFromFile with format -1), and compares the
// result with the reference rendering. One summary line per category.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "iebitmap.h"
#include "ieformat.h"
#include "ieparams.h"
#include "imageio.h"
#include "refimage.h"
#include "testutil.h"

namespace {

// Categories whose reader exists. A category joins when its reader lands.
const std::set<std::string> kSupportedCategories = {"bmp", "dicom", "gif", "gps", "hdphoto", "ico", "jpeg", "jpeg2000", "metafile",
                                                    "pcx", "png", "psd", "pxm", "raw", "tga", "tiff", "video", "wbmp"};
// Categories whose manifest count of images (video: frames) must be ImageCount.
const std::set<std::string> kCountedCategories = {"video"};

// Files whose pixels differ from the reference tool on purpose, with the reason.
// Key: the manifest's file column. Value: the largest difference allowed and why.
struct Deviation {
  // When a file has a deviation entry, this value replaces the manifest's tolerance; -1 skips the
  // pixel comparison even when the manifest gives a tolerance.
  int maxColourDifference;  // -1: pixels are not compared
  const char* reason;
  // For a row that expects "ok", a refused file must return false with Aborting set and raise
  // nothing; an exception or a successful load counts as a failure.
  bool refused = false;  // the reader refuses the layout: the load must fail cleanly
  // Refused only while this format (a reader the file's data goes through)
  // has no read entry; once it has one, the file must load.
  int32_t needsReader = ftUnknown;
  // The test decides on a changed size by width > 0 alone, so height must be set whenever width
  // is, as in 126 x 126 for the BGGR file.
  int width = 0, height = 0;  // the picture's size where it differs from the reference tool's (0: the same)
};
// Worked example behind the tolerance of 7 used with this reason: a full 5-bit value 31 shifted
// into the high bits gives 248, while bit replication gives 255, a difference of 7.
constexpr const char* kFiveBitFields =
    "5- and 6-bit fields land in the high bits with zero low bits (5-bit white is 248); the reference tool "
    "replicates the bits";
// Paired with -1 and explicit sizes, so only the smaller dimensions are checked.
constexpr const char* kDemosaicBorder =
    "a demosaiced picture is one pixel smaller on every side than the sensor area the reference tool reports";
constexpr const char* kCMYKProfile =
    "CMYK goes through the built-in CMYK profile into RGB; the reference tool uses the plain 255 - C - K formula";
constexpr const char* kDICOMWindowStretch =
    "the stored window is followed by a stretch of the windowed values to the full range; the reference "
    "applies the window only";
// Looked up by the exact manifest file string, so a renamed corpus file loses its entry and falls
// back to the manifest's tolerance.
const std::map<std::string, Deviation> kDeviations = {
    {"dicom/MR_small.dcm", {-1, kDICOMWindowStretch}},
    {"dicom/MR_small_RLE.dcm", {-1, kDICOMWindowStretch}},
    {"dicom/MR_small_implicit.dcm", {-1, kDICOMWindowStretch}},
    {"dicom/gen_mono1.dcm", {-1, kDICOMWindowStretch}},
    {"dicom/JPEG2000.dcm", {1, "JPEG 2000 frames need the JPEG 2000 reader", true, ftJ2K}},
    {"dicom/MR_small_jp2klossless.dcm", {-1, kDICOMWindowStretch, true, ftJ2K}},
    {"bmp/rgb16.bmp", {7, kFiveBitFields}},
    {"bmp/rgb16-565.bmp", {7, kFiveBitFields}},
    {"bmp/gen_rgb565_v5.bmp", {7, kFiveBitFields}},
    {"pxm/hopper.pnm",
     {-1, "the registry lists PXM, PPM, PGM and PBM: a .pnm name is no known format to a load by extension", true}},
    {"jpeg/gen_cmyk_adobe.jpg", {-1, kCMYKProfile}},
    {"jpeg/gen_ycck.jpg", {-1, kCMYKProfile}},
    {"jpeg/pil_sample_cmyk.jpg", {-1, kCMYKProfile}},
    {"tiff/gen_cmyk_lzw_planar.tif", {-1, kCMYKProfile}},
    {"tiff/tiff_strip_cmyk_16l_jpeg.tif", {-1, kCMYKProfile}},
    {"tiff/tiff_strip_cmyk_jpeg.tif", {-1, kCMYKProfile}},
    {"tiff/tiff_tiled_cmyk_jpeg.tif", {-1, kCMYKProfile}},
    {"tiff/pil136.tiff",
     {-1, "four samples with associated alpha: colour is kept premultiplied (only five or more samples are divided)"}},
    {"tiff/rdf.tif", {-1, "palette with a second sample: alpha is taken as 255 minus the sample"}},
    {"tiff/hopper.Lab.tif", {-1, "CIELab goes through the library's own Lab conversion"}},
    {"psd/gen_layers.psd",
     {1,
      "16-bit samples: the high byte is kept, the reference rounds (the file is 16-bit though its row does not "
      "say so)"}},
    {"raw/gen_cfa_bggr8_MM.dng", {-1, kDemosaicBorder, false, ftUnknown, 126, 126}},
    {"raw/gen_cfa_grbg16_odd.dng", {-1, kDemosaicBorder, false, ftUnknown, 154, 100}},
    {"tga/gen_rgb16_bottomup.tga", {7, kFiveBitFields}},
    {"tga/p_16.tga", {7, kFiveBitFields}},
    {"tga/rgba16.tga",
     {7,
      "16-bit pixels: bit 15 is not alpha (the image loads opaque), and 5-bit values are multiplied by 8 "
      "(31 gives 248; the reference tool scales to 255)"}},
};

// The picture as the references show it. A GIF holding one image keeps that
// image's own size and position (a logical screen appears only when frames
// are composed); its reference shows the logical screen, transparent outside
// the image, so the image is put there first.
testutil::RGBAImage AsShown(TImageIO& io, const std::string& category) {
  // Reached only after a load that returned true without aborting, through the else-if chain in
  // the test.
  testutil::RGBAImage image = testutil::BitmapToRGBA(*io.IEBitmap());
  const TIOParamsVals& p = io.Params();
  // Non-GIF pictures and GIFs with several images come back unchanged.
  if (category != "gif" || p.ImageCount() != 1) return image;
  testutil::RGBAImage screen;
  // Each side is the larger of the logical screen and the image's far edge, so the copy below
  // never runs past the buffer; a WinWidth of 10 with XPos 4 and an 8-pixel image gives 12.
  screen.width = std::max(p.GIF_WinWidth(), p.GIF_XPos() + image.width);
  screen.height = std::max(p.GIF_WinHeight(), p.GIF_YPos() + image.height);
  screen.hasAlpha = true;
  // Four zero bytes per pixel: everything outside the image is transparent black, as in the
  // reference.
  screen.pixels.assign(size_t(screen.width) * size_t(screen.height) * 4, 0);
  // Copies one image row at a time to its offset on the screen, since the two buffers differ in
  // width.
  for (int32_t y = 0; y < image.height; ++y)
    std::copy_n(&image.pixels[size_t(y) * size_t(image.width) * 4], size_t(image.width) * 4,
                &screen.pixels[(size_t(p.GIF_YPos() + y) * size_t(screen.width) + size_t(p.GIF_XPos())) * 4]);
  return screen;
}

// One manifest line, with numbers already parsed.
struct Row {
  std::string file, category, expect, ref;
  int width = 0, height = 0;
  int images = 0;
  int tolerance = -1;  // -1: n/a
};

// Rereads the manifest on every call; std::atoi turns empty or non-numeric size and count cells
// into 0.
std::vector<Row> ManifestRows() {
  auto t = testutil::ReadTsv(testutil::CorpusDir() + "/manifest.tsv");
  int cFile = t.Column("file"), cCat = t.Column("category"), cW = t.Column("width"), cH = t.Column("height"),
      cRef = t.Column("ref"), cTol = t.Column("tolerance"), cExp = t.Column("expect"),
      cImages = t.Column("images");
  std::vector<Row> rows;
  for (const auto& r : t.rows) {
    Row row;
    row.file = r[size_t(cFile)];
    row.category = r[size_t(cCat)];
    row.width = std::atoi(r[size_t(cW)].c_str());
    row.height = std::atoi(r[size_t(cH)].c_str());
    row.images = std::atoi(r[size_t(cImages)].c_str());
    row.ref = r[size_t(cRef)];
    const std::string& tol = r[size_t(cTol)];
    // An empty cell and "n/a" both become -1, which later means no comparison.
    row.tolerance = (tol.empty() || tol == "n/a") ? -1 : std::atoi(tol.c_str());
    row.expect = r[size_t(cExp)];
    rows.push_back(row);
  }
  return rows;
}

// The std::set removes duplicates and sorts the names; "none" keeps at least one parameter so the
// suite is instantiated, and the test skips it.
std::vector<std::string> Categories() {
  std::set<std::string> cats;
  for (const auto& r : ManifestRows())
    if (kSupportedCategories.count(r.category)) cats.insert(r.category);
  std::vector<std::string> v(cats.begin(), cats.end());
  if (v.empty()) v.push_back("none");
  return v;
}

class CorpusLoad : public ::testing::TestWithParam<std::string> {};

// Failures go through ADD_FAILURE, so one bad file does not stop the rest of its category and the
// summary line is always printed.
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
    // Format -1 lets the reader be chosen from the file name; exceptions are caught so a raising
    // reader is reported as a failure instead of ending the test.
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
    auto dev = kDeviations.find(row.file);
    bool refused = dev != kDeviations.end() && dev->second.refused;
    // A refusal tied to a format is cleared as soon as that format has a Read entry; the file must
    // then load like any other.
    if (refused && dev->second.needsReader != ftUnknown) {
      const TIEFormatDescriptor* reader = IEFindFormat(dev->second.needsReader);
      refused = !reader || !reader->Read;
    }
    // Only the size check uses the deviation's dimensions; the reference comparison still reports
    // a size mismatch on its own.
    const bool resized = dev != kDeviations.end() && dev->second.width > 0;
    const int expectedWidth = resized ? dev->second.width : row.width;
    const int expectedHeight = resized ? dev->second.height : row.height;
    // Refused files must fail cleanly: false returned and Aborting set.
    if (row.expect == "ok" && refused) {
      if (!error.empty())
        fail("raised " + error + " instead of returning false");
      else if (ok || !io.Aborting())
        fail("loaded, but the deviation table says it is refused");
    } else if (row.expect == "ok") {
      // Checks run in order and the first failing one is the only one reported for the file.
      if (!error.empty())
        fail("raised " + error);
      else if (!ok || io.Aborting())
        fail("load failed");
      else if (const auto image = AsShown(io, category); image.width != expectedWidth || image.height != expectedHeight)
        fail("size " + std::to_string(image.width) + "x" + std::to_string(image.height) + ", expected " +
             std::to_string(expectedWidth) + "x" + std::to_string(expectedHeight));
      else if (kCountedCategories.count(category) && io.Params().ImageCount() != row.images)
        fail("ImageCount " + std::to_string(io.Params().ImageCount()) + ", expected " + std::to_string(row.images));
      else if (row.ref != "-" && row.tolerance >= 0) {
        // A deviation entry wins even when its value is larger than the manifest's or -1; this
        // point is reached only when the manifest names a reference ("-" means none) and gives a
        // tolerance of 0 or more.
        int allowed = dev != kDeviations.end() ? dev->second.maxColourDifference : row.tolerance;
        if (allowed >= 0) {
          testutil::RGBAImage ref;
          if (!testutil::ReadPNG(testutil::CorpusDir() + "/" + row.ref, ref)) {
            fail("cannot read reference " + row.ref);
          } else {
            // Alpha is compared only when the loaded picture has an alpha channel.
            auto cmp = testutil::CompareWithReference(image, ref, image.hasAlpha);
            int diff = std::max(cmp.worstColour, cmp.worstAlpha);
            // The worst difference is tracked across every compared file, passing ones included,
            // for the summary line.
            if (diff > worst) {
              worst = diff;
              worstFile = row.file;
            }
            if (!cmp.sizeMatches)
              fail("size differs from the reference");
            else if (diff > allowed)
              fail("differs from the reference by " + std::to_string(diff) + " (allowed " + std::to_string(allowed) +
                   ") at " + std::to_string(cmp.worstX) + "," + std::to_string(cmp.worstY));
          }
        }
      }
    } else if (row.expect == "fail") {
      // Rows expecting "fail" follow the same rule as refused files; "either" rows reach no check
      // at all.
      if (!error.empty())
        fail("raised " + error + " instead of returning false");
      else if (ok || !io.Aborting())
        fail("loaded, but must be refused");
    }
    // "either": any outcome but a crash or a sanitizer report.
    if (good)
      ++passed;
    else
      ++failed;
  }
  // Printed whatever the outcome, with the file that had the largest difference when there is one.
  std::printf("corpus %-10s files %3d passed %3d failed %3d worst difference %d%s%s\n", category.c_str(), files, passed,
              failed, worst, worstFile.empty() ? "" : " in ", worstFile.c_str());
}

// Each category becomes its own test, named by the category, as in
// Categories/CorpusLoad.EveryFileLoadsAsExpected/png.
INSTANTIATE_TEST_SUITE_P(Categories, CorpusLoad, ::testing::ValuesIn(Categories()),
                         [](const auto& info) { return info.param; });

}  // namespace
