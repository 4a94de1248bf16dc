// Every TIFF file of the shared corpus read the way a file load reads it (a
// file stream behind an 8192-byte buffered stream, offsets from the header)
// and compared with its reference rendering within the manifest's tolerance.
// Files a reader must refuse have to fail; damaged files only must not crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "ieexceptions.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "refimage.h"
#include "testutil.h"
#include "tiff/tiffreader.h"

namespace {

// Files whose pixels differ from the reference on purpose, because a rule of
// the reader makes them differ; they must still load (or be refused, for
// layouts the reader does not take).
enum TDeviationKind { kPixelsDiffer, kAlphaDiffers, kRefused };
// A file whose reference rendering is known to differ. The kind selects which comparison is
// skipped, and the reason is printed with the measured differences.
struct TDeviation {
  const char* file;
  TDeviationKind kind;
  const char* reason;
};
const TDeviation kDeviations[] = {
    {"tiff/pil136.tiff", kPixelsDiffer,
     "four samples with associated alpha: colour is kept premultiplied (only five or more samples are divided)"},
    {"tiff/rdf.tif", kAlphaDiffers, "palette with a second sample: alpha is taken as 255 minus the sample"},
    {"tiff/hopper.Lab.tif", kPixelsDiffer, "CIELab goes through the library's own Lab conversion"},
};

// A linear search on the exact corpus-relative path. It returns null for every file not listed.
const TDeviation* FindDeviation(const std::string& file) {
  for (const TDeviation& d : kDeviations)
    if (file == d.file) return &d;
  return nullptr;
}

struct TCorpusFile {
  std::string file, expect;
  std::string latitude, longitude;  // signed decimal degrees from gps.tsv; empty: no position
  // images is the page count the reader must report.
  int width = 0, height = 0, images = 0, tolerance = -1;  // -1: no pixel comparison
  std::string ref;
};

// Reads the manifest and returns no files when it is absent. "tiff" rows are taken whatever their
// extension. "gps" and "broken" rows are taken only when they end in .tif or .tiff.
std::vector<TCorpusFile> CorpusFiles() {
  std::vector<TCorpusFile> out;
  const std::string manifest = testutil::CorpusDir() + "/manifest.tsv";
  if (!testutil::FileExists(manifest)) return out;
  const testutil::TsvTable t = testutil::ReadTsv(manifest);
  const int cFile = t.Column("file"), cCat = t.Column("category"), cW = t.Column("width"),
            cH = t.Column("height"), cImages = t.Column("images"), cRef = t.Column("ref"),
            cTol = t.Column("tolerance"), cExpect = t.Column("expect");
  for (const auto& row : t.rows) {
    const std::string& file = row[size_t(cFile)];
    const std::string& cat = row[size_t(cCat)];
    const bool tif = file.size() > 4 && (file.ends_with(".tif") || file.ends_with(".tiff"));
    if (!(cat == "tiff" || (tif && (cat == "gps" || cat == "broken")))) continue;
    TCorpusFile f;
    f.file = file;
    f.expect = row[size_t(cExpect)];
    f.width = std::atoi(row[size_t(cW)].c_str());
    f.height = std::atoi(row[size_t(cH)].c_str());
    f.images = std::atoi(row[size_t(cImages)].c_str());
    // "-" in the manifest means there is no reference image.
    f.ref = row[size_t(cRef)] == "-" ? "" : row[size_t(cRef)];
    const std::string& tol = row[size_t(cTol)];
    // A non-numeric tolerance other than "n/a" becomes 0 through atoi, which demands an exact
    // match.
    f.tolerance = tol.empty() || tol == "n/a" ? -1 : std::atoi(tol.c_str());
    out.push_back(f);
  }
  const std::string gps = testutil::CorpusDir() + "/gps.tsv";
  if (testutil::FileExists(gps)) {
    const testutil::TsvTable g = testutil::ReadTsv(gps);
    const int gFile = g.Column("file"), gHas = g.Column("has_gps"), gLat = g.Column("lat_decimal"),
              gLon = g.Column("lon_decimal");
    // GPS rows are matched to manifest rows by path, and only rows with has_gps "1" count. When a
    // path appears more than once, the last row wins.
    for (TCorpusFile& f : out)
      for (const auto& row : g.rows)
        if (row[size_t(gFile)] == f.file && row[size_t(gHas)] == "1") {
          f.latitude = row[size_t(gLat)];
          f.longitude = row[size_t(gLon)];
        }
  }
  return out;
}

// Tallies are static so they add up over every parameter of the suite and are printed once in
// TearDownTestSuite.
class TIFFCorpus : public ::testing::TestWithParam<TCorpusFile> {
protected:
  // The references turn CMYK into RGB by the plain formula, without a profile.
  static void SetUpTestSuite() {
    fSavedProfile = IEGlobalSettings().UseCMYKProfile;
    IEGlobalSettings().UseCMYKProfile = false;
  }
  static void TearDownTestSuite() {
    IEGlobalSettings().UseCMYKProfile = fSavedProfile;
    std::printf("TIFF corpus: %d files, %d passed, %d failed, worst difference %d (%s), %d deviations\n", fFiles,
                fPassed, fFiles - fPassed, fWorst, fWorstFile.c_str(), fDeviations);
  }
  static bool fSavedProfile;
  static int fFiles, fPassed, fWorst, fDeviations;
  static std::string fWorstFile;
};
bool TIFFCorpus::fSavedProfile = true;
int TIFFCorpus::fFiles = 0, TIFFCorpus::fPassed = 0, TIFFCorpus::fWorst = 0, TIFFCorpus::fDeviations = 0;
std::string TIFFCorpus::fWorstFile = "-";

TEST_P(TIFFCorpus, MatchesReference) {
  const TCorpusFile& f = GetParam();
  ++fFiles;
  const std::string path = testutil::CorpusDir() + "/" + f.file;
  const TDeviation* dev = FindDeviation(f.file);
  if (dev) ++fDeviations;

  TIEBitmap bmp;
  bmp.SetLocation(ieMemory);
  TIOParamsVals params;
  std::unique_ptr<TIEMask> mask;
  bool aborted = false;
  int32_t count = 0;
  {
    // The streams are scoped so the file is closed before the comparison.
    TFileStream file(path);
    TIEBufferedReadStream buffered(&file, 8192);
    TProgressRec prog;
    prog.Aborting = &aborted;
    try {
      ReadTIFFStream(&bmp, buffered, count, &params, prog, false, mask, true, false, false, false, nullptr);
    } catch (const EIEException&) {
      aborted = true;  // a decompression library's error reaches the caller
    }
  }
  // For "either" files any outcome passes; reaching this line without a crash is the test.
  if (f.expect == "either") {
    ++fPassed;
    return;
  }
  if (f.expect == "fail" || (dev && dev->kind == kRefused)) {
    EXPECT_TRUE(aborted) << f.file;
    if (aborted) ++fPassed;
    return;
  }
  ASSERT_FALSE(aborted) << f.file;
  EXPECT_EQ(count, f.images) << f.file;
  // The position the EXIF hand-off found in the file's GPS directory.
  if (!f.latitude.empty()) {
    EXPECT_NEAR(params.EXIF_GPSLatitude(), std::atof(f.latitude.c_str()), 1e-6) << f.file;
    EXPECT_NEAR(params.EXIF_GPSLongitude(), std::atof(f.longitude.c_str()), 1e-6) << f.file;
  }
  ASSERT_EQ(bmp.Width(), f.width) << f.file;
  ASSERT_EQ(bmp.Height(), f.height) << f.file;
  if (f.ref.empty() || f.tolerance < 0) {
    ++fPassed;
    return;
  }
  testutil::RGBAImage ref;
  ASSERT_TRUE(testutil::ReadPNG(testutil::CorpusDir() + "/" + f.ref, ref)) << f.ref;
  ASSERT_EQ(ref.width, f.width);
  ASSERT_EQ(ref.height, f.height);
  // Every format is converted to 24-bit RGB before comparing. The index x * 3 + 2 - c shows its
  // bytes are blue, green, red: reference red (c = 0) is compared with byte 2.
  if (bmp.PixelFormat() != ie24RGB) bmp.SetPixelFormat(ie24RGB);
  // Without a mask, or with a full one, every pixel counts as opaque (255), so a reference with
  // any transparency shows up as an alpha difference.
  const bool ownAlpha = mask && !mask->Full();

  int colour = 0, alpha = 0;
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < f.width; ++x) {
      const uint8_t* r = &ref.pixels[(size_t(y) * size_t(f.width) + size_t(x)) * 4];
      const int a = ownAlpha ? mask->GetPixel(x, y) : 255;
      // The alpha difference is taken before fully transparent pixels are skipped, so those pixels
      // still count for alpha.
      alpha = std::max(alpha, std::abs(a - r[3]));
      if (r[3] == 0) continue;  // colour of fully transparent pixels is not defined
      for (int c = 0; c < 3; ++c) colour = std::max(colour, std::abs(int(row[x * 3 + 2 - c]) - int(r[c])));
    }
  }
  // kPixelsDiffer skips both colour and alpha, and kAlphaDiffers skips only alpha. kRefused files
  // never get this far.
  const bool pixelsSkipped = dev && dev->kind == kPixelsDiffer;
  const bool alphaSkipped = dev && (dev->kind == kAlphaDiffers || pixelsSkipped);
  // The worst difference tracks only colour that was actually checked.
  if (!pixelsSkipped && colour > fWorst) {
    fWorst = colour;
    fWorstFile = f.file;
  }
  bool ok = true;
  if (!pixelsSkipped) {
    EXPECT_LE(colour, f.tolerance) << f.file;
    ok = ok && colour <= f.tolerance;
  }
  if (!alphaSkipped) {
    EXPECT_LE(alpha, f.tolerance) << f.file << " (alpha)";
    ok = ok && alpha <= f.tolerance;
  }
  if (dev) std::printf("  deviation %s: colour %d, alpha %d: %s\n", f.file.c_str(), colour, alpha, dev->reason);
  if (ok) ++fPassed;
}

// Test names are the paths with every non-alphanumeric character turned into '_', so
// "tiff/rdf.tif" becomes "tiff_rdf_tif".
INSTANTIATE_TEST_SUITE_P(Files, TIFFCorpus, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<TCorpusFile>& i) {
                           std::string n = i.param.file;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });
// Without a manifest the parameter list is empty, and this keeps gtest from reporting that as an
// error.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TIFFCorpus);

}  // namespace
