/*
 * Checks TIOParamsVals, the record of image parameters and metadata. The tests cover GPS text and
 * decimal views, setters that fan one value out to several fields, the resolution and its EXIF
 * mirror, EXIF tag presence, the reset and default methods, Assign, delay times, format names,
 * EXIF date-times, DICOM compression and the lazily made objects. The field table behind access by
 * key is used generically: MutateAll writes a changed value into every read-write row through its
 * typed accessor, and RowText prints a row as text, so together they compare whole records. Every
 * Params test runs twice, once with a full stop and once with a comma as the global decimal
 * separator, on which the GPS text checks depend.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "ieicc.h"
#include "ieimagingannot.h"
#include "ieparams.h"
#include "iesettings.h"

namespace {

// Every test runs once with a full stop and once with a comma as the
// locale's decimal separator.
class Params : public ::testing::TestWithParam<std::string> {
protected:
  // The separator is a global setting, so SetUp saves it and TearDown puts it back to keep other
  // suites unaffected.
  void SetUp() override {
    saved_ = IEGlobalSettings().DecimalSeparator;
    IEGlobalSettings().DecimalSeparator = GetParam();
  }
  void TearDown() override { IEGlobalSettings().DecimalSeparator = saved_; }
  // True for the comma run, where GPS seconds always print two decimals.
  bool Comma() const { return GetParam() == ","; }

private:
  std::string saved_ = ".";
};

INSTANTIATE_TEST_SUITE_P(Separators, Params, ::testing::Values(std::string("."), std::string(",")),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           return std::string(i.param == "," ? "Comma" : "FullStop");
                         });

// A stable, non-null TImageIO pointer made from a static int; the tests only pass it as the owner
// and compare it, with the owner callbacks given separately.
TImageIO* FakeOwner() {
  static int dummy;
  return reinterpret_cast<TImageIO*>(&dummy);
}

// Copies the characters of s, embedded zero bytes included, into a byte vector for marker
// comparisons.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// ------------------------------------------------------------------ GPS text

struct GPSTextCase {
  double Degrees, Minutes, Seconds;
  // Ref is stored as given; the expected text shows it trimmed and upper-cased.
  std::string Ref;
  std::string FullStop;  // expected with '.' as separator
  std::string Comma;     // expected with ','
};

const GPSTextCase kGPSTextCases[] = {
    {48, 51.504, 0, "N", "48° 51' 30.24\" N", "48° 51' 30,24\" N"},
    {2, 17, 40.2, "e", "2° 17' 40.2\" E", "2° 17' 40,20\" E"},
    {0, 0, 0, "N", "0° 0' 0\" N", "0° 0' 0,00\" N"},
    // fractions of degrees and minutes go on into the seconds
    {12, 30.5, 10, "S", "12° 30' 40\" S", "12° 30' 40,00\" S"},
    {48.8584, 0, 0, "N", "48° 51' 30.24\" N", "48° 51' 30,24\" N"},
    {22.9068, 0, 0, "S", "22° 54' 24.48\" S", "22° 54' 24,48\" S"},
    {10.5, 15.5, 1, "E", "10° 45' 31\" E", "10° 45' 31,00\" E"},
    // lower-case reference shown upper-case
    {45, 0, 0, "s", "45° 0' 0\" S", "45° 0' 0,00\" S"},
    // degrees and decimal minutes: the seconds come from the minutes
    {0, 30, 0, "N", "0° 30' 0\" N", "0° 30' 0,00\" N"},
    // no reference: ends with the double quote and a blank
    {10, 0, 0, "", "10° 0' 0\" ", "10° 0' 0,00\" "},
    // degrees 0 and no reference: nothing, whatever the rest holds
    {0, 12, 34, "", "", ""},
    {0, 0, 0, "", "", ""},
    // two decimals, rounded, never carried into the minutes
    {1, 2, 59.999, "N", "1° 2' 60\" N", "1° 2' 60,00\" N"},
    {1, 2, 0.004, "N", "1° 2' 0\" N", "1° 2' 0,00\" N"},
    {7, 8, 9.5, "W", "7° 8' 9.5\" W", "7° 8' 9,50\" W"},
    // blanks, control characters and a trailing zero byte around the reference
    {3, 4, 5, std::string(" \tn\0", 4), "3° 4' 5\" N", "3° 4' 5,00\" N"},
    // a reference of blanks only counts as empty
    {0, 1, 1, "  ", "", ""},
};

TEST_P(Params, GPSTextOfLatitudeAndLongitude) {
  for (const auto& c : kGPSTextCases) {
    TIOParamsVals p;
    p.SetEXIF_GPSLatitudeDegrees(c.Degrees);
    p.SetEXIF_GPSLatitudeMinutes(c.Minutes);
    p.SetEXIF_GPSLatitudeSeconds(c.Seconds);
    p.SetEXIF_GPSLatitudeRef(c.Ref);
    p.SetEXIF_GPSLongitudeDegrees(c.Degrees);
    p.SetEXIF_GPSLongitudeMinutes(c.Minutes);
    p.SetEXIF_GPSLongitudeSeconds(c.Seconds);
    p.SetEXIF_GPSLongitudeRef(c.Ref);
    // Latitude and longitude get identical parts and reference, so the two formatters must agree
    // character for character.
    const std::string& want = Comma() ? c.Comma : c.FullStop;
    EXPECT_EQ(p.EXIF_GPSLatitude_Str(), want) << c.Degrees << " " << c.Minutes << " " << c.Seconds;
    EXPECT_EQ(p.EXIF_GPSLongitude_Str(), want) << c.Degrees << " " << c.Minutes << " " << c.Seconds;
  }
}

TEST_P(Params, GPSTextShowsHighBytesOfTheReferenceAsUTF8) {
  TIOParamsVals p;
  p.SetEXIF_GPSLatitudeDegrees(1);
  p.SetEXIF_GPSLatitudeRef("\xE9");  // Latin-1 e-acute, not a valid UTF-8 sequence on its own
  const std::string s = p.EXIF_GPSLatitude_Str();
  ASSERT_GE(s.size(), 2u);
  // The single high byte is taken as Latin-1 and written as its two-byte UTF-8 form, which ends
  // the text.
  EXPECT_EQ(s.substr(s.size() - 2), "\xC3\xA9");
}

// Pashto's decimal separator U+066B is two bytes in UTF-8; the text carries
// both, so it stays valid UTF-8 (and, as with a comma, keeps two decimals).
TEST(ParamsSeparator, GPSTextKeepsAMultiByteSeparatorWhole) {
  // Puts the global separator back when the test returns by any path, including a failed ASSERT.
  struct Guard {
    std::string saved = IEGlobalSettings().DecimalSeparator;
    ~Guard() { IEGlobalSettings().DecimalSeparator = saved; }
  } guard;
  IEGlobalSettings().DecimalSeparator = "\xD9\xAB";
  TIOParamsVals p;
  p.SetEXIF_GPSLatitudeRef("N");
  p.SetEXIF_GPSLatitudeDegrees(48);
  p.SetEXIF_GPSLatitudeMinutes(51.504);
  // The separator's two bytes sit whole between 30 and 24. The literal is split after the
  // separator because a hex escape would otherwise swallow the digits 2 and 4.
  EXPECT_EQ(p.EXIF_GPSLatitude_Str(), "48° 51' 30\xD9\xAB" "24\" N");
  p.SetEXIF_GPSLatitudeMinutes(51);
  // With 51 whole minutes the seconds are 0 and, as with a comma, print with two zero decimals.
  EXPECT_EQ(p.EXIF_GPSLatitude_Str(), "48° 51' 0\xD9\xAB" "00\" N");
}

// --------------------------------------------------------- GPS decimal value

struct GPSDecimalCase {
  double Degrees, Minutes, Seconds;
  std::string Ref;
  // Expected decimal views, each signed by the hemisphere of its own axis.
  double Latitude, Longitude;
};

// Decimal degrees are degrees + minutes / 60 + seconds / 3600: 10 + 30 / 60 + 36 / 3600 = 10.51,
// and 48 + 51 / 60 + 24.09 / 3600 = 48.8566916... The sign turns only for S on latitude and W on
// longitude, so an S leaves the longitude positive and a W leaves the latitude positive. After
// blanks and zero bytes are trimmed the reference must be a single letter, so SW turns neither.
const GPSDecimalCase kGPSDecimalCases[] = {
    {0, 30, 0, "N", 0.5, 0.5},
    {45, 0, 0, "S", -45, 45},
    // "S" or "W" in either case turns the sign, blanks and zero bytes around it ignored
    {45, 0, 0, "s", -45, 45},
    {45, 0, 0, " S", -45, 45},
    {45, 0, 0, std::string("s\0\0\0\0", 5), -45, 45},
    {45, 0, 0, "W", 45, -45},
    {45, 0, 0, "w", 45, -45},
    {45, 0, 0, " w \t", 45, -45},
    // only the hemisphere letter itself
    {45, 0, 0, "SW", 45, 45},
    {45, 0, 0, "n", 45, 45},
    {10, 30, 36, "S", -10.51, 10.51},
    {48, 51, 24.09, "N", 48.856691666666666, 48.856691666666666},
    {0, 0, 0, "", 0, 0},
};

TEST_P(Params, GPSDecimalDegrees) {
  for (const auto& c : kGPSDecimalCases) {
    TIOParamsVals p;
    p.SetEXIF_GPSLatitudeDegrees(c.Degrees);
    p.SetEXIF_GPSLatitudeMinutes(c.Minutes);
    p.SetEXIF_GPSLatitudeSeconds(c.Seconds);
    p.SetEXIF_GPSLatitudeRef(c.Ref);
    p.SetEXIF_GPSLongitudeDegrees(c.Degrees);
    p.SetEXIF_GPSLongitudeMinutes(c.Minutes);
    p.SetEXIF_GPSLongitudeSeconds(c.Seconds);
    p.SetEXIF_GPSLongitudeRef(c.Ref);
    // DOUBLE_EQ allows a few units in the last place, enough for a sum of three divided parts.
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitude(), c.Latitude) << "ref '" << c.Ref << "'";
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLongitude(), c.Longitude) << "ref '" << c.Ref << "'";
  }
}

// The label and the map take the hemisphere from the same letter.
TEST_P(Params, GPSTextAndSignAgreeOnTheHemisphere) {
  // References that must read south, trimmed or in lower case, followed by north and empty ones.
  const std::string refs[] = {"S", "s", " s", std::string("s\0", 2), "N", "n", ""};
  for (const std::string& ref : refs) {
    TIOParamsVals p;
    p.SetEXIF_GPSLatitudeDegrees(33);
    p.SetEXIF_GPSLatitudeMinutes(52);
    p.SetEXIF_GPSLatitudeRef(ref);
    const std::string text = p.EXIF_GPSLatitude_Str();
    // South in the text means it ends with a double quote, a blank and S; the decimal view must be
    // negative exactly then.
    const bool south = text.size() >= 3 && text.compare(text.size() - 3, 3, "\" S") == 0;
    EXPECT_EQ(south, p.EXIF_GPSLatitude() < 0) << "ref '" << ref << "', text " << text;
  }
}

// A GPS block with a reference but no angle the reader could take is no
// position; writing any angle makes it one again.
TEST_P(Params, GPSMissingAngleIsNoPositionUntilOneIsWritten) {
  using Write = void (*)(TIOParamsVals&);
  // Five ways to write the latitude angle, the last through the table's double accessor for the
  // degrees key; any one of them must end the missing state.
  const Write writes[] = {
      [](TIOParamsVals& p) { p.SetEXIF_GPSLatitudeDegrees(0); },
      [](TIOParamsVals& p) { p.SetEXIF_GPSLatitudeMinutes(0); },
      [](TIOParamsVals& p) { p.SetEXIF_GPSLatitudeSeconds(0); },
      [](TIOParamsVals& p) { p.SetEXIF_GPSLatitude(0); },
      [](TIOParamsVals& p) {  // by key
        for (const auto& f : TIOParamsVals::FieldTable())
          if (f.Key == "EXIF_GPSLATITUDEDEGREES") std::get<TIOParamsAccessor<double>>(f.Access).Set(p, 0, 0.0);
      },
  };
  for (size_t i = 0; i < std::size(writes); ++i) {
    SCOPED_TRACE(i);
    TIOParamsVals p;
    p.SetEXIF_GPSLatitudeRef("N");
    // The flag is set directly to stand for a reference read without an angle; while it is set the
    // text is empty even though the reference is N.
    p.fEXIF_GPSLatitudeMissing = true;
    EXPECT_EQ(p.EXIF_GPSLatitude_Str(), "");
    writes[i](p);
    // Writing even 0 counts as an angle, so the text shows the position at zero with its
    // reference.
    EXPECT_EQ(p.EXIF_GPSLatitude_Str(), Comma() ? "0° 0' 0,00\" N" : "0° 0' 0\" N");
  }
  TIOParamsVals p;
  p.SetEXIF_GPSLongitudeRef("E");
  p.fEXIF_GPSLongitudeMissing = true;
  EXPECT_EQ(p.EXIF_GPSLongitude_Str(), "");
  p.SetEXIF_GPSLongitudeSeconds(0);
  EXPECT_EQ(p.EXIF_GPSLongitude_Str(), Comma() ? "0° 0' 0,00\" E" : "0° 0' 0\" E");
  // ResetEXIF clears the missing flag along with the other GPS fields.
  p.fEXIF_GPSLongitudeMissing = true;
  p.ResetEXIF();
  EXPECT_FALSE(p.EXIF_GPSLongitudeMissing());
}

// Writing an altitude or its reference, directly or by key, makes it one the
// record holds; forgetting the metadata makes it absent again.
TEST_P(Params, GPSAltitudeIsHeldOnceWritten) {
  TIOParamsVals p;
  // The has-flags start false and turn true on any write, even of 0 or "0", so presence is tracked
  // apart from the value.
  EXPECT_FALSE(p.EXIF_GPSHasAltitude());
  EXPECT_FALSE(p.EXIF_GPSHasAltitudeRef());
  p.SetEXIF_GPSAltitude(0);
  p.SetEXIF_GPSAltitudeRef("0");
  EXPECT_TRUE(p.EXIF_GPSHasAltitude());
  EXPECT_TRUE(p.EXIF_GPSHasAltitudeRef());
  p.ResetEXIF();
  EXPECT_FALSE(p.EXIF_GPSHasAltitude());
  EXPECT_FALSE(p.EXIF_GPSHasAltitudeRef());
  // Writing through the table must set the flags as the direct setters do, after ResetEXIF cleared
  // them.
  for (const auto& f : TIOParamsVals::FieldTable()) {
    if (f.Key == "EXIF_GPSALTITUDE") std::get<TIOParamsAccessor<double>>(f.Access).Set(p, 0, 12.5);
    if (f.Key == "EXIF_GPSALTITUDEREF") std::get<TIOParamsAccessor<std::string>>(f.Access).Set(p, 0, "1");
  }
  EXPECT_TRUE(p.EXIF_GPSHasAltitude());
  EXPECT_TRUE(p.EXIF_GPSHasAltitudeRef());
  EXPECT_EQ(p.EXIF_GPSAltitude(), 12.5);
}

TEST_P(Params, GPSWritingDecimalDegrees) {
  TIOParamsVals p;
  // -33.5 splits into reference S, 33 degrees, 0.5 * 60 = 30 minutes and 0 seconds. The sign lives
  // only in the reference, and the decimal view rebuilds -33.5.
  p.SetEXIF_GPSLatitude(-33.5);
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "S");
  EXPECT_EQ(p.EXIF_GPSLatitudeDegrees(), 33);
  EXPECT_EQ(p.EXIF_GPSLatitudeMinutes(), 30);
  EXPECT_EQ(p.EXIF_GPSLatitudeSeconds(), 0);
  EXPECT_EQ(p.EXIF_GPSLatitude(), -33.5);
  EXPECT_EQ(p.EXIF_GPSLatitude_Str(), Comma() ? "33° 30' 0,00\" S" : "33° 30' 0\" S");

  // 151.25 gives E, 151 degrees and 0.25 * 60 = 15 minutes.
  p.SetEXIF_GPSLongitude(151.25);
  EXPECT_EQ(p.EXIF_GPSLongitudeRef(), "E");
  EXPECT_EQ(p.EXIF_GPSLongitudeDegrees(), 151);
  EXPECT_EQ(p.EXIF_GPSLongitudeMinutes(), 15);
  EXPECT_EQ(p.EXIF_GPSLongitudeSeconds(), 0);
  // A negative longitude picks W; a zero latitude picks N, so 0 counts as the positive hemisphere.
  p.SetEXIF_GPSLongitude(-0.5);
  EXPECT_EQ(p.EXIF_GPSLongitudeRef(), "W");
  EXPECT_EQ(p.EXIF_GPSLongitude(), -0.5);
  p.SetEXIF_GPSLatitude(0);
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "N");

  // the setters touch the position fields only
  EXPECT_TRUE(p.EXIF_Tags().empty());
  EXPECT_EQ(p.EXIF_GPSDestLatitudeRef(), "");
  EXPECT_EQ(p.EXIF_GPSDestLongitudeRef(), "");
}

TEST_P(Params, GPSDecimalDegreesRoundTrip) {
  // Values of both signs, tiny ones and ones near the limits must survive the split and rebuild
  // within 1e-12, with minutes and seconds each in [0, 60).
  for (double v : {-33.5, 48.8584, 2.294481, -122.4194155, 0.000277777, -179.999999, 89.5}) {
    TIOParamsVals p;
    p.SetEXIF_GPSLatitude(v);
    p.SetEXIF_GPSLongitude(v);
    EXPECT_NEAR(p.EXIF_GPSLatitude(), v, 1e-12) << v;
    EXPECT_NEAR(p.EXIF_GPSLongitude(), v, 1e-12) << v;
    EXPECT_GE(p.EXIF_GPSLatitudeMinutes(), 0);
    EXPECT_LT(p.EXIF_GPSLatitudeMinutes(), 60);
    EXPECT_GE(p.EXIF_GPSLatitudeSeconds(), 0);
    EXPECT_LT(p.EXIF_GPSLatitudeSeconds(), 60);
  }
}

// ---------------------------------------------------------- fan-out setters

struct IndexFields {
  int32_t v[6];
};
// Gathers the six image-index getters in one array so a single loop can check them together.
IndexFields Indexes(const TIOParamsVals& p) {
  return {{p.ImageIndex(), p.TIFF_ImageIndex(), p.GIF_ImageIndex(), p.DCX_ImageIndex(), p.ICO_ImageIndex(),
           p.CUR_ImageIndex()}};
}

TEST_P(Params, EveryIndexSetterSetsAllSixIndexes) {
  // Member function pointers wrapped in std::function, called as setter(p, value).
  const std::vector<std::function<void(TIOParamsVals&, int32_t)>> setters = {
      &TIOParamsVals::SetImageIndex,    &TIOParamsVals::SetTIFF_ImageIndex, &TIOParamsVals::SetGIF_ImageIndex,
      &TIOParamsVals::SetDCX_ImageIndex, &TIOParamsVals::SetICO_ImageIndex, &TIOParamsVals::SetCUR_ImageIndex};
  for (size_t i = 0; i < setters.size(); ++i) {
    TIOParamsVals p;
    setters[i](p, 3);
    // Whichever setter is used, all six indexes read 3 while the counts stay 0: the index and
    // count groups fan out separately.
    for (int32_t v : Indexes(p).v) EXPECT_EQ(v, 3) << "setter " << i;
    EXPECT_EQ(p.ImageCount(), 0);
  }
}

TEST_P(Params, EveryCountSetterSetsAllFiveCounts) {
  // The five count setters; any one of them must set all five counts.
  const std::vector<std::function<void(TIOParamsVals&, int32_t)>> setters = {
      &TIOParamsVals::SetImageCount, &TIOParamsVals::SetTIFF_ImageCount, &TIOParamsVals::SetGIF_ImageCount,
      &TIOParamsVals::SetAVI_FrameCount, &TIOParamsVals::SetMEDIAFILE_FrameCount};
  for (size_t i = 0; i < setters.size(); ++i) {
    TIOParamsVals p;
    setters[i](p, 12);
    EXPECT_EQ(p.ImageCount(), 12) << i;
    EXPECT_EQ(p.TIFF_ImageCount(), 12) << i;
    EXPECT_EQ(p.GIF_ImageCount(), 12) << i;
    EXPECT_EQ(p.AVI_FrameCount(), 12) << i;
    EXPECT_EQ(p.MEDIAFILE_FrameCount(), 12) << i;
    // Counts do not spill into the indexes.
    EXPECT_EQ(p.ImageIndex(), 0);
  }
}

TEST_P(Params, OrientationAndThumbnailFanOut) {
  TIOParamsVals p;
  // The general flag pushes to the TIFF and JPEG flags and leaves GetThumbnail alone.
  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation());
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation());
  EXPECT_FALSE(p.GetThumbnail());
  p.SetTIFF_EnableAdjustOrientation(false);  // a plain field: no fan-out back
  EXPECT_TRUE(p.EnableAdjustOrientation());

  // GetThumbnail pushes to both the JPEG and the RAW thumbnail flags.
  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.JPEG_GetExifThumbnail());
  EXPECT_TRUE(p.RAW_GetExifThumbnail());
  p.SetGetThumbnail(false);
  p.SetJPEG_GetExifThumbnail(true);
  // GetThumbnail now reads the JPEG flag set after the fan-out, while RAW keeps the false that
  // SetGetThumbnail(false) gave it.
  EXPECT_TRUE(p.GetThumbnail());
  EXPECT_FALSE(p.RAW_GetExifThumbnail());

  // TIFF and EXIF orientation mirror each other both ways without adding an EXIF tag.
  p.SetTIFF_Orientation(6);
  EXPECT_EQ(p.EXIF_Orientation(), 6);
  p.SetEXIF_Orientation(3);
  EXPECT_EQ(p.TIFF_Orientation(), 3);
  EXPECT_TRUE(p.EXIF_Tags().empty());
}

// ---------------------------------------------------------------- resolution

TEST_P(Params, ResolutionSettersKeepEXIFResolutionAndTellTheOwner) {
  std::vector<std::pair<int32_t, int32_t>> heard;
  // The owner's callbacks: the first hears every resolution change as (DpiX, DpiY), and the size
  // callback is null.
  TIOParamsVals p(FakeOwner(), {[&](int32_t x, int32_t y) { heard.emplace_back(x, y); }, nullptr});
  // With an owner the resolution starts at 300 on both axes.
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);

  p.SetDpiX(72);
  // SetDpiX mirrors into EXIF_XResolution only; the Y mirror stays 0 until SetDpiY.
  EXPECT_EQ(p.EXIF_XResolution(), 72.0);
  EXPECT_EQ(p.EXIF_YResolution(), 0.0);
  p.SetDpiY(96);
  EXPECT_EQ(p.EXIF_YResolution(), 96.0);
  p.SetEXIF_XResolution(72.9);
  // The EXIF setter keeps 72.9 exactly while DpiX holds the value truncated toward zero, 72.
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.EXIF_XResolution(), 72.9);
  p.SetEXIF_YResolution(-5.7);  // truncated toward zero
  EXPECT_EQ(p.DpiY(), -5);
  EXPECT_EQ(p.EXIF_YResolution(), -5.7);
  // SetDpi sets both axes and both EXIF mirrors.
  p.SetDpi(150);
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.DpiY(), 150);
  EXPECT_EQ(p.EXIF_XResolution(), 150.0);
  EXPECT_EQ(p.EXIF_YResolution(), 150.0);

  ASSERT_FALSE(heard.empty());
  // The first notice is (72, 300): DpiX had changed while DpiY still held its starting 300.
  EXPECT_EQ(heard[0], std::make_pair(72, 300));
  EXPECT_EQ(heard.back(), std::make_pair(150, 150));
  // None of these setters lists an EXIF tag.
  EXPECT_TRUE(p.EXIF_Tags().empty());
}

TEST_P(Params, EXIFResolutionOutsideTheIntegerRangeSaturatesDpi) {
  TIOParamsVals p;
  // Conversion to DpiX clamps: 1e12 gives INT32_MAX, -1e12 gives INT32_MIN and NaN gives 0, while
  // the EXIF field keeps the double as written.
  p.SetEXIF_XResolution(1e12);
  EXPECT_EQ(p.DpiX(), INT32_MAX);
  EXPECT_EQ(p.EXIF_XResolution(), 1e12);
  p.SetEXIF_YResolution(-1e12);
  EXPECT_EQ(p.DpiY(), INT32_MIN);
  p.SetEXIF_XResolution(std::nan(""));
  EXPECT_EQ(p.DpiX(), 0);
}

TEST_P(Params, DefaultResolutionAndSizeNeedAnOwner) {
  TIOParamsVals alone;
  // An ownerless record starts with resolution and size at 0.
  EXPECT_EQ(alone.DpiX(), 0);
  EXPECT_EQ(alone.Width(), 0);
  alone.SetDpi(72);
  alone.SetWidth(640);
  // Without an owner, SetDefaultParams leaves resolution and size as written.
  alone.SetDefaultParams();
  EXPECT_EQ(alone.DpiX(), 72);  // no owner: left alone
  EXPECT_EQ(alone.Width(), 640);

  bool hasPicture = false;
  // The size callback writes 320 x 200 but returns hasPicture; the record takes that size only
  // when it returns true.
  TIOParamsVals owned(FakeOwner(), {nullptr, [&](int32_t& w, int32_t& h) {
                                      w = 320;
                                      h = 200;
                                      return hasPicture;
                                    }});
  owned.SetDpiX(72);
  owned.SetWidth(10);
  owned.SetDefaultParams();
  // With an owner, DpiX returns to the global default, but Width stays 10 because the callback
  // returned false.
  EXPECT_EQ(owned.DpiX(), IEGlobalSettings().DefaultDPIX);
  EXPECT_EQ(owned.Width(), 10);
  hasPicture = true;
  owned.SetDefaultParams();
  // Once the callback returns true, the record takes its 320 x 200.
  EXPECT_EQ(owned.Width(), 320);
  EXPECT_EQ(owned.Height(), 200);
}

// ------------------------------------------------------------ EXIF presence

struct TaggedCase {
  const char* Name;
  std::function<void(TIOParamsVals&, double)> Set;
  int32_t Tag;
  // Absent is the value that removes the tag from EXIF_Tags, and Present is any other. The absent
  // value differs by field (-1, 0 or -1000), and several rows use another field's absent value as
  // Present, such as 0.0 for ExposureTime and -1.0 for CompressedBitsPerPixel, to show that each
  // field judges by its own.
  double Absent;
  double Present;
};

// Tag is the number each setter lists in EXIF_Tags while its field holds a present value.
const TaggedCase kTaggedCases[] = {
    {"FNumber", [](TIOParamsVals& p, double v) { p.SetEXIF_FNumber(v); }, 0x829D, -1.0, 2.8},
    {"ExposureTime", [](TIOParamsVals& p, double v) { p.SetEXIF_ExposureTime(v); }, 0x829A, -1.0, 0.0},
    {"ExposureProgram", [](TIOParamsVals& p, double v) { p.SetEXIF_ExposureProgram(int32_t(v)); }, 0x8822, -1, 0},
    {"CompressedBitsPerPixel", [](TIOParamsVals& p, double v) { p.SetEXIF_CompressedBitsPerPixel(v); }, 0x9102, 0.0,
     -1.0},
    {"BrightnessValue", [](TIOParamsVals& p, double v) { p.SetEXIF_BrightnessValue(v); }, 0x9203, -1000.0, -1.0},
    {"ExposureBiasValue", [](TIOParamsVals& p, double v) { p.SetEXIF_ExposureBiasValue(v); }, 0x9204, -1000.0, -1.0},
    {"MaxApertureValue", [](TIOParamsVals& p, double v) { p.SetEXIF_MaxApertureValue(v); }, 0x9205, -1000.0, 0.0},
    {"Flash", [](TIOParamsVals& p, double v) { p.SetEXIF_Flash(int32_t(v)); }, 0x9209, -1, 16},
    {"ExifImageWidth", [](TIOParamsVals& p, double v) { p.SetEXIF_ExifImageWidth(int32_t(v)); }, 0xA002, 0, -1},
    {"ExifImageHeight", [](TIOParamsVals& p, double v) { p.SetEXIF_ExifImageHeight(int32_t(v)); }, 0xA003, 0, -1},
    {"SceneType", [](TIOParamsVals& p, double v) { p.SetEXIF_SceneType(int32_t(v)); }, 0xA301, -1, 1},
};

// Number of times the tag appears in the list, which catches both absence and doubles.
int CountTag(const TIOParamsVals& p, int32_t tag) {
  return int(std::count(p.EXIF_Tags().begin(), p.EXIF_Tags().end(), tag));
}

TEST_P(Params, EXIFPresenceFollowsTheAbsentValue) {
  for (const auto& c : kTaggedCases) {
    TIOParamsVals p;
    c.Set(p, c.Present);
    EXPECT_EQ(CountTag(p, c.Tag), 1) << c.Name;
    c.Set(p, c.Present);
    // A second write of a present value must not list the tag again.
    EXPECT_EQ(CountTag(p, c.Tag), 1) << c.Name << " listed twice";
    c.Set(p, c.Absent);
    EXPECT_EQ(CountTag(p, c.Tag), 0) << c.Name;
    // Only one tag was ever listed, so the list is empty again.
    EXPECT_TRUE(p.EXIF_Tags().empty()) << c.Name;
  }
}

TEST_P(Params, EXIFPresenceKeepsOtherTagsAndIgnoresUntaggedFields) {
  TIOParamsVals p;
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_Flash(1);
  // Fields with no tag number, such as the zoom ratio and the XP rating, leave the list alone;
  // only FNumber's and Flash's numbers appear.
  p.SetEXIF_DigitalZoomRatio(2.0);  // no tag number
  p.SetEXIF_XPRating(5);
  EXPECT_EQ(p.EXIF_Tags(), (TIEIntList{0x829D, 0x9209}));
  // Writing FNumber's absent value removes its number, keeps Flash's, and the field reads back -1.
  p.SetEXIF_FNumber(-1.0);
  EXPECT_EQ(p.EXIF_Tags(), (TIEIntList{0x9209}));
  EXPECT_EQ(p.EXIF_FNumber(), -1.0);
}

// --------------------------------------------------------------- ResetEXIF

TEST_P(Params, ResetEXIFRemovesOnlyTheFirstEXIFSegment) {
  TIOParamsVals p;
  auto& m = p.JPEG_MarkerList();
  // The length arguments keep the zero bytes after Exif that a plain C string would cut off.
  const auto exif1 = Bytes(std::string("Exif\0\0first", 11));
  const auto xmp = Bytes(std::string("http://ns.adobe.com/xap/1.0/\0", 29));
  const auto exif2 = Bytes(std::string("Exif\0\0second", 12));
  // Exif followed by a 2 instead of a zero byte is not the signature.
  const auto notExif = Bytes("Exif2");
  // The same payload as the APP1 copy below but under another marker type, so it must survive.
  m.AddMarker(0xE2, exif1.data(), exif1.size());  // not APP1
  m.AddMarker(0xE1, notExif.data(), notExif.size());
  m.AddMarker(0xE1, xmp.data(), xmp.size());
  m.AddMarker(0xE1, exif1.data(), exif1.size());
  m.AddMarker(0xE1, exif2.data(), exif2.size());

  // ResetEXIF removes the first APP1 segment that starts with the signature, here exif1 at index
  // 3; the 0xE2 copy, notExif, xmp and exif2 stay, in their order.
  p.ResetEXIF();
  ASSERT_EQ(m.Count(), 4);
  EXPECT_EQ(m.MarkerType(0), 0xE2);
  EXPECT_EQ(m.MarkerBytes(1), notExif);
  EXPECT_EQ(m.MarkerBytes(2), xmp);
  EXPECT_EQ(m.MarkerBytes(3), exif2);

  // Each call removes one segment: the second takes exif2, the next match.
  p.ResetEXIF();
  ASSERT_EQ(m.Count(), 3);
  EXPECT_EQ(m.MarkerBytes(2), xmp);
}

TEST_P(Params, ResetEXIFMatchesAnUnterminatedSignatureAndEmptySegments) {
  TIOParamsVals p;
  auto& m = p.JPEG_MarkerList();
  // An empty APP1 payload, a three-byte prefix and the bare four-byte text.
  m.AddMarker(0xE1, nullptr, 0);
  m.AddMarker(0xE1, "Exi", 3);
  m.AddMarker(0xE1, "Exif", 4);  // the whole payload is the text
  p.ResetEXIF();
  // Only the four-byte segment matches; the empty one stays at index 0 and the three-byte one at
  // index 1.
  ASSERT_EQ(m.Count(), 2);
  EXPECT_EQ(m.MarkerLength(1), 3u);
}

// The setup touches EXIF and GPS fields and a thumbnail bitmap, plus JPEG quality, which lies
// outside EXIF.
TEST_P(Params, ResetEXIFRestoresEXIFAndGPSFieldsOnly) {
  TIOParamsVals p;
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_HasEXIFData(true);
  p.SetEXIF_Make("Maker");
  p.SetEXIF_Orientation(6);
  p.SetEXIF_XResolution(72);
  p.SetEXIF_WhitePoint(1, 0.3);
  p.SetEXIF_ISOSpeedRatings(0, 200);
  p.SetEXIF_UserComment(u"note");
  p.SetEXIF_GPSLatitude(-33.5);
  p.SetEXIF_GPSAltitudeRef("0");
  p.SetEXIF_InteropIndex("R98");
  // The thumbnail is made directly; ResetEXIF must free it.
  p.fEXIF_Bitmap = std::make_unique<TIEBitmap>();
  p.SetJPEG_Quality(93);

  p.ResetEXIF();
  EXPECT_TRUE(p.EXIF_Tags().empty());
  EXPECT_FALSE(p.EXIF_HasEXIFData());
  EXPECT_EQ(p.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(p.EXIF_FNumber(), -1.0);
  EXPECT_EQ(p.EXIF_Make(), "");
  EXPECT_EQ(p.EXIF_Orientation(), 0);
  EXPECT_EQ(p.TIFF_Orientation(), 6);  // written directly, not through the setter
  EXPECT_EQ(p.EXIF_XResolution(), 0.0);
  // DpiX keeps the 72 that SetEXIF_XResolution gave it, though the EXIF mirror went back to 0.
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.EXIF_WhitePoint(1), -1.0);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(0), 0);
  EXPECT_EQ(p.EXIF_UserComment(), u"");
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "");
  EXPECT_EQ(p.EXIF_GPSLatitudeDegrees(), 0.0);
  // With the reference and degrees cleared there is no position text.
  EXPECT_EQ(p.EXIF_GPSLatitude_Str(), "");
  EXPECT_EQ(p.EXIF_GPSAltitudeRef(), "");
  EXPECT_EQ(p.EXIF_InteropIndex(), "");
  // Fields outside EXIF, such as JPEG quality, are kept.
  EXPECT_EQ(p.JPEG_Quality(), 93);
}

TEST_P(Params, IndexedEXIFFieldsIgnoreIndexesOutsideTheArray) {
  TIOParamsVals p;
  // WhitePoint has two entries, so 2 and -1 lie outside and writes there are dropped.
  p.SetEXIF_WhitePoint(2, 5.0);
  p.SetEXIF_WhitePoint(-1, 5.0);
  p.SetEXIF_ISOSpeedRatings(2, 400);
  EXPECT_EQ(p.EXIF_WhitePoint(0), -1.0);
  EXPECT_EQ(p.EXIF_WhitePoint(1), -1.0);
  EXPECT_EQ(p.EXIF_WhitePoint(2), -1.0);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(2), 0);
  // Reads outside the array return the field's default, -1 here, as for the untouched white point
  // entries.
  EXPECT_EQ(p.EXIF_ReferenceBlackWhite(100), -1.0);
}

// --------------------------------------------------------------- ResetInfo

TEST_P(Params, ResetInfoForgetsMetadataOnly) {
  // Each kind of metadata is given a value first, then a set of findings that the next load should
  // still see.
  TIOParamsVals p;
  // metadata
  p.WriteIPTCField(2, 120, "caption");
  p.ImagingAnnot()->LoadFromStandardBuffer("ann", 3);
  p.JPEG_MarkerList().AddMarker(0xFE, "comment", 7);
  p.SetEXIF_FNumber(4.0);
  p.GIF_Comments().push_back("gif");
  p.DICOM_Tags().SetTagString(0x0010, 0x0010, "Doe^John", "PN");
  p.PNG_TextKeys().push_back("Title");
  p.PNG_TextValues().push_back("A title");
  p.SetTIFF_DocumentName("doc");
  p.SetTIFF_ImageDescription("desc");
  p.SetTIFF_PageName("page");
  p.SetTGA_Descriptor("tga");
  p.SetTGA_Author("author");
  p.SetTGA_ImageName("job");
  p.PXM_Comments().push_back("pxm");
  p.SetXMP_Info("<x:xmpmeta/>");
  // Calling the getter makes the profile, so the check below shows that ResetInfo frees it.
  p.InputICCProfile();
  // findings of the previous image that stay
  p.SetWidth(640);
  p.SetHeight(480);
  p.SetDpi(72);
  p.SetFileType(ftJPEG);
  p.SetJPEG_Quality(91);
  p.SetTIFF_Compression(ioTIFF_LZW);
  p.SetImageIndex(2);
  // AllocColorMap returns the new entries, here four, and the last one is filled so the check can
  // see the map survive.
  p.AllocColorMap(4)[3] = CreateRGB(1, 2, 3);
  p.SetPS_Title("kept");
  // The output and default profiles are made too; unlike the input profile they survive ResetInfo.
  p.OutputICCProfile();
  p.DefaultICCProfile();

  p.ResetInfo();
  EXPECT_EQ(p.IPTC_Info().Count(), 0);
  EXPECT_EQ(p.ImagingAnnotIfAny(), nullptr);
  EXPECT_EQ(p.JPEG_MarkerList().Count(), 0);
  EXPECT_TRUE(p.EXIF_Tags().empty());
  EXPECT_EQ(p.EXIF_FNumber(), -1.0);
  EXPECT_TRUE(p.GIF_Comments().empty());
  EXPECT_EQ(p.DICOM_Tags().Count(), 0);
  EXPECT_TRUE(p.PNG_TextKeys().empty());
  EXPECT_TRUE(p.PNG_TextValues().empty());
  EXPECT_EQ(p.TIFF_DocumentName(), "");
  EXPECT_EQ(p.TIFF_ImageDescription(), "");
  EXPECT_EQ(p.TIFF_PageName(), "");
  EXPECT_EQ(p.TGA_Descriptor(), "");
  EXPECT_EQ(p.TGA_Author(), "");
  EXPECT_EQ(p.TGA_ImageName(), "");
  EXPECT_TRUE(p.PXM_Comments().empty());
  EXPECT_EQ(p.XMP_Info(), "");
  // The input profile is freed, not just emptied.
  EXPECT_EQ(p.InputICCProfileIfAny(), nullptr);

  // Size, resolution, file type, compression choices, indexes and the colour map stay for the next
  // load.
  EXPECT_EQ(p.Width(), 640);
  EXPECT_EQ(p.Height(), 480);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.FileType(), ftJPEG);
  EXPECT_EQ(p.JPEG_Quality(), 91);
  EXPECT_EQ(p.TIFF_Compression(), ioTIFF_LZW);
  EXPECT_EQ(p.GIF_ImageIndex(), 2);
  ASSERT_EQ(p.ColorMapCount(), 4);
  EXPECT_EQ(p.ColorMap()[3], CreateRGB(1, 2, 3));
  EXPECT_EQ(p.PS_Title(), "kept");
  EXPECT_NE(p.OutputICCProfileIfAny(), nullptr);
  EXPECT_NE(p.DefaultICCProfileIfAny(), nullptr);
}

// ------------------------------------------------------- SetDefaultParams

// A value that differs from the current one, for a table row.
struct Mutator {
  // A visitor over the accessor variant: for each value type it writes something different from
  // the current value, at each index of an array row (Count above 0) or at index 0 of a scalar row
  // (Count 0).
  TIOParamsVals& p;
  const TIOParamsFieldInfo& f;
  void operator()(const TIOParamsAccessor<int32_t>& a) const {
    for (int32_t i = 0; i < std::max(f.Count, 1); ++i) a.Set(p, i, a.Get(p, i) + 1);
  }
  void operator()(const TIOParamsAccessor<double>& a) const {
    // 0.3125 is exact in binary, so the changed double can be compared exactly, as the J2000_Rate
    // check in the accessor test does.
    for (int32_t i = 0; i < std::max(f.Count, 1); ++i) a.Set(p, i, a.Get(p, i) + 0.3125);
  }
  void operator()(const TIOParamsAccessor<bool>& a) const {
    // Booleans simply flip.
    for (int32_t i = 0; i < std::max(f.Count, 1); ++i) a.Set(p, i, !a.Get(p, i));
  }
  void operator()(const TIOParamsAccessor<std::string>& a) const {
    // Strings gain a trailing x, and UTF-16 strings a trailing y below.
    for (int32_t i = 0; i < std::max(f.Count, 1); ++i) a.Set(p, i, a.Get(p, i) + "x");
  }
  void operator()(const TIOParamsAccessor<std::u16string>& a) const {
    for (int32_t i = 0; i < std::max(f.Count, 1); ++i) a.Set(p, i, a.Get(p, i) + u"y");
  }
  void operator()(const TIOParamsAccessor<TRGB>& a) const {
    for (int32_t i = 0; i < std::max(f.Count, 1); ++i) {
      TRGB c = a.Get(p, i);
      // Only green changes, and the uint8_t cast wraps 255 to 0; CUR_Background reads (255, 0,
      // 255) after MutateAll, so its green started at 255.
      c.g = uint8_t(c.g + 1);
      a.Set(p, i, c);
    }
  }
};

// The value of one row as text, for comparisons across records.
std::string RowText(const TIOParamsVals& p, const TIOParamsFieldInfo& f) {
  // Each index's value is followed by a semicolon, keeping the entries of an array row apart in
  // the text.
  std::string out;
  for (int32_t i = 0; i < std::max(f.Count, 1); ++i) {
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, TIOParamsAccessor<std::string>>)
            out += a.Get(p, i);
          else if constexpr (std::is_same_v<A, TIOParamsAccessor<std::u16string>>) {
            const std::u16string v = a.Get(p, i);
            // UTF-16 units are narrowed one by one; that is enough to compare two records, though
            // not to print the text.
            out += std::string(v.begin(), v.end());
          }
          else if constexpr (std::is_same_v<A, TIOParamsAccessor<TRGB>>) {
            TRGB c = a.Get(p, i);
            // Colours print as r,g,b.
            out += std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
          } else
            out += std::to_string(a.Get(p, i));
        },
        f.Access);
    out += ";";
  }
  return out;
}

bool LeftAloneByDefaults(const std::string& key) {
  // The rows an ownerless SetDefaultParams leaves as they are, as the defaults tests show for
  // size, resolution and the media frame delay.
  return key == "WIDTH" || key == "HEIGHT" || key == "DPIX" || key == "DPIY" || key == "MEDIAFILE_FRAMEDELAYTIME";
}

// Writes a new value into every writable row. Returns the rows written.
std::vector<const TIOParamsFieldInfo*> MutateAll(TIOParamsVals& p) {
  std::vector<const TIOParamsFieldInfo*> written;
  for (const auto& f : TIOParamsVals::FieldTable()) {
    // Read-only rows have no setter to call, so they are neither written nor returned.
    if (f.Mode != iekReadWrite) continue;
    std::visit(Mutator{p, f}, f.Access);
    written.push_back(&f);
  }
  return written;
}

TEST_P(Params, SetDefaultParamsRestoresEveryField) {
  // A freshly built record is the reference for every default.
  const TIOParamsVals fresh;
  TIOParamsVals p;
  MutateAll(p);
  // Storage outside the table: lists, Photoshop resources, the colour map, ICO arrays, markers,
  // IPTC, DICOM, the lazily made objects and an indexed EXIF field.
  p.GIF_Comments().push_back("c");
  p.PNG_TextKeys().push_back("k");
  p.SetTIFF_PhotoshopImageResources({1, 2});
  p.AllocColorMap(2);
  p.ICO_Sizes[0] = {16, 16};
  p.ICO_BitCount[5] = 32;
  p.JPEG_MarkerList().AddMarker(0xE0, "JFIF", 4);
  p.WriteIPTCField(2, 5, "title");
  p.SetDICOM_Compression(iedcRLE);
  p.InputICCProfile();
  p.ImagingAnnot();
  p.SetEXIF_PrimaryChromaticities(5, 0.7);

  p.SetDefaultParams();
  for (const auto& f : TIOParamsVals::FieldTable()) {
    if (LeftAloneByDefaults(f.Key)) continue;
    // Every row except the five left alone must print like the fresh record's.
    EXPECT_EQ(RowText(p, f), RowText(fresh, f)) << f.Name;
  }
  EXPECT_TRUE(p.GIF_Comments().empty());
  EXPECT_TRUE(p.PNG_TextKeys().empty());
  EXPECT_TRUE(p.TIFF_PhotoshopImageResources().empty());
  EXPECT_EQ(p.ColorMap(), nullptr);
  EXPECT_EQ(p.ColorMapCount(), 0);
  // By default the first ICO size is 64 x 64 and the first bit count 8; later entries are zero.
  EXPECT_EQ(p.ICO_Sizes[0], (TIEICOSize{64, 64}));
  EXPECT_EQ(p.ICO_Sizes[1], (TIEICOSize{0, 0}));
  EXPECT_EQ(p.ICO_BitCount[0], 8);
  EXPECT_EQ(p.ICO_BitCount[5], 0);
  EXPECT_EQ(p.JPEG_MarkerList().Count(), 0);
  EXPECT_EQ(p.IPTC_Info().Count(), 0);
  EXPECT_EQ(p.DICOM_Tags().Count(), 0);
  EXPECT_EQ(p.InputICCProfileIfAny(), nullptr);
  EXPECT_EQ(p.ImagingAnnotIfAny(), nullptr);
  EXPECT_EQ(p.EXIF_PrimaryChromaticities(5), -1.0);
  // The LZW decoder functions come from the global settings rather than from constants.
  EXPECT_EQ(p.TIFF_LZWDecompFunc(), IEGlobalSettings().DefTIFF_LZWDECOMPFUNC);
  EXPECT_EQ(p.GIF_LZWDecompFunc(), IEGlobalSettings().DefGIF_LZWDECOMPFUNC);
}

TEST_P(Params, DefaultsThatAreNotPlainConstants) {
  TIOParamsVals p;
  // TGA_Date defaults to today's day number with no time of day, so it equals its own floor.
  EXPECT_EQ(p.TGA_Date(), IETodayDate());
  EXPECT_EQ(p.TGA_Date(), std::floor(p.TGA_Date()));
  EXPECT_GT(p.TGA_Date(), 45000);  // after 2023
  EXPECT_EQ(p.GIF_Version(), "GIF89a");
  EXPECT_EQ(p.PS_Title(), "No Title");
  EXPECT_EQ(p.TIFF_Orientation(), 1);
  EXPECT_EQ(p.EXIF_Orientation(), 0);
  EXPECT_EQ(p.ICO_Background(), IEWhite);
  EXPECT_EQ(p.DICOM_Compression(), iedcUncompressed);

  // The media frame delay survives SetDefaultParams; it is one of the rows LeftAloneByDefaults
  // skips.
  p.SetMEDIAFILE_FrameDelayTime(40);
  p.SetDefaultParams();
  EXPECT_EQ(p.MEDIAFILE_FrameDelayTime(), 40);
}

// ------------------------------------------------------------------ Assign

TEST_P(Params, AssignCopiesEveryTableField) {
  TIOParamsVals src;
  MutateAll(src);
  TIOParamsVals dst;
  dst.Assign(src);
  for (const auto& f : TIOParamsVals::FieldTable()) {
    // Rows under the special Assign rules are checked by the next test instead.
    const std::string k = f.Key;
    // these follow the documented rules, checked below
    if (k.ends_with("IMAGEINDEX") || k == "IMAGECOUNT" || k.ends_with("IMAGECOUNT") || k.ends_with("FRAMECOUNT") ||
        k == "EXIF_IMAGEDESCRIPTION")
      continue;
    EXPECT_EQ(RowText(dst, f), RowText(src, f)) << f.Name;
  }
}

TEST_P(Params, AssignIndexCountAndDescriptionRules) {
  TIOParamsVals src;
  // Written straight into the fields so that no setter fans them out before Assign.
  src.fImageIndex = 9;
  src.fTIFF_ImageIndex = 1;
  src.fGIF_ImageIndex = 2;
  src.fDCX_ImageIndex = 3;
  src.fICO_ImageIndex = 4;
  src.fCUR_ImageIndex = 5;
  src.fImageCount = 7;
  src.fTIFF_ImageCount = 7;
  src.fAVI_FrameCount = 4;
  src.fTIFF_Orientation = 8;
  src.fEXIF_Orientation = 1;
  src.SetTIFF_ImageDescription("from TIFF");
  src.SetEXIF_ImageDescription("from EXIF");

  TIOParamsVals dst;
  // The copy gets 5, the CUR index, in all six indexes and 4, the AVI frame count, in all five
  // counts, although ImageCount was 7. Orientation is copied as stored, and the EXIF description
  // takes the TIFF text.
  dst.Assign(src);
  for (int32_t v : Indexes(dst).v) EXPECT_EQ(v, 5);
  EXPECT_EQ(dst.ImageCount(), 4);
  EXPECT_EQ(dst.TIFF_ImageCount(), 4);
  EXPECT_EQ(dst.GIF_ImageCount(), 4);
  EXPECT_EQ(dst.AVI_FrameCount(), 4);
  EXPECT_EQ(dst.MEDIAFILE_FrameCount(), 4);
  EXPECT_EQ(dst.TIFF_Orientation(), 8);
  EXPECT_EQ(dst.EXIF_Orientation(), 1);
  EXPECT_EQ(dst.EXIF_ImageDescription(), "from TIFF");
  EXPECT_EQ(dst.TIFF_ImageDescription(), "from TIFF");
}

TEST_P(Params, AssignTellsTheOwnerAndKeepsTheExactEXIFResolution) {
  TIOParamsVals src;
  src.SetDpiX(200);
  src.SetDpiY(100);
  src.SetEXIF_XResolution(200.5);
  std::vector<std::pair<int32_t, int32_t>> heard;
  // dst has an owner and a resolution callback; Assign must keep that owner and report the copied
  // resolution through it.
  TIOParamsVals dst(FakeOwner(), {[&](int32_t x, int32_t y) { heard.emplace_back(x, y); }, nullptr});
  dst.Assign(src);
  EXPECT_EQ(dst.ImageIO(), FakeOwner());
  EXPECT_EQ(dst.DpiX(), 200);
  EXPECT_EQ(dst.DpiY(), 100);
  // The exact 200.5 is copied, not rebuilt from DpiX 200.
  EXPECT_EQ(dst.EXIF_XResolution(), 200.5);
  ASSERT_FALSE(heard.empty());
  // The last notice carries the copied values.
  EXPECT_EQ(heard.back(), std::make_pair(200, 100));
}

TEST_P(Params, AssignMakesDeepCopies) {
  TIOParamsVals src;
  src.GIF_Comments() = {"one"};
  src.PNG_TextKeys() = {"k"};
  src.PNG_TextValues() = {"v"};
  src.PXM_Comments() = {"p"};
  src.SetTIFF_PhotoshopImageResources({1, 2, 3});
  src.SetEXIF_FNumber(2.8);
  src.AllocColorMap(2)[1] = CreateRGB(10, 20, 30);
  src.JPEG_MarkerList().AddMarker(0xFE, "hello", 5);
  src.WriteIPTCField(2, 25, "kw");
  src.DICOM_Tags().SetTagString(0x0018, 0x0040, "25", "IS");
  src.ImagingAnnot()->LoadFromStandardBuffer("abc", 3);
  // Four bytes open no profile, but a failed load keeps its bytes, as the ICC tests show, so Raw
  // can still be compared.
  const uint8_t icc[] = {0, 0, 0, 4};
  src.InputICCProfile()->LoadFromBuffer(icc, sizeof icc);
  src.fEXIF_Bitmap = std::make_unique<TIEBitmap>();
  src.ICO_Sizes[3] = {32, 32};

  TIOParamsVals dst;
  dst.OutputICCProfile();  // Source has none: freed here
  dst.Assign(src);
  ASSERT_EQ(dst.GIF_Comments(), src.GIF_Comments());
  ASSERT_EQ(dst.ColorMapCount(), 2);
  EXPECT_EQ(dst.ColorMap()[1], CreateRGB(10, 20, 30));
  // A different pointer shows the map was copied, not shared.
  EXPECT_NE(dst.ColorMap(), src.ColorMap());
  EXPECT_EQ(dst.JPEG_MarkerList().MarkerBytes(0), Bytes("hello"));
  EXPECT_EQ(dst.ReadIPTCField(2, 25), "kw");
  EXPECT_EQ(dst.DICOM_Tags().GetTagString(0x0018, 0x0040), "25");
  ASSERT_NE(dst.ImagingAnnotIfAny(), nullptr);
  // Annotation, profile and thumbnail are distinct objects with equal content.
  EXPECT_NE(dst.ImagingAnnotIfAny(), src.ImagingAnnotIfAny());
  EXPECT_EQ(dst.ImagingAnnotIfAny()->Data(), Bytes("abc"));
  ASSERT_NE(dst.InputICCProfileIfAny(), nullptr);
  EXPECT_NE(dst.InputICCProfileIfAny(), src.InputICCProfileIfAny());
  EXPECT_EQ(dst.InputICCProfileIfAny()->Raw(), std::vector<uint8_t>(icc, icc + 4));
  EXPECT_EQ(dst.OutputICCProfileIfAny(), nullptr);
  ASSERT_NE(dst.EXIF_Bitmap(), nullptr);
  EXPECT_NE(dst.EXIF_Bitmap(), src.EXIF_Bitmap());
  EXPECT_EQ(dst.EXIF_Tags(), TIEIntList{0x829D});
  EXPECT_EQ(dst.ICO_Sizes[3], (TIEICOSize{32, 32}));

  // change everything in the copy; the source must not notice
  dst.GIF_Comments()[0] = "changed";
  dst.PNG_TextKeys().clear();
  // The byte array is changed through the field itself, not a setter.
  dst.fTIFF_PhotoshopImageResources[0] = 9;
  dst.SetEXIF_FNumber(-1.0);
  dst.AllocColorMap(2)[1] = CreateRGB(0, 0, 0);
  dst.JPEG_MarkerList().Clear();
  dst.WriteIPTCField(2, 25, "other");
  dst.DICOM_Tags().SetTagString(0x0018, 0x0040, "30", "IS");
  dst.ImagingAnnot()->Clear();
  dst.InputICCProfile()->Clear();

  EXPECT_EQ(src.GIF_Comments(), TIEStringList{"one"});
  EXPECT_EQ(src.PNG_TextKeys(), TIEStringList{"k"});
  EXPECT_EQ(src.TIFF_PhotoshopImageResources(), (TIEArrayOfByte{1, 2, 3}));
  EXPECT_EQ(src.EXIF_Tags(), TIEIntList{0x829D});
  EXPECT_EQ(src.ColorMap()[1], CreateRGB(10, 20, 30));
  EXPECT_EQ(src.JPEG_MarkerList().Count(), 1);
  EXPECT_EQ(src.ReadIPTCField(2, 25), "kw");
  EXPECT_EQ(src.DICOM_Tags().GetTagString(0x0018, 0x0040), "25");
  EXPECT_EQ(src.ImagingAnnotIfAny()->Data(), Bytes("abc"));
  EXPECT_EQ(src.InputICCProfileIfAny()->Raw().size(), 4u);

  // the thumbnail's pixels
  ASSERT_TRUE(src.fEXIF_Bitmap->Allocate(2, 2, ie24RGB));
  src.fEXIF_Bitmap->GetScanLine(0)[0] = 77;
  TIOParamsVals copy;
  copy.Assign(src);
  ASSERT_EQ(copy.EXIF_Bitmap()->Width(), 2);
  copy.EXIF_Bitmap()->GetScanLine(0)[0] = 1;
  EXPECT_EQ(src.EXIF_Bitmap()->GetScanLine(0)[0], 77);

  // a source without the optional objects frees ours
  TIOParamsVals empty;
  // The optional objects and the colour map are freed when the source has none.
  dst.Assign(empty);
  EXPECT_EQ(dst.ImagingAnnotIfAny(), nullptr);
  EXPECT_EQ(dst.InputICCProfileIfAny(), nullptr);
  EXPECT_EQ(dst.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(dst.ColorMapCount(), 0);
}

TEST_P(Params, AssignToItselfChangesNothing) {
  TIOParamsVals p;
  p.GIF_Comments() = {"a"};
  p.AllocColorMap(3);
  p.SetTIFF_ImageDescription("t");
  p.SetEXIF_ImageDescription("e");
  // Self-assignment leaves the record as it was; in particular, the EXIF description keeps e
  // instead of taking the TIFF t, as a normal Assign would.
  p.Assign(p);
  EXPECT_EQ(p.GIF_Comments(), TIEStringList{"a"});
  EXPECT_EQ(p.ColorMapCount(), 3);
  EXPECT_EQ(p.EXIF_ImageDescription(), "e");
}

TEST_P(Params, AssignCompressionInfoCopiesLayoutAndCompressionOnly) {
  TIOParamsVals src;
  src.SetBitsPerSample(16);
  src.SetSamplesPerPixel(1);
  src.SetTIFF_Compression(ioTIFF_G4FAX);
  src.SetTIFF_PhotometInterpret(ioTIFF_BLACKISZERO);
  src.SetTIFF_Orientation(5);
  src.SetTIFF_FillOrder(2);
  src.SetJPEG_Quality(55);
  src.SetJPEG_Progressive(true);
  src.SetPNG_Filter(ioPNG_FILTER_PAETH);
  src.SetDICOM_Compression(iedcJPEG2000);
  src.SetTGA_Compressed(false);
  src.SetPS_Compression(ioPS_JPEG);
  src.SetPDF_Compression(ioPDF_LZW);
  src.SetWidth(100);
  src.SetFileType(ftTIFF);
  src.SetEXIF_Make("m");
  src.SetTIFF_ImageDescription("d");

  TIOParamsVals dst;
  // Only layout and compression settings are copied, the TIFF orientation through its setter.
  dst.AssignCompressionInfo(src);
  EXPECT_EQ(dst.BitsPerSample(), 16);
  EXPECT_EQ(dst.SamplesPerPixel(), 1);
  EXPECT_EQ(dst.TIFF_Compression(), ioTIFF_G4FAX);
  EXPECT_EQ(dst.TIFF_PhotometInterpret(), ioTIFF_BLACKISZERO);
  EXPECT_EQ(dst.TIFF_Orientation(), 5);
  EXPECT_EQ(dst.EXIF_Orientation(), 5);  // through the setter
  EXPECT_EQ(dst.TIFF_FillOrder(), 2);
  EXPECT_EQ(dst.JPEG_Quality(), 55);
  EXPECT_TRUE(dst.JPEG_Progressive());
  EXPECT_EQ(dst.PNG_Filter(), ioPNG_FILTER_PAETH);
  EXPECT_EQ(dst.DICOM_Compression(), iedcJPEG2000);
  EXPECT_FALSE(dst.TGA_Compressed());
  EXPECT_EQ(dst.PS_Compression(), ioPS_JPEG);
  EXPECT_EQ(dst.PDF_Compression(), ioPDF_LZW);

  // Size, file type and metadata stay at their defaults.
  EXPECT_EQ(dst.Width(), 0);
  EXPECT_EQ(dst.FileType(), ftUnknown);
  EXPECT_EQ(dst.EXIF_Make(), "");
  EXPECT_EQ(dst.TIFF_ImageDescription(), "");
}

// ---------------------------------------------------------- ImageDelayTime

struct DelayCase {
  const char* What;
  int32_t FileType;
  std::function<void(TIOParamsVals&)> Setup;
  int32_t Expected;
};

// Takes the VR before the value, the reverse of SetTagString's order.
void Tag(TIOParamsVals& p, uint16_t g, uint16_t e, const char* vr, const std::string& v) {
  p.DICOM_Tags().SetTagString(g, e, v, vr);
}

// ImageDelayTime gives milliseconds chosen by file type. The GIF delay is multiplied by 10 (7
// gives 70), and only for GIF. AVI and media frame delays are rounded half to even (40.5 gives 40,
// 41.5 gives 42, 2.5 gives 2, 66.6 gives 67), clamped to INT32_MAX, and 0 for NaN. An unknown type
// gives 0.
const DelayCase kDelayCases[] = {
    {"GIF", ftGIF, [](TIOParamsVals& p) { p.SetGIF_DelayTime(7); }, 70},
    {"PNG", ftPNG, [](TIOParamsVals& p) { p.SetGIF_DelayTime(7); }, 0},
    {"AVI", ftAVI, [](TIOParamsVals& p) { p.SetAVI_FrameDelayTime(33.4); }, 33},
    {"AVI half to even down", ftAVI, [](TIOParamsVals& p) { p.SetAVI_FrameDelayTime(40.5); }, 40},
    {"AVI half to even up", ftAVI, [](TIOParamsVals& p) { p.SetAVI_FrameDelayTime(41.5); }, 42},
    {"AVI beyond range", ftAVI, [](TIOParamsVals& p) { p.SetAVI_FrameDelayTime(1e20); }, INT32_MAX},
    {"AVI NaN", ftAVI, [](TIOParamsVals& p) { p.SetAVI_FrameDelayTime(std::nan("")); }, 0},
    {"WMV", ftWMV, [](TIOParamsVals& p) { p.SetMEDIAFILE_FrameDelayTime(66.6); }, 67},
    {"MPEG", ftMPEG, [](TIOParamsVals& p) { p.SetMEDIAFILE_FrameDelayTime(2.5); }, 2},
    {"DICOM cine rate", ftDICOM, [](TIOParamsVals& p) { Tag(p, 0x0018, 0x0040, "IS", "25 "); }, 40},
    {"DICOM cine rate 30", ftDICOM, [](TIOParamsVals& p) { Tag(p, 0x0018, 0x0040, "IS", "30"); }, 33},
    {"DICOM display rate when cine is 0", ftDICOM,
     [](TIOParamsVals& p) {
       // For DICOM the first rate gives 1000 / rate (25 gives 40, 30 gives 33); when it is 0 or
       // unreadable, the second rate is used (10 gives 100, 4 gives 250).
       Tag(p, 0x0018, 0x0040, "IS", "0");
       Tag(p, 0x0008, 0x2144, "IS", "10");
     },
     100},
    {"DICOM display rate when cine is unreadable", ftDICOM,
     [](TIOParamsVals& p) {
       Tag(p, 0x0018, 0x0040, "IS", "fast");
       Tag(p, 0x0008, 0x2144, "IS", " 4 ");
     },
     250},
    {"DICOM frame time when rates round to 0", ftDICOM,
     [](TIOParamsVals& p) {
       // 1000 / 2001 rounds to 0, so the frame time tag is used, its 33.9 truncated to 33; a
       // negative rate with nothing else gives 0.
       Tag(p, 0x0018, 0x0040, "IS", "2001");
       Tag(p, 0x0018, 0x1063, "DS", "33.9 ");
     },
     33},
    {"DICOM frame time alone", ftDICOM, [](TIOParamsVals& p) { Tag(p, 0x0018, 0x1063, "DS", "+50"); }, 50},
    {"DICOM negative rate", ftDICOM, [](TIOParamsVals& p) { Tag(p, 0x0018, 0x0040, "IS", "-25"); }, 0},
    {"DICOM nothing", ftDICOM, [](TIOParamsVals&) {}, 0},
    {"unknown", ftUnknown, [](TIOParamsVals& p) { p.SetAVI_FrameDelayTime(40); }, 0},
};

TEST_P(Params, ImageDelayTimeByFileType) {
  for (const auto& c : kDelayCases) {
    TIOParamsVals p;
    // The file type is set first so the getter picks the rule for it.
    p.SetFileType(c.FileType);
    c.Setup(p);
    EXPECT_EQ(p.ImageDelayTime(), c.Expected) << c.What;
  }
}

// ------------------------------------------------------------- FileTypeStr

struct FileTypeStrCase {
  int32_t FileType;
  std::function<void(TIOParamsVals&)> Setup;
  const char* Expected;
};

// FileTypeStr is the registry row's full name with the extension in parentheses, then a suffix
// from the format's own findings, such as compression, interlacing or colour space. Findings
// without a suffix, like a plain RGB JPEG or an unknown TIFF compression, give the bare name, and
// a type without a row gives an empty string.
const FileTypeStrCase kFileTypeStrCases[] = {
    {ftTIFF, [](TIOParamsVals& p) { p.SetTIFF_Compression(ioTIFF_LZW); }, "TIFF Bitmap (TIFF) LZW"},
    {ftTIFF, [](TIOParamsVals& p) { p.SetTIFF_Compression(ioTIFF_UNCOMPRESSED); }, "TIFF Bitmap (TIFF) Uncompressed"},
    {ftTIFF, [](TIOParamsVals& p) { p.SetTIFF_Compression(ioTIFF_OLDJPEG); }, "TIFF Bitmap (TIFF) Jpeg v.5"},
    {ftTIFF, [](TIOParamsVals& p) { p.SetTIFF_Compression(ioTIFF_DEFLATE); }, "TIFF Bitmap (TIFF) Deflate"},
    {ftTIFF, [](TIOParamsVals& p) { p.SetTIFF_Compression(ioTIFF_UNKNOWN); }, "TIFF Bitmap (TIFF)"},
    {ftGIF, [](TIOParamsVals& p) { p.SetGIF_Interlaced(true); }, "CompuServe Bitmap (GIF) Interlaced"},
    {ftGIF, [](TIOParamsVals&) {}, "CompuServe Bitmap (GIF)"},
    {ftJPEG, [](TIOParamsVals& p) { p.SetJPEG_ColorSpace(ioJPEG_RGB); }, "JPEG Bitmap (JPEG)"},
    {ftJPEG, [](TIOParamsVals& p) { p.SetJPEG_ColorSpace(ioJPEG_GRAYLEV); }, "JPEG Bitmap (JPEG) Gray level"},
    {ftJPEG, [](TIOParamsVals& p) { p.SetJPEG_ColorSpace(ioJPEG_YCbCrK); }, "JPEG Bitmap (JPEG) YCbCrK"},
    {ftPCX, [](TIOParamsVals& p) { p.SetPCX_Compression(ioPCX_UNCOMPRESSED); }, "PaintBrush (PCX) Uncompressed"},
    {ftPCX, [](TIOParamsVals&) {}, "PaintBrush (PCX)"},
    {ftBMP, [](TIOParamsVals& p) { p.SetBMP_Version(ioBMP_BM); }, "Windows Bitmap (BMP) ver.1"},
    {ftBMP, [](TIOParamsVals& p) { p.SetBMP_Version(ioBMP_BMOS2V2); }, "Windows Bitmap (BMP) OS/2 v.2"},
    {ftPNG, [](TIOParamsVals& p) { p.SetPNG_Interlaced(true); }, "Portable Network Graphics (PNG) Interlaced"},
    {ftTGA, [](TIOParamsVals&) {}, "Targa Bitmap (TARGA) Compressed"},
    {ftTGA, [](TIOParamsVals& p) { p.SetTGA_Compressed(false); }, "Targa Bitmap (TARGA) Uncompressed"},
    {ftJP2, [](TIOParamsVals& p) { p.SetJ2000_ColorSpace(ioJ2000_GRAYLEV); }, "JPEG2000 (JP2) Gray level"},
    {ftJ2K, [](TIOParamsVals& p) { p.SetJ2000_ColorSpace(ioJ2000_YCbCr); }, "JPEG2000 Code Stream (J2K) YCbCr"},
    {ftRAW, [](TIOParamsVals& p) { p.SetRAW_Camera("Canon EOS"); }, "Camera RAW (RAW) (Canon EOS)"},
    {ftDICOM, [](TIOParamsVals&) {}, "DICOM Bitmap (DICOM)"},
    // no registry row: no name, and these types have no suffix
    {ftAVI, [](TIOParamsVals&) {}, ""},
    {ftUnknown, [](TIOParamsVals&) {}, ""},
};

TEST_P(Params, FileTypeStrNamesTheFormatAndItsFindings) {
  for (const auto& c : kFileTypeStrCases) {
    TIOParamsVals p;
    p.SetFileType(c.FileType);
    c.Setup(p);
    // Each case starts from a fresh record, so only its own setup feeds the suffix.
    EXPECT_EQ(p.FileTypeStr(), c.Expected);
  }
}

// ------------------------------------------------------------- date-times

constexpr double kDay2000 = 36526;  // 2000-01-01

struct DateReadCase {
  const char* Text;
  double Expected;
};

// The text becomes a day count from day 0 plus the time as a fraction of 86400 seconds: 12:00:00
// adds 0.5 and 01:01:01 adds 3661 / 86400. Before day 0 the time is subtracted, so the day before
// day 0 at 06:00 gives -1 - 0.25 = -1.25. Each field must be four or two digits wide and hold a
// real calendar value; separators are not checked and trailing text is ignored.
const DateReadCase kDateReadCases[] = {
    {"2000:01:01 00:00:00", kDay2000},
    {"2000:01:01 12:00:00", kDay2000 + 0.5},
    {"1970:01:01 01:01:01", 25569 + 3661.0 / 86400},
    {"2020:02:29 23:59:59", 43890 + 86399.0 / 86400},
    {"1899:12:30 00:00:00", 0},
    {"1899:12:29 06:00:00", -1.25},
    {"2000-01-01T06:00:00", kDay2000 + 0.25},  // separators are not checked
    {"2000:01:01 06:00:00 trailing", kDay2000 + 0.25},
    // empty, blank, unreadable, short or out of range: 0
    {"", 0},
    {"    ", 0},
    {"    :  :     :  :  ", 0},
    {"abcd:01:01 00:00:00", 0},
    {"2000:1:01 00:00:00", 0},
    {"2000:01:01", 0},
    {"2000:01:01 00:00", 0},
    {"2021:02:29 00:00:00", 0},
    {"2000:13:01 00:00:00", 0},
    {"2000:00:01 00:00:00", 0},
    {"2000:04:31 00:00:00", 0},
    {"0000:01:01 00:00:00", 0},
    {"2000:01:01 24:00:00", 0},
    {"2000:01:01 00:60:00", 0},
    {"2000:01:01 00:00:60", 0},
    {"2000:01:01 -1:00:00", 0},
};

TEST_P(Params, DateTimeViewsRead) {
  for (const auto& c : kDateReadCases) {
    TIOParamsVals p;
    p.SetEXIF_DateTime(c.Text);
    p.SetEXIF_DateTimeOriginal(c.Text);
    p.SetEXIF_DateTimeDigitized(c.Text);
    // The same text in all three fields must give the same day value within 1e-9.
    EXPECT_NEAR(p.EXIF_DateTime2(), c.Expected, 1e-9) << c.Text;
    EXPECT_NEAR(p.EXIF_DateTimeOriginal2(), c.Expected, 1e-9) << c.Text;
    EXPECT_NEAR(p.EXIF_DateTimeDigitized2(), c.Expected, 1e-9) << c.Text;
  }
}

struct DateWriteCase {
  double Value;
  const char* Expected;
};

// Writing rounds to the whole second, so a day value just short of the next midnight prints as
// that midnight. 0 writes an empty string rather than day 0. Values whose year falls outside 1 to
// 9999, such as 2958466 or -693594, and huge or NaN values also write empty.
const DateWriteCase kDateWriteCases[] = {
    {0, ""},
    {kDay2000, "2000:01:01 00:00:00"},
    {kDay2000 + 0.5, "2000:01:01 12:00:00"},
    {25569 + 3661.0 / 86400, "1970:01:01 01:01:01"},
    {43890 + 86399.0 / 86400, "2020:02:29 23:59:59"},
    {kDay2000 + 0.9999999999, "2000:01:02 00:00:00"},  // rounds to the next midnight
    {-1.25, "1899:12:29 06:00:00"},
    {1, "1899:12:31 00:00:00"},
    {2958465, "9999:12:31 00:00:00"},
    {2958466, ""},  // year 10000
    {-693593, "0001:01:01 00:00:00"},
    {-693594, ""},  // year 0
    {1e300, ""},
    {std::nan(""), ""},
};

TEST_P(Params, DateTimeViewsWrite) {
  for (const auto& c : kDateWriteCases) {
    TIOParamsVals p;
    p.SetEXIF_DateTime2(c.Value);
    p.SetEXIF_DateTimeOriginal2(c.Value);
    p.SetEXIF_DateTimeDigitized2(c.Value);
    EXPECT_EQ(p.EXIF_DateTime(), c.Expected) << c.Value;
    EXPECT_EQ(p.EXIF_DateTimeOriginal(), c.Expected) << c.Value;
    EXPECT_EQ(p.EXIF_DateTimeDigitized(), c.Expected) << c.Value;
  }
}

// Setting one date view leaves the other two text fields empty and reads back exactly.
TEST_P(Params, DateTimeViewsAreIndependent) {
  TIOParamsVals p;
  p.SetEXIF_DateTimeOriginal2(kDay2000);
  EXPECT_EQ(p.EXIF_DateTime(), "");
  EXPECT_EQ(p.EXIF_DateTimeDigitized(), "");
  EXPECT_EQ(p.EXIF_DateTimeOriginal2(), kDay2000);
}

// ------------------------------------------------------- DICOM_Compression

struct SyntaxCase {
  TIEDICOMCompression Value;
  const char* Uid;
};

// Each compression value is paired with the UID text SetDICOM_Compression stores and
// DICOM_Compression maps back.
const SyntaxCase kSyntaxCases[] = {
    {iedcUncompressed_Implicit, "1.2.840.10008.1.2"}, {iedcUncompressed, "1.2.840.10008.1.2.1"},
    {iedcUncompressed_BE, "1.2.840.10008.1.2.2"},     {iedcRLE, "1.2.840.10008.1.2.5"},
    {iedcLSJPEG1, "1.2.840.10008.1.2.4.57"},          {iedcLSJPEG2, "1.2.840.10008.1.2.4.70"},
    {iedcJPEG, "1.2.840.10008.1.2.4.50"},             {iedcJPEG12Bit, "1.2.840.10008.1.2.4.51"},
    {iedcJPEG2000, "1.2.840.10008.1.2.4.91"},         {iedcMPEG, "1.2.840.10008.1.2.4.100"},
};

TEST_P(Params, DICOMCompressionWriteAndRead) {
  TIOParamsVals p;
  for (const auto& c : kSyntaxCases) {
    p.SetDICOM_Compression(c.Value);
    // Stored as a tag under group 0x0002, element 0x0010.
    EXPECT_EQ(p.DICOM_Tags().GetTagString(0x0002, 0x0010), c.Uid);
    EXPECT_EQ(p.DICOM_Compression(), c.Value) << c.Uid;
  }
  // Each write replaces the one tag, with VR UI.
  EXPECT_EQ(p.DICOM_Tags().Count(), 1);  // replaced, not added
  EXPECT_EQ(p.DICOM_Tags().GetTag(0)->VR(), "UI");
}

TEST_P(Params, DICOMCompressionReadsPaddedAndUnknownSyntaxes) {
  // Reading trims blanks and a trailing zero byte; an unknown or partial UID, an empty one and a
  // missing tag all read as iedcUncompressed.
  struct Row {
    std::string Stored;
    TIEDICOMCompression Expected;
  } rows[] = {
      {std::string("1.2.840.10008.1.2.4.50\0", 23), iedcJPEG},  // UIDs are padded with a zero byte
      {" 1.2.840.10008.1.2.5 ", iedcRLE},
      {"1.2.840.10008.1.2", iedcUncompressed_Implicit},
      {"1.2.840.10008.1.2.4.101", iedcUncompressed},
      {"1.2.840.10008.1.2.4", iedcUncompressed},
      {"", iedcUncompressed},
  };
  for (const auto& r : rows) {
    TIOParamsVals p;
    p.DICOM_Tags().SetTagString(0x0002, 0x0010, r.Stored, "UI");
    EXPECT_EQ(p.DICOM_Compression(), r.Expected) << r.Stored;
  }
  TIOParamsVals none;
  EXPECT_EQ(none.DICOM_Compression(), iedcUncompressed);
  // A value outside the enumeration writes no tag at all.
  none.SetDICOM_Compression(TIEDICOMCompression(42));  // not a value: nothing stored
  EXPECT_EQ(none.DICOM_Tags().Count(), 0);
}

// -------------------------------------------------------------- colour map

TEST_P(Params, ColorMapOwnedByTheRecord) {
  TIOParamsVals p;
  EXPECT_EQ(p.ColorMap(), nullptr);
  // AllocColorMap returns storage the record owns: writes through the pointer show in ColorMap,
  // and new entries start black.
  TRGB* entries = p.AllocColorMap(256);
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(p.ColorMapCount(), 256);
  EXPECT_EQ(p.ColorMap()[255], IEBlack);
  entries[255] = IEWhite;
  EXPECT_EQ(p.ColorMap()[255], IEWhite);
  const TRGB two[] = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6)};
  // SetColorMap copies the given entries and replaces the 256-entry map.
  p.SetColorMap(two, 2);
  ASSERT_EQ(p.ColorMapCount(), 2);
  EXPECT_EQ(p.ColorMap()[1], CreateRGB(4, 5, 6));
  p.FreeColorMap();
  EXPECT_EQ(p.ColorMap(), nullptr);
  EXPECT_EQ(p.ColorMapCount(), 0);
  // A negative count allocates nothing and returns null.
  EXPECT_EQ(p.AllocColorMap(-3), nullptr);
  EXPECT_EQ(p.ColorMapCount(), 0);
}

// ------------------------------------------------------------------- IPTC

TEST_P(Params, IPTCFieldAccess) {
  TIOParamsVals p;
  EXPECT_EQ(p.ReadIPTCField(2, 120), "");
  // Writing a field that exists replaces its value, so the count stays 2.
  p.WriteIPTCField(2, 120, "Hello");
  p.WriteIPTCField(2, 5, "Title");
  EXPECT_EQ(p.ReadIPTCField(2, 120), "Hello");
  p.WriteIPTCField(2, 120, "Again");
  EXPECT_EQ(p.IPTC_Info().Count(), 2);
  EXPECT_EQ(p.ReadIPTCField(2, 120), "Again");
  // UserChanged turns true on writes made through the record.
  EXPECT_TRUE(p.IPTC_Info().UserChanged());

  // A list write stores one entry per item and replaces the previous list whole.
  p.WriteIPTCField(2, 25, TIEStringList{"sea", "boat", "sun"});
  TIEStringList kw;
  p.ReadIPTCField(2, 25, kw);
  EXPECT_EQ(kw, (TIEStringList{"sea", "boat", "sun"}));
  p.WriteIPTCField(2, 25, TIEStringList{"one"});
  p.ReadIPTCField(2, 25, kw);
  EXPECT_EQ(kw, TIEStringList{"one"});

  // Clearing removes only this field's entries and leaves the other two fields, so the count
  // returns to 2.
  p.ClearIPTCField(2, 25);
  p.ReadIPTCField(2, 25, kw);
  EXPECT_TRUE(kw.empty());
  EXPECT_EQ(p.ReadIPTCField(2, 5), "Title");
  EXPECT_EQ(p.IPTC_Info().Count(), 2);
}

// ----------------------------------------------------- lazily made objects

TEST_P(Params, ProfilesAndAnnotationsAreMadeOnFirstRead) {
  TIOParamsVals p;
  // The IfAny getters only report; none of them creates an object.
  EXPECT_EQ(p.InputICCProfileIfAny(), nullptr);
  EXPECT_EQ(p.OutputICCProfileIfAny(), nullptr);
  EXPECT_EQ(p.DefaultICCProfileIfAny(), nullptr);
  EXPECT_EQ(p.ImagingAnnotIfAny(), nullptr);
  TIEICC* in = p.InputICCProfile();
  ASSERT_NE(in, nullptr);
  EXPECT_TRUE(in->IsEmpty());
  // The plain getter makes the object on its first call and returns the same one afterwards.
  EXPECT_EQ(p.InputICCProfile(), in);
  EXPECT_EQ(p.InputICCProfileIfAny(), in);
  EXPECT_TRUE(p.DefaultICCProfile()->IsEmpty());
  TIEICC* out = p.OutputICCProfile();
  ASSERT_NE(out, nullptr);
  // Unlike the input and default profiles, the output profile starts as a valid RGB profile.
  EXPECT_TRUE(out->IsValid());
  EXPECT_EQ(out->ColorSpace(), "RGB ");
  EXPECT_EQ(p.OutputICCProfile(), out);
  EXPECT_NE(p.ImagingAnnot(), nullptr);
  EXPECT_EQ(p.ImagingAnnot(), p.ImagingAnnotIfAny());
}

// --------------------------------------------------------------- key table

// The keys of the access by key. The table covers all but those handled
// by hand.
const char* const kAllKeys[] = {
    "ABORTING", "AVI_FRAMECOUNT", "AVI_FRAMEDELAYTIME", "BITSPERSAMPLE", "BMPRAW_CHANNELORDER", "BMPRAW_DATAFORMAT",
    "BMPRAW_HEADERSIZE", "BMPRAW_PLANES", "BMPRAW_ROWALIGN", "BMP_COMPRESSION", "BMP_HANDLETRANSPARENCY",
    "BMP_VERSION", "COLORMAPCOUNT", "COLORMAPITEM", "CUR_BACKGROUND", "CUR_IMAGEINDEX", "CUR_XHOTSPOT",
    "CUR_YHOTSPOT", "DCX_IMAGEINDEX", "DPIX", "DPIY", "ENABLEADJUSTORIENTATION", "EXIF_APERTUREVALUE", "EXIF_ARTIST",
    "EXIF_BRIGHTNESSVALUE", "EXIF_COLORSPACE", "EXIF_COMPRESSEDBITSPERPIXEL", "EXIF_CONTRAST", "EXIF_COPYRIGHT",
    "EXIF_DATETIME", "EXIF_DATETIMEDIGITIZED", "EXIF_DATETIMEORIGINAL", "EXIF_DIGITALZOOMRATIO",
    "EXIF_EXIFIMAGEHEIGHT", "EXIF_EXIFIMAGEWIDTH", "EXIF_EXIFVERSION", "EXIF_EXPOSUREBIASVALUE",
    "EXIF_EXPOSUREINDEX", "EXIF_EXPOSUREMODE", "EXIF_EXPOSUREPROGRAM", "EXIF_EXPOSURETIME", "EXIF_FILESOURCE",
    "EXIF_FLASH", "EXIF_FLASHPIXVERSION", "EXIF_FNUMBER", "EXIF_FOCALLENGTH", "EXIF_FOCALLENGTHIN35MMFILM",
    "EXIF_FOCALPLANERESOLUTIONUNIT", "EXIF_FOCALPLANEXRESOLUTION", "EXIF_FOCALPLANEYRESOLUTION", "EXIF_GAINCONTROL",
    "EXIF_GPSALTITUDE", "EXIF_GPSALTITUDEREF", "EXIF_GPSDATESTAMP", "EXIF_GPSDESTBEARING", "EXIF_GPSDESTBEARINGREF",
    "EXIF_GPSDESTDISTANCE", "EXIF_GPSDESTDISTANCEREF", "EXIF_GPSDESTLATITUDEDEGREES", "EXIF_GPSDESTLATITUDEMINUTES",
    "EXIF_GPSDESTLATITUDEREF", "EXIF_GPSDESTLATITUDESECONDS", "EXIF_GPSDESTLONGITUDEDEGREES",
    "EXIF_GPSDESTLONGITUDEMINUTES", "EXIF_GPSDESTLONGITUDEREF", "EXIF_GPSDESTLONGITUDESECONDS", "EXIF_GPSDOP",
    "EXIF_GPSIMGDIRECTION", "EXIF_GPSIMGDIRECTIONREF", "EXIF_GPSLATITUDE", "EXIF_GPSLATITUDEDEGREES",
    "EXIF_GPSLATITUDEMINUTES", "EXIF_GPSLATITUDEREF", "EXIF_GPSLATITUDESECONDS", "EXIF_GPSLONGITUDE",
    "EXIF_GPSLONGITUDEDEGREES", "EXIF_GPSLONGITUDEMINUTES", "EXIF_GPSLONGITUDEREF", "EXIF_GPSLONGITUDESECONDS",
    "EXIF_GPSMAPDATUM", "EXIF_GPSMEASUREMODE", "EXIF_GPSSATELLITES", "EXIF_GPSSPEED", "EXIF_GPSSPEEDREF",
    "EXIF_GPSSTATUS", "EXIF_GPSTIMESTAMPHOUR", "EXIF_GPSTIMESTAMPMINUTE", "EXIF_GPSTIMESTAMPSECOND", "EXIF_GPSTRACK",
    "EXIF_GPSTRACKREF", "EXIF_GPSVERSIONID", "EXIF_HASEXIF", "EXIF_IMAGEDESCRIPTION", "EXIF_IMAGEUNIQUEID",
    "EXIF_ISOSPEEDRATINGS0", "EXIF_ISOSPEEDRATINGS1", "EXIF_LIGHTSOURCE", "EXIF_MAKE", "EXIF_MAXAPERTUREVALUE",
    "EXIF_METERINGMODE", "EXIF_MODEL", "EXIF_ORIENTATION", "EXIF_RELATEDSOUNDFILE", "EXIF_RESOLUTIONUNIT",
    "EXIF_SATURATION", "EXIF_SCENECAPTURETYPE", "EXIF_SCENETYPE", "EXIF_SENSINGMETHOD", "EXIF_SHARPNESS",
    "EXIF_SHUTTERSPEEDVALUE", "EXIF_SOFTWARE", "EXIF_SUBJECTDISTANCE", "EXIF_SUBJECTDISTANCERANGE",
    "EXIF_SUBSECTIME", "EXIF_SUBSECTIMEDIGITIZED", "EXIF_SUBSECTIMEORIGINAL", "EXIF_USERCOMMENT",
    "EXIF_USERCOMMENTCODE", "EXIF_WHITEBALANCE", "EXIF_WHITEPOINT0", "EXIF_WHITEPOINT1", "EXIF_XPAUTHOR",
    "EXIF_XPCOMMENT", "EXIF_XPKEYWORDS", "EXIF_XPRATING", "EXIF_XPSUBJECT", "EXIF_XPTITLE", "EXIF_XRESOLUTION",
    "EXIF_YCBCRCOEFFICIENTS0", "EXIF_YCBCRCOEFFICIENTS1", "EXIF_YCBCRCOEFFICIENTS2", "EXIF_YCBCRPOSITIONING",
    "EXIF_YRESOLUTION", "FILENAME", "FILETYPE", "FILETYPESTR", "GETTHUMBNAIL", "GIF_BACKGROUND", "GIF_DELAYTIME",
    "GIF_IMAGECOUNT", "GIF_IMAGEINDEX", "GIF_INTERLACED", "GIF_RATIO", "GIF_TRANSPARENT", "GIF_TRANSPCOLOR",
    "GIF_VERSION", "GIF_WINHEIGHT", "GIF_WINWIDTH", "GIF_XPOS", "GIF_YPOS", "HDP_IMAGEQUALITY", "HDP_LOSSLESS",
    "HEIGHT", "ICO_BACKGROUND", "ICO_IMAGEINDEX", "IMAGECOUNT", "IMAGEINDEX", "ISNATIVEPIXELFORMAT", "ISRESOURCE",
    "J2000_COLORSPACE", "J2000_RATE", "J2000_SCALABLEBY", "JPEG_COLORSPACE", "JPEG_CROMASUBSAMPLING",
    "JPEG_DCTMETHOD", "JPEG_ENABLEADJUSTORIENTATION", "JPEG_GETEXIFTHUMBNAIL", "JPEG_OPTIMALHUFFMAN",
    "JPEG_ORIGINALHEIGHT", "JPEG_ORIGINALWIDTH", "JPEG_PROGRESSIVE", "JPEG_QUALITY", "JPEG_SCALE",
    "JPEG_SCALE_USED", "JPEG_SMOOTH", "JPEG_WARNINGCODE", "JPEG_WARNINGTOT", "MEDIAFILE_FRAMECOUNT",
    "MEDIAFILE_FRAMEDELAYTIME", "ORIGINALHEIGHT", "ORIGINALWIDTH", "PCX_COMPRESSION", "PCX_VERSION", "PDF_AUTHOR",
    "PDF_COMPRESSION", "PDF_CREATOR", "PDF_KEYWORDS", "PDF_PAPERHEIGHT", "PDF_PAPERWIDTH", "PDF_PRODUCER",
    "PDF_SUBJECT", "PDF_TITLE", "PNG_BACKGROUND", "PNG_COMPRESSION", "PNG_FILTER", "PNG_INTERLACED",
    "PSD_HASPREMULTIPLIEDALPHA", "PSD_LOADLAYERS", "PSD_REPLACELAYERS", "PS_COMPRESSION", "PS_PAPERHEIGHT",
    "PS_PAPERWIDTH", "PS_TITLE", "RAW_AUTOADJUSTCOLORS", "RAW_BLUESCALE", "RAW_BRIGHT", "RAW_CAMERA",
    "RAW_EXTRAPARAMS", "RAW_FOURCOLORRGB", "RAW_GAMMA", "RAW_GETEXIFTHUMBNAIL", "RAW_HALFSIZE",
    "RAW_QUICKINTERPOLATE", "RAW_REDSCALE", "RAW_USEAUTOWB", "RAW_USECAMERAWB", "SAMPLESPERPIXEL",
    "TGA_ASPECTRATIO", "TGA_AUTHOR", "TGA_BACKGROUND", "TGA_COMPRESSED", "TGA_DATE", "TGA_DESCRIPTOR", "TGA_GAMMA",
    "TGA_GRAYLEVEL", "TGA_IMAGENAME", "TGA_XPOS", "TGA_YPOS", "TIFF_BYTEORDER", "TIFF_COMPRESSION",
    "TIFF_COMPRESSIONSTR", "TIFF_DOCUMENTNAME", "TIFF_ENABLEADJUSTORIENTATION", "TIFF_FILLORDER", "TIFF_GETTILE",
    "TIFF_IMAGECOUNT", "TIFF_IMAGEDESCRIPTION", "TIFF_IMAGEINDEX", "TIFF_JPEGCOLORSPACE", "TIFF_JPEGQUALITY",
    "TIFF_NEWSUBFILETYPE", "TIFF_ORIENTATION", "TIFF_PAGECOUNT", "TIFF_PAGENAME", "TIFF_PAGENUMBER",
    "TIFF_PHOTOMETINTEPRET", "TIFF_PHOTOMETINTEPRETSTR", "TIFF_PLANARCONF", "TIFF_STRIPCOUNT", "TIFF_SUBINDEX",
    "TIFF_XPOS", "TIFF_YPOS", "TIFF_ZIPCOMPRESSION", "WIDTH", "XMP_INFO"};

// Keys served by computed properties, aliases or the owner, not by table rows.
const std::set<std::string> kHandKeys = {"ABORTING",          "COLORMAPCOUNT",      "COLORMAPITEM",
                                         "FILETYPESTR",       "TIFF_COMPRESSIONSTR", "TIFF_PHOTOMETINTEPRETSTR",
                                         "EXIF_GPSLATITUDE",  "EXIF_GPSLONGITUDE",   "JPEG_ORIGINALWIDTH",
                                         "JPEG_ORIGINALHEIGHT"};

// A row of Count 0 is one key, which must be unique; a row of Count n named K stands for K0 to
// K(n-1). The expanded keys must equal kAllKeys without the ten hand keys, and exactly five rows
// are read-only.
TEST_P(Params, FieldTableCoversTheKeys) {
  std::set<std::string> fromTable, readOnly;
  for (const auto& f : TIOParamsVals::FieldTable()) {
    if (f.Count == 0) {
      EXPECT_TRUE(fromTable.insert(f.Key).second) << "duplicate " << f.Key;
    } else {
      for (int32_t i = 0; i < f.Count; ++i) fromTable.insert(f.Key + std::to_string(i));
    }
    if (f.Mode == iekReadOnly) readOnly.insert(f.Key);
  }
  std::set<std::string> expected;
  for (const char* k : kAllKeys)
    if (!kHandKeys.count(k)) expected.insert(k);
  // Counting the array catches a doubled or dropped entry that the set would hide.
  EXPECT_EQ(std::size(kAllKeys), 255u);
  EXPECT_EQ(fromTable, expected);
  EXPECT_EQ(readOnly,
            (std::set<std::string>{"FILENAME", "FILETYPE", "GIF_IMAGECOUNT", "PSD_HASPREMULTIPLIEDALPHA",
                                   "TIFF_IMAGECOUNT"}));
}

TEST_P(Params, FieldTableAccessorsReachTheirProperties) {
  TIOParamsVals p;
  const auto rows = MutateAll(p);
  // More than 200 read-write rows are expected.
  EXPECT_GT(rows.size(), 200u);
  const TIOParamsVals fresh;
  for (const auto* f : rows) {
    // fan-out rows may be written again by a later row of the same group
    const std::string k = f->Key;
    if (k.ends_with("IMAGEINDEX") || k.ends_with("FRAMECOUNT") || k == "IMAGECOUNT" || k.ends_with("ORIENTATION") ||
        k.ends_with("THUMBNAIL") || k == "DPIX" || k == "DPIY" || k.ends_with("RESOLUTION"))
      continue;
    // Each remaining row must differ from a fresh record's, which shows its accessor writes a real
    // field.
    EXPECT_NE(RowText(p, *f), RowText(fresh, *f)) << f->Name;
  }
  // through the properties themselves
  EXPECT_EQ(p.BitsPerSample(), 9);
  EXPECT_EQ(p.TIFF_Compression(), ioTIFF_CCITT1D);
  EXPECT_EQ(p.J2000_Rate(), 0.07 + 0.3125);
  EXPECT_EQ(p.TGA_Compressed(), false);
  EXPECT_EQ(p.GIF_Version(), "GIF89ax");
  EXPECT_EQ(p.EXIF_XPTitle(), u"y");
  EXPECT_EQ(p.CUR_Background(), CreateRGB(255, 0, 255));
  // IsNativePixelFormat is a plain member that the table also reaches; it has flipped to true.
  EXPECT_TRUE(p.IsNativePixelFormat);
  EXPECT_EQ(p.EXIF_WhitePoint(1), -1.0 + 0.3125);
  // FNumber's tag is listed, so the table row went through the tagged setter rather than the bare
  // field.
  EXPECT_NE(CountTag(p, 0x829D), 0);  // the tagged setter ran
}

}  // namespace
