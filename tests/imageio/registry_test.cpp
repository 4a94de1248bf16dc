/*
 * Checks the global table of file formats: the rows present at start-up, lookup by id and by
 * extension, the splitting of extension lists, and adding and removing rows. kRows is the expected
 * start-up table and is compared index by index, so its order is part of what is tested. Tests
 * that only read the table use plain TEST. Tests that call RegisterFormatInfo or
 * UnregisterFormatInfo use the RegistryTest fixture, which copies IEGlobalSettings().FileFormats
 * before the test and writes the copy back afterwards. The extension lookups run as a
 * parameterised suite over one table of cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats.h"
#include "ieregistry.h"
#include "iesettings.h"
#include "iestreams.h"

namespace {

// Tests that change the registry put the start-up rows back afterwards.
class RegistryTest : public ::testing::Test {
protected:
  // The whole vector is copied here and written back in TearDown, so rows a test appends or
  // removes never reach a later test, whatever order gtest runs them in.
  void SetUp() override { fSaved = IEGlobalSettings().FileFormats; }
  void TearDown() override { IEGlobalSettings().FileFormats = fSaved; }

private:
  std::vector<TIEFileFormatInfo> fSaved;
};

// Mirrors the compared fields of TIEFileFormatInfo; Reader and Writer stand for whether
// ReadFunction and WriteFunction are set, not for the functions themselves.
struct ExpectedRow {
  int32_t FileType;
  const char* FullName;
  const char* Extensions;
  const char* SuitableExtension;
  TPreviewParams DialogPage;
  bool Reader, Writer;
};

// Registration order matters: id 21 comes right after 5 and 28 right after 8, so an id is not the
// row's index. An empty Extensions string, as on the raw bitmap row, gives ExtensionCount 0.
const ExpectedRow kRows[] = {
    {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", ppTIFF, true, true},
    {2, "CompuServe Bitmap", "GIF", "gif", ppGIF, true, true},
    {3, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", "jpeg", ppJPEG, true, true},
    {4, "PaintBrush", "PCX", "pcx", ppPCX, true, true},
    {5, "Windows Bitmap", "BMP;DIB;RLE", "bmp", ppBMP, true, true},
    {21, "Raw Bitmap", "", "", 0, true, true},
    {6, "Windows Icon", "ICO", "ico", 0, true, true},
    {7, "Windows Cursor", "CUR", "cur", 0, true, false},
    {8, "Portable Network Graphics", "PNG", "png", ppPNG, true, true},
    {28, "DICOM Bitmap", "DCM;DIC;DICOM;V2", "dicom", 0, true, true},
    {9, "Windows Metafile", "WMF", "wmf", 0, true, false},
    {10, "Enhanced Windows Metafile", "EMF", "emf", 0, true, false},
    {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", ppTGA, true, true},
    {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", "pxm", 0, true, true},
    {16, "Wireless Bitmap", "WBMP", "wbmp", 0, true, true},
    {13, "JPEG2000", "JP2", "jp2", ppJ2000, true, true},
    {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", ppJ2000, true, true},
    {17, "PostScript Level 2", "PS;EPS", "eps", 0, false, true},
    {18, "Adobe PDF", "PDF", "pdf", 0, false, true},
    {19, "Multipage PCX", "DCX", "dcx", 0, true, true},
    {20, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2;DNG;CR3;ARW;RW2;NRW;SRW;3FR;ERF;KDC;MOS;MEF;IIQ;RWL",
     "raw", 0, true, false},
    {24, "Photoshop PSD", "PSD", "psd", 0, true, true},
    {25, "Vectorial objects", "IEV", "iev", 0, true, true},
    {26, "Layers", "LYR", "lyr", 0, true, true},
    {27, "Layers and objects", "ALL", "all", 0, true, true},
    {29, "Microsoft HD Photo", "WDP;HDP;JXR", "hdp", 0, true, true},
    // Beyond the original rows.
    {30, "High Efficiency Image File", "HEIC;HEIF;HIF", "heic", 0, true, false},
    {31, "AV1 Image File", "AVIF;AVIFS", "avif", 0, true, false},
    {32, "WebP", "WEBP", "webp", 0, true, false},
};

TEST(Registry, StartUpRowsInRegistrationOrder) {
  // The expected table includes the HD Photo row (id 29), so the test stops here with a clear
  // message if the decoder is not linked, rather than later with a size mismatch.
  ASSERT_TRUE(IEHDPhotoAvailable()) << "this build links the HD Photo decoder";
  const auto& rows = IEGlobalSettings().FileFormats;
  ASSERT_EQ(rows.size(), std::size(kRows));
  // One empty memory stream serves every row; each built-in TryFunction must answer false on it.
  TMemoryStream empty;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ", id " + std::to_string(kRows[i].FileType));
    const auto& row = rows[i];
    EXPECT_EQ(row.FileType, kRows[i].FileType);
    EXPECT_EQ(row.FullName, kRows[i].FullName);
    EXPECT_EQ(row.Extensions, kRows[i].Extensions);
    EXPECT_EQ(row.SuitableExtension, kRows[i].SuitableExtension);
    EXPECT_EQ(row.DialogPage, kRows[i].DialogPage);
    EXPECT_EQ(bool(row.ReadFunction), kRows[i].Reader);
    EXPECT_EQ(bool(row.WriteFunction), kRows[i].Writer);
    EXPECT_TRUE(row.InternalFormat);
    // Built-in formats are found by detection's own tests, never by the row's.
    ASSERT_TRUE(row.TryFunction);
    EXPECT_FALSE(row.TryFunction(empty, row.FileType));
  }
}

TEST(Registry, FormatsOutsideTheRegistryHaveNoRow) {
  // ftAVI, ftWMV and ftMPEG have ids but no row, and 33 and -1 lie outside the table;
  // FormatInfoById returns nullptr for each of them.
  for (int32_t id : {int32_t(ftUnknown), int32_t(ftAVI), int32_t(ftWMV), int32_t(ftMPEG), 33, -1}) EXPECT_EQ(FormatInfoById(id), nullptr) << id;
  ASSERT_NE(FormatInfoById(ftHDP), nullptr);
  EXPECT_EQ(FormatInfoById(ftHDP)->FullName, "Microsoft HD Photo");
}

struct ExtensionCase {
  const char* Extension;
  int32_t Expected;  // 0: no row
};

class ExtensionLookup : public ::testing::TestWithParam<ExtensionCase> {};

// Each case gives the id of the row FormatInfoByExtension returns, or 0 when it returns nullptr.
TEST_P(ExtensionLookup, FindsTheFirstRowListingTheExtension) {
  const ExtensionCase& c = GetParam();
  const TIEFileFormatInfo* row = FormatInfoByExtension(c.Extension);
  EXPECT_EQ(row ? row->FileType : 0, c.Expected) << "extension \"" << c.Extension << "\"";
}

// The cases show that matching ignores case (".JpE" finds 3) and that the leading dot is optional
// ("jpeg"). One dot is removed at most, so "..jpg" fails. The trailing space in "tif " and the ";"
// separator alone find nothing either. ".pnm" is not in the PXM;PPM;PGM;PBM list.
INSTANTIATE_TEST_SUITE_P(
    Registry, ExtensionLookup,
    ::testing::Values(ExtensionCase{".jpg", 3}, ExtensionCase{".JPG", 3}, ExtensionCase{"jpeg", 3},
                      ExtensionCase{".JpE", 3}, ExtensionCase{".tif", 1}, ExtensionCase{"TIFF", 1},
                      ExtensionCase{".g3f", 1}, ExtensionCase{".gif", 2}, ExtensionCase{".rle", 5},
                      ExtensionCase{".cur", 7}, ExtensionCase{".v2", 28}, ExtensionCase{".pix", 11},
                      ExtensionCase{".pbm", 12}, ExtensionCase{".j2c", 14}, ExtensionCase{".eps", 17},
                      ExtensionCase{".dcx", 19}, ExtensionCase{".sr2", 20}, ExtensionCase{".NEF", 20},
                      ExtensionCase{".all", 27}, ExtensionCase{".jxr", 29}, ExtensionCase{".wdp", 29},
                      ExtensionCase{".heic", 30}, ExtensionCase{".HIF", 30}, ExtensionCase{".avif", 31},
                      ExtensionCase{".webp", 32},
                      // only one leading dot is removed, and only the whole text counts
                      ExtensionCase{"..jpg", 0}, ExtensionCase{".tif.bak", 0}, ExtensionCase{"tif ", 0},
                      ExtensionCase{"", 0}, ExtensionCase{".", 0}, ExtensionCase{".avi", 0},
                      ExtensionCase{".dng", 20}, ExtensionCase{".cr3", 20}, ExtensionCase{".pnm", 0},
                      ExtensionCase{";", 0}),
    [](const ::testing::TestParamInfo<ExtensionCase>& info) {
      // gtest names may hold only letters, digits and underscores, so every other character
      // becomes '_'. The index prefix keeps names distinct, e.g. "" gives "28_" and "." gives
      // "29__". The uint8_t cast keeps bytes above 127 from reaching isalnum as negative values.
      std::string name = std::to_string(info.index) + "_";
      for (const char* p = info.param.Extension; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
      return name;
    });

TEST(Registry, ExtensionListsSplitAtSemicolons) {
  // The raw list has 26 pieces: index 13 is DNG and 25 is RWL. Indexes 26 and -1 lie outside it
  // and give "".
  EXPECT_EQ(ExtensionCount(ftRAW), 26);
  EXPECT_EQ(ExtensionAt(ftRAW, 0), "CRW");
  EXPECT_EQ(ExtensionAt(ftRAW, 12), "SR2");
  EXPECT_EQ(ExtensionAt(ftRAW, 13), "DNG");
  EXPECT_EQ(ExtensionAt(ftRAW, 25), "RWL");
  EXPECT_EQ(ExtensionAt(ftRAW, 26), "");
  EXPECT_EQ(ExtensionAt(ftRAW, -1), "");
  EXPECT_EQ(ExtensionCount(ftGIF), 1);
  EXPECT_EQ(ExtensionAt(ftGIF, 0), "GIF");
  // An empty list gives 0 pieces, not one empty piece; an id with no row also gives 0 and "".
  EXPECT_EQ(ExtensionCount(ftBMPRAW), 0) << "the raw bitmap row has no extensions";
  EXPECT_EQ(ExtensionCount(ftAVI), 0) << "no row";
  EXPECT_EQ(ExtensionAt(ftAVI, 0), "");
}

// An empty SuitableExtension is filled with the first piece of Extensions as stored ("MVX" from
// "MVX;MVY"). The new row goes at the back of the table, and its second piece is found by
// extension too.
TEST_F(RegistryTest, RegisterFillsAnEmptySuitableExtensionAndAppends) {
  TIEFileFormatInfo info;
  info.FileType = 100;
  info.FullName = "Test format";
  info.Extensions = "MVX;MVY";
  info.InternalFormat = false;
  RegisterFormatInfo(info);
  const TIEFileFormatInfo* row = FormatInfoById(100);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->SuitableExtension, "MVX");
  EXPECT_EQ(&IEGlobalSettings().FileFormats.back(), row) << "appended after the built-in rows";
  EXPECT_EQ(FormatInfoByExtension(".mvy"), row);
  EXPECT_EQ(ExtensionCount(100), 2);

  // The same info object is reused, so each later registration differs only in the fields set
  // again.
  info.FileType = 101;
  info.Extensions = "MVZ";
  info.SuitableExtension = "zz";
  RegisterFormatInfo(info);
  EXPECT_EQ(FormatInfoById(101)->SuitableExtension, "zz") << "a given suitable extension is kept";

  info.FileType = 102;
  info.Extensions = "";
  info.SuitableExtension = "";
  RegisterFormatInfo(info);
  // With no extensions there is no first piece, so SuitableExtension stays empty.
  EXPECT_EQ(FormatInfoById(102)->SuitableExtension, "");
}

// A second row may reuse ftJPEG and the extension JPG: both lookups return the built-in row, which
// comes first. MVX, listed only by the new row, still finds that row.
TEST_F(RegistryTest, LookupsReturnTheFirstMatchInRegistrationOrder) {
  TIEFileFormatInfo info;
  info.FileType = ftJPEG;
  info.FullName = "Second JPEG";
  info.Extensions = "JPG;MVX";
  RegisterFormatInfo(info);
  EXPECT_EQ(FormatInfoById(ftJPEG)->FullName, "JPEG Bitmap");
  EXPECT_EQ(FormatInfoByExtension("jpg")->FullName, "JPEG Bitmap");
  EXPECT_EQ(FormatInfoByExtension("mvx")->FullName, "Second JPEG");
}

// Only the built-in JPEG row at index 2 is removed, so the size returns to before. ".jpg" then
// finds nothing, because the remaining ftJPEG row lists only MVX. PCX moves up from index 3 to 2.
TEST_F(RegistryTest, UnregisterRemovesOnlyTheFirstRowWithTheId) {
  const size_t before = IEGlobalSettings().FileFormats.size();
  TIEFileFormatInfo info;
  info.FileType = ftJPEG;
  info.FullName = "Second JPEG";
  info.Extensions = "MVX";
  RegisterFormatInfo(info);

  UnregisterFormatInfo(ftJPEG);
  ASSERT_EQ(IEGlobalSettings().FileFormats.size(), before);
  ASSERT_NE(FormatInfoById(ftJPEG), nullptr);
  EXPECT_EQ(FormatInfoById(ftJPEG)->FullName, "Second JPEG");
  EXPECT_EQ(FormatInfoByExtension(".jpg"), nullptr);
  EXPECT_EQ(IEGlobalSettings().FileFormats[2].FileType, ftPCX) << "the order of the others is kept";

  // An id that no row has is ignored, with no error and no change.
  UnregisterFormatInfo(12345);
  EXPECT_EQ(IEGlobalSettings().FileFormats.size(), before) << "an unknown id changes nothing";
}

}  // namespace
