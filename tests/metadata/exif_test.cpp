/*
 * Checks the EXIF reader on blocks built in memory by ExifBuilder, in both byte orders. A block
 * reaches the reader in one of two ways: as a JPEG APP1 payload passed to ReadEXIFFromAPP1 with
 * ReadEXIFTIFFCore, or as a TIFF whose IFD0 is loaded by ReadIFD into a TTIFFEnv and handed to
 * IEReadEXIFDirectories. The tests then read the TIOParamsVals record: GPS values with their texts
 * and signed degrees, directory tags, the user comment, damaged and cut blocks, CopyEXIFFields,
 * and the thumbnail, which is decoded only when EXIF_Bitmap is called. Reading a second block into
 * the same record shows which fields get reset.
 */
#include "exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "iebitmap.h"
#include "iebytereader.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "metadata/exifbuilder.h"
#include "testutil.h"
#include "tiff/tiffreader.h"

namespace {

using P = TIOParamsVals;
using testutil::ExifBuilder;
using testutil::TiffBuilder;

// Copies the view byte for byte, so a std::string built with an explicit length keeps its embedded
// zero bytes.
std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// As the JPEG reader hands its APP1 payloads over: with the TIFF core.
bool ReadApp1(const std::vector<uint8_t>& app1, P& p) {
  return ReadEXIFFromAPP1(app1.data(), int64_t(app1.size()), p, &ReadEXIFTIFFCore);
}

// The ExifNumber table marks which setters keep their tag in fEXIF_Tags; this checks for
// membership only.
bool Listed(const P& p, int32_t tag) {
  return std::find(p.fEXIF_Tags.begin(), p.fEXIF_Tags.end(), tag) != p.fEXIF_Tags.end();
}

// The parameter is true for a little-endian ("II") block and false for a big-endian one, and it is
// passed both to ExifBuilder and to TTIFFEnv::Intel. Every TEST_P therefore runs once per byte
// order.
class Exif : public ::testing::TestWithParam<bool> {
protected:
  bool Intel() const { return GetParam(); }
};

// The name generator gives instances names ending in Little and Big instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(ByteOrder, Exif, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Little" : "Big"; });

// ----------------------------------------------------------------------- GPS

TEST_P(Exif, GpsPositionIsKeptAsStored) {
  ExifBuilder e(Intel());
  // Make is stored with its terminating zero byte, and the reader drops it: "Cam\0" reads as
  // "Cam".
  e.ifd0 = {e.b.Text(271, std::string("Cam\0", 4))};
  // GPS tags 1 and 3 hold the references, 2 and 4 hold three rationals each, 5 holds the altitude
  // reference as one byte and 6 the altitude. For example, 2409/100 gives 24.09 seconds and
  // 3505/10 gives 350.5.
  e.gps = {e.b.Text(1, std::string("N\0", 2)), e.b.Rationals(2, {{48, 1}, {51, 1}, {2409, 100}}),
           e.b.Text(3, std::string("E\0", 2)), e.b.Rationals(4, {{2, 1}, {17, 1}, {4020, 100}}),
           e.b.Values(5, ttByte, 1, {0}), e.b.Rationals(6, {{3505, 10}})};
  P p;
  ASSERT_TRUE(ReadApp1(e.App1(), p));
  EXPECT_TRUE(p.fEXIF_HasEXIFData);
  EXPECT_EQ(p.fEXIF_GPSLatitudeRef, "N");
  EXPECT_EQ(p.fEXIF_GPSLatitudeDegrees, 48.0);
  EXPECT_EQ(p.fEXIF_GPSLatitudeMinutes, 51.0);
  EXPECT_EQ(p.fEXIF_GPSLatitudeSeconds, 2409.0 / 100.0);
  EXPECT_EQ(p.fEXIF_GPSLongitudeRef, "E");
  EXPECT_EQ(p.fEXIF_GPSLongitudeSeconds, 40.2);
  // The reference byte 0 is kept as the text "0", not as a number.
  EXPECT_EQ(p.fEXIF_GPSAltitudeRef, "0");
  EXPECT_EQ(p.fEXIF_GPSAltitude, 350.5);
  // The signed value is degrees + minutes/60 + seconds/3600, here 48 + 0.85 + 0.0066917 ≈
  // 48.8566917, which stays positive for N.
  EXPECT_NEAR(p.EXIF_GPSLatitude(), 48.0 + 51.0 / 60.0 + 24.09 / 3600.0, 1e-12);
  EXPECT_NEAR(p.EXIF_GPSLongitude(), 2.0 + 17.0 / 60.0 + 40.2 / 3600.0, 1e-12);
  EXPECT_EQ(p.fEXIF_Make, "Cam");
}

// What the labels and the map get from a GPS block: the position text and the
// signed degrees, which must always agree on the hemisphere. NaN: the value
// is not looked at.
struct GpsTruthCase {
  const char* name;
  // A captureless lambda converts to this function pointer, so the table below can be a constant
  // array.
  void (*build)(ExifBuilder& e);
  const char* latText;  // "" when the block holds no position
  // The expected signed degrees, negative for S and W, or kUnchecked.
  double lat;
  const char* lonText;
  double lon;
};

constexpr double kUnchecked = std::numeric_limits<double>::quiet_NaN();

const GpsTruthCase kGpsTruthCases[] = {
    {"a second of 30.5 over a denominator with the top bit set",
     [](ExifBuilder& e) {
       // The first number of the seconds pair, 3050000000, is above 2^31 - 1. Only if it is read
       // as an unsigned 32-bit value does the pair give 3050000000/100000000 = 30.5.
       e.gps = {e.b.Text(1, std::string("N\0", 2)), e.b.Rationals(2, {{48, 1}, {51, 1}, {3050000000u, 100000000}}),
                e.b.Text(3, std::string("E\0", 2)), e.b.Rationals(4, {{2, 1}, {17, 1}, {40, 1}})};
     },
     "48° 51' 30.5\" N", 48 + 51 / 60.0 + 30.5 / 3600, "2° 17' 40\" E", 2 + 17 / 60.0 + 40 / 3600.0},
    {"references padded to five and six bytes",
     [](ExifBuilder& e) {
       // "S" followed by four zero bytes and "W" followed by five: the padding must not hide the
       // letter, so both values still come out negative.
       e.gps = {e.b.Text(1, std::string("S\0\0\0\0", 5)), e.b.Rationals(2, {{33, 1}, {55, 1}, {1234, 100}}),
                e.b.Text(3, std::string("W\0\0\0\0\0", 6)), e.b.Rationals(4, {{18, 1}, {25, 1}, {3012, 100}})};
     },
     "33° 55' 12.34\" S", -(33 + 55 / 60.0 + 12.34 / 3600), "18° 25' 30.12\" W", -(18 + 25 / 60.0 + 30.12 / 3600)},
    {"lower-case references",
     [](ExifBuilder& e) {
       e.gps = {e.b.Text(1, std::string("s\0", 2)), e.b.Rationals(2, {{33, 1}, {55, 1}, {1234, 100}}),
                e.b.Text(3, std::string("w\0", 2)), e.b.Rationals(4, {{18, 1}, {25, 1}, {3012, 100}})};
     },
     "33° 55' 12.34\" S", -(33 + 55 / 60.0 + 12.34 / 3600), "18° 25' 30.12\" W", -(18 + 25 / 60.0 + 30.12 / 3600)},
    {"lower-case references among blanks, one of them padded",
     [](ExifBuilder& e) {
       // Blanks around "s" and before "w" are skipped and the letters are upper-cased, as the
       // expected texts and signs show.
       e.gps = {e.b.Text(1, std::string(" s \0", 4)), e.b.Rationals(2, {{33, 1}, {55, 1}, {1234, 100}}),
                e.b.Text(3, std::string(" w\0\0\0\0", 6)), e.b.Rationals(4, {{18, 1}, {25, 1}, {3012, 100}})};
     },
     "33° 55' 12.34\" S", -(33 + 55 / 60.0 + 12.34 / 3600), "18° 25' 30.12\" W", -(18 + 25 / 60.0 + 30.12 / 3600)},
    {"references without angles",
     [](ExifBuilder& e) {
       // References and an altitude but no angle tags: there is no position text, and the signed
       // degrees stay 0.
       e.gps = {e.b.Text(1, std::string("N\0", 2)), e.b.Text(3, std::string("E\0", 2)), e.b.Rationals(6, {{120, 1}})};
     },
     "", 0, "", 0},
    {"a latitude past the end of the block",
     [](ExifBuilder& e) {
       // The latitude entry claims three rationals at an offset far past the block. That one angle
       // is dropped while the longitude next to it is still read.
       e.gps = {e.b.Text(1, std::string("N\0", 2)), e.b.Forged(2, ttRational, 3, 0xFFFF0000),
                e.b.Text(3, std::string("E\0", 2)), e.b.Rationals(4, {{7, 1}, {0, 1}, {15, 1}})};
     },
     "", 0, "7° 0' 15\" E", 7 + 15 / 3600.0},
    {"a latitude of 2^29 rationals past the end and a longitude of none",
     [](ExifBuilder& e) {
       // 0x20000000 rationals of 8 bytes each come to 2^32 bytes, one more than a 32-bit size
       // holds. The longitude entry has a count of 0. Neither gives a position.
       e.gps = {e.b.Text(1, std::string("N\0", 2)), e.b.Forged(2, ttRational, 0x20000000, 0xFFF0),
                e.b.Text(3, std::string("E\0", 2)), e.b.Forged(4, ttRational, 0, 8)};
     },
     "", 0, "", 0},
    {"angles stored as whole numbers, not rationals",
     [](ExifBuilder& e) {
       // LONG and SHORT angles instead of RATIONAL give no position text; the signed degrees are
       // not checked.
       e.gps = {e.b.Text(1, std::string("N\0", 2)), e.b.Longs(2, {48, 51, 30}), e.b.Text(3, std::string("E\0", 2)),
                e.b.Shorts(4, {2, 17, 40})};
     },
     "", kUnchecked, "", kUnchecked},
    {"zero latitude with a reference stays a position",
     [](ExifBuilder& e) {
       // All angles are 0 but both references are present, and the text is still produced: the
       // reference marks a position, not a nonzero angle.
       e.gps = {e.b.Text(1, std::string("N\0", 2)), e.b.Rationals(2, {{0, 1}, {0, 1}, {0, 1}}),
                e.b.Text(3, std::string("E\0", 2)), e.b.Rationals(4, {{0, 1}, {0, 1}, {0, 1}})};
     },
     "0° 0' 0\" N", 0, "0° 0' 0\" E", 0},
    {"decimal degrees in one rational",
     [](ExifBuilder& e) {
       // A single rational of 488584/10000 = 48.8584 degrees is split for the text: 0.8584 × 60 =
       // 51.504 minutes and 0.504 × 60 = 30.24 seconds, giving 48° 51' 30.24".
       e.gps = {e.b.Text(1, std::string("N\0", 2)), e.b.Rationals(2, {{488584, 10000}}),
                e.b.Text(3, std::string("E\0", 2)), e.b.Rationals(4, {{22945, 10000}})};
     },
     "48° 51' 30.24\" N", 48.8584, "2° 17' 40.2\" E", 2.2945},
    {"decimal minutes, with and without seconds",
     [](ExifBuilder& e) {
       // Latitude minutes 305/10 = 30.5 with 10 seconds: the half minute moves into the seconds,
       // giving 30' 40". Longitude minutes 17712/1000 = 17.712 with 0 seconds: 0.712 × 60 = 42.72,
       // giving 17' 42.72".
       e.gps = {e.b.Text(1, std::string("S\0", 2)), e.b.Rationals(2, {{12, 1}, {305, 10}, {10, 1}}),
                e.b.Text(3, std::string("E\0", 2)), e.b.Rationals(4, {{2, 1}, {17712, 1000}, {0, 1}})};
     },
     "12° 30' 40\" S", -(12 + 30.5 / 60 + 10 / 3600.0), "2° 17' 42.72\" E", 2 + 17.712 / 60},
    {"whole degrees and minutes print as stored",
     [](ExifBuilder& e) {
       // W makes the signed longitude negative, while the text keeps the stored degrees and
       // minutes.
       e.gps = {e.b.Text(1, std::string("N\0", 2)), e.b.Rationals(2, {{48, 1}, {51, 1}, {2409, 100}}),
                e.b.Text(3, std::string("W\0", 2)), e.b.Rationals(4, {{2, 1}, {17, 1}, {4020, 100}})};
     },
     "48° 51' 24.09\" N", 48 + 51 / 60.0 + 24.09 / 3600, "2° 17' 40.2\" W", -(2 + 17 / 60.0 + 40.2 / 3600)},
};

TEST_P(Exif, GpsTextAndSignedDegreesTellTheStoredPosition) {
  // The expected texts use ".", so the global separator is forced to "." for the loop and set back
  // afterwards.
  const std::string savedSeparator = IEGlobalSettings().DecimalSeparator;
  IEGlobalSettings().DecimalSeparator = ".";
  for (const GpsTruthCase& c : kGpsTruthCases) {
    SCOPED_TRACE(c.name);
    ExifBuilder e(Intel());
    c.build(e);
    P p;
    ASSERT_TRUE(ReadApp1(e.App1(), p));
    EXPECT_EQ(p.EXIF_GPSLatitude_Str(), c.latText);
    EXPECT_EQ(p.EXIF_GPSLongitude_Str(), c.lonText);
    if (!std::isnan(c.lat)) {
      EXPECT_NEAR(p.EXIF_GPSLatitude(), c.lat, 1e-12);
    }
    if (!std::isnan(c.lon)) {
      EXPECT_NEAR(p.EXIF_GPSLongitude(), c.lon, 1e-12);
    }
    // A record copied from this one tells the same.
    P copy;
    // The copy must give the same texts, so Assign carries every field the texts are built from.
    copy.Assign(p);
    EXPECT_EQ(copy.EXIF_GPSLatitude_Str(), c.latText);
    EXPECT_EQ(copy.EXIF_GPSLongitude_Str(), c.lonText);
  }
  IEGlobalSettings().DecimalSeparator = savedSeparator;
}

// Every GPS tag gets a value of its own, so a row that writes the wrong field
// shows; a second block without GPS must then put every field back.
struct GpsText {
  // Pointers to members let one loop both check each field after a full block and check it again
  // after a block without GPS.
  std::string P::*field;
  const char* value;
  // The value after a block without GPS: "" for most texts, "0" for the altitude reference.
  const char* absent;
};
struct GpsNumber {
  double P::*field;
  double value;
};

TEST_P(Exif, EveryGpsTagLandsInItsOwnFieldAndTheNextBlockResetsIt) {
  ExifBuilder e(Intel());
  auto& b = e.b;
  // Appends the terminating zero byte that an ASCII value carries.
  auto ref = [&b](uint16_t tag, const char* s) { return b.Text(tag, std::string(s) + '\0'); };
  e.ifd0 = {b.Shorts(274, {1})};
  // Each number from 1 to 22 appears once, in tag order, and each text is distinct, so an entry
  // sent to the wrong field changes a checked value. Tags 27 and 30 are stored, but no field is
  // checked for them.
  e.gps = {
      b.Values(0, ttByte, 4, {2, 3, 1, 0}),
      ref(1, "N"), b.Rationals(2, {{1, 1}, {2, 1}, {3, 1}}),
      ref(3, "E"), b.Rationals(4, {{4, 1}, {5, 1}, {6, 1}}),
      b.Values(5, ttByte, 1, {1}), b.Rationals(6, {{7, 1}}),
      b.Rationals(7, {{8, 1}, {9, 1}, {10, 1}}),
      ref(8, "sats 5"), ref(9, "A"), ref(10, "3"),
      b.Rationals(11, {{11, 1}}), ref(12, "K"), b.Rationals(13, {{12, 1}}),
      ref(14, "T"), b.Rationals(15, {{13, 1}}), ref(16, "M"), b.Rationals(17, {{14, 1}}),
      ref(18, "WGS-84"),
      ref(19, "S"), b.Rationals(20, {{15, 1}, {16, 1}, {17, 1}}),
      ref(21, "W"), b.Rationals(22, {{18, 1}, {19, 1}, {20, 1}}),
      ref(23, "G"), b.Rationals(24, {{21, 1}}), ref(25, "D"), b.Rationals(26, {{22, 1}}),
      b.Values(27, ttUndefined, 5, {'A', 'S', 'C', 'I', 'I'}), ref(29, "2020:01:02"),
      b.Shorts(30, {1}),
  };
  const GpsText texts[] = {
      {&P::fEXIF_GPSVersionID, "2.3.1", ""},     {&P::fEXIF_GPSLatitudeRef, "N", ""},
      {&P::fEXIF_GPSLongitudeRef, "E", ""},      {&P::fEXIF_GPSAltitudeRef, "1", "0"},
      {&P::fEXIF_GPSSatellites, "sats 5", ""},   {&P::fEXIF_GPSStatus, "A", ""},
      {&P::fEXIF_GPSMeasureMode, "3", ""},       {&P::fEXIF_GPSSpeedRef, "K", ""},
      {&P::fEXIF_GPSTrackRef, "T", ""},          {&P::fEXIF_GPSImgDirectionRef, "M", ""},
      {&P::fEXIF_GPSMapDatum, "WGS-84", ""},     {&P::fEXIF_GPSDestLatitudeRef, "S", ""},
      {&P::fEXIF_GPSDestLongitudeRef, "W", ""},  {&P::fEXIF_GPSDestBearingRef, "G", ""},
      {&P::fEXIF_GPSDestDistanceRef, "D", ""},   {&P::fEXIF_GPSDateStamp, "2020:01:02", ""},
  };
  const GpsNumber numbers[] = {
      {&P::fEXIF_GPSLatitudeDegrees, 1},      {&P::fEXIF_GPSLatitudeMinutes, 2},
      {&P::fEXIF_GPSLatitudeSeconds, 3},      {&P::fEXIF_GPSLongitudeDegrees, 4},
      {&P::fEXIF_GPSLongitudeMinutes, 5},     {&P::fEXIF_GPSLongitudeSeconds, 6},
      {&P::fEXIF_GPSAltitude, 7},             {&P::fEXIF_GPSTimeStampHour, 8},
      {&P::fEXIF_GPSTimeStampMinute, 9},      {&P::fEXIF_GPSTimeStampSecond, 10},
      {&P::fEXIF_GPSDOP, 11},                 {&P::fEXIF_GPSSpeed, 12},
      {&P::fEXIF_GPSTrack, 13},               {&P::fEXIF_GPSImgDirection, 14},
      {&P::fEXIF_GPSDestLatitudeDegrees, 15}, {&P::fEXIF_GPSDestLatitudeMinutes, 16},
      {&P::fEXIF_GPSDestLatitudeSeconds, 17}, {&P::fEXIF_GPSDestLongitudeDegrees, 18},
      {&P::fEXIF_GPSDestLongitudeMinutes, 19}, {&P::fEXIF_GPSDestLongitudeSeconds, 20},
      {&P::fEXIF_GPSDestBearing, 21},         {&P::fEXIF_GPSDestDistance, 22},
  };
  P p;
  ASSERT_TRUE(ReadApp1(e.App1(), p));
  for (const GpsText& t : texts) EXPECT_EQ(p.*t.field, t.value) << t.value;
  for (const GpsNumber& n : numbers) EXPECT_EQ(p.*n.field, n.value) << n.value;

  // A block with IFD0 only and no GPS pointer is read into the same record; every GPS field must
  // return to its absent value.
  ExifBuilder none(Intel());
  none.ifd0 = {none.b.Shorts(274, {1})};
  ASSERT_TRUE(ReadApp1(none.App1(), p));
  for (const GpsText& t : texts) EXPECT_EQ(p.*t.field, t.absent) << t.value;
  for (const GpsNumber& n : numbers) EXPECT_EQ(p.*n.field, 0.0) << n.value;
  EXPECT_EQ(p.EXIF_GPSLatitude_Str(), "");
  EXPECT_EQ(p.EXIF_GPSLongitude_Str(), "");
}

TEST_P(Exif, DestLongitudeRefLandsInItsOwnField) {
  ExifBuilder e(Intel());
  // Tags 19 and 21 hold the destination references; the main longitude reference, tag 3, must stay
  // empty.
  e.gps = {e.b.Text(19, std::string("N\0", 2)), e.b.Text(21, std::string("W\0", 2))};
  P p;
  ASSERT_TRUE(ReadApp1(e.App1(), p));
  EXPECT_EQ(p.fEXIF_GPSDestLongitudeRef, "W");
  EXPECT_EQ(p.fEXIF_GPSDestLatitudeRef, "N");
  EXPECT_EQ(p.fEXIF_GPSLongitudeRef, "");
}

TEST_P(Exif, GpsVersionIsTheBytesUpToTheFirstZeroJoinedByDots) {
  struct Row { std::vector<uint8_t> bytes; const char* text; };
  // {2,2,0,1} stops at its zero and gives "2.2" despite the later 1. A leading zero gives "". 255
  // prints as "255", not as a character.
  const Row rows[] = {
      {{2, 2, 0, 0}, "2.2"}, {{2, 3, 1, 0}, "2.3.1"}, {{2, 0, 0, 0}, "2"},
      {{0, 2, 2, 0}, ""},    {{2, 2, 0, 1}, "2.2"},   {{2, 10, 255, 7}, "2.10.255.7"},
  };
  for (const Row& r : rows) {
    ExifBuilder e(Intel());
    e.gps = {e.b.Values(0, ttByte, 4, r.bytes)};
    P p;
    ASSERT_TRUE(ReadApp1(e.App1(), p));
    EXPECT_EQ(p.fEXIF_GPSVersionID, r.text);
  }
}

TEST_P(Exif, BlockWithoutGpsPointerGivesTheEmptyGpsState) {
  ExifBuilder e(Intel());
  e.ifd0 = {e.b.Text(271, std::string("NoGps\0", 6))};
  // FNumber 28/10 = 2.8 shows that the EXIF directory was read while the GPS fields stayed at
  // their defaults.
  e.exif = {e.b.Rationals(33437, {{28, 10}})};
  P p;
  ASSERT_TRUE(ReadApp1(e.App1(), p));
  EXPECT_EQ(p.fEXIF_GPSLatitudeRef, "");
  EXPECT_EQ(p.fEXIF_GPSLongitudeRef, "");
  EXPECT_EQ(p.fEXIF_GPSAltitudeRef, "0");
  EXPECT_EQ(p.fEXIF_GPSVersionID, "");
  EXPECT_EQ(p.fEXIF_GPSLatitudeDegrees, 0.0);
  EXPECT_EQ(p.fEXIF_GPSLongitudeSeconds, 0.0);
  EXPECT_EQ(p.fEXIF_GPSAltitude, 0.0);
  EXPECT_EQ(p.EXIF_GPSLatitude_Str(), "");
  EXPECT_DOUBLE_EQ(p.fEXIF_FNumber, 2.8);
}

// An altitude of 0 and a reference of "0" are values a file can hold; what
// tells them from an absent tag is whether the reader found one it could read.
TEST_P(Exif, GpsAltitudeAndItsReferenceAreThereOnlyWhenReadable) {
  struct Case {
    const char* name;
    void (*build)(ExifBuilder& e);
    bool altitude, reference;
  };
  // "sea level" expects both to be present although both values are 0: presence is tracked apart
  // from value. Text entries are not readable as these types, and an altitude past the end is lost
  // while its reference remains.
  const Case cases[] = {
      {"sea level above the sea",
       [](ExifBuilder& e) { e.gps = {e.b.Values(5, ttByte, 1, {0}), e.b.Rationals(6, {{0, 1}})}; }, true, true},
      {"neither", [](ExifBuilder& e) { e.gps = {e.b.Text(1, std::string("N\0", 2))}; }, false, false},
      {"a reference alone", [](ExifBuilder& e) { e.gps = {e.b.Values(5, ttByte, 1, {1})}; }, false, true},
      {"an altitude alone", [](ExifBuilder& e) { e.gps = {e.b.Rationals(6, {{120, 1}})}; }, true, false},
      {"both as text",
       [](ExifBuilder& e) { e.gps = {e.b.Text(5, std::string("1\0", 2)), e.b.Text(6, std::string("120\0", 4))}; },
       false, false},
      {"an altitude past the end of the block",
       [](ExifBuilder& e) { e.gps = {e.b.Values(5, ttByte, 1, {0}), e.b.Forged(6, ttRational, 1, 0xFFFF0000)}; },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExifBuilder e(Intel());
    c.build(e);
    P p;
    ASSERT_TRUE(ReadApp1(e.App1(), p));
    EXPECT_EQ(p.EXIF_GPSHasAltitude(), c.altitude);
    EXPECT_EQ(p.EXIF_GPSHasAltitudeRef(), c.reference);
    P copy;
    copy.Assign(p);
    EXPECT_EQ(copy.EXIF_GPSHasAltitude(), c.altitude);
    EXPECT_EQ(copy.EXIF_GPSHasAltitudeRef(), c.reference);
  }
  // The next block without GPS forgets them.
  ExifBuilder both(Intel());
  // The same record reads a block with both values and then one without GPS, so the flags must be
  // cleared, not just left unset.
  both.gps = {both.b.Values(5, ttByte, 1, {1}), both.b.Rationals(6, {{7, 1}})};
  ExifBuilder none(Intel());
  none.ifd0 = {none.b.Shorts(274, {1})};
  P p;
  ASSERT_TRUE(ReadApp1(both.App1(), p));
  ASSERT_TRUE(ReadApp1(none.App1(), p));
  EXPECT_FALSE(p.EXIF_GPSHasAltitude());
  EXPECT_FALSE(p.EXIF_GPSHasAltitudeRef());
}

// --------------------------------------------------------------- signature

TEST(ExifApp1, OnlyExifFollowedByAZeroByteIsAnExifBlock) {
  ExifBuilder e(true);
  e.ifd0 = {e.b.Text(271, std::string("Cam\0", 4))};
  const std::vector<uint8_t> tiff = e.Tiff();
  struct Row { std::string head; bool accepted; };
  // The fifth byte must be zero; the sixth is not looked at ("Exif\0\xFF" is accepted). A
  // different fifth byte, lower case, or a shorter head is refused.
  const Row rows[] = {
      {std::string("Exif\0\0", 6), true}, {std::string("Exif\0\xFF", 6), true}, {"Exif2\0", false},
      {"Exif", false},                    {std::string("exif\0\0", 6), false},  {std::string("Exi\0\0\0", 6), false},
      {"", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.head);
    std::vector<uint8_t> app1 = Bytes(r.head);
    // Only six-byte heads are followed by the TIFF structure; shorter heads are the whole payload.
    if (r.head.size() == 6) app1.insert(app1.end(), tiff.begin(), tiff.end());
    P p;
    // "keep" shows that a refused payload leaves the record untouched, while an accepted one
    // overwrites Make.
    p.fEXIF_Make = "keep";
    EXPECT_EQ(ReadApp1(app1, p), r.accepted);
    EXPECT_EQ(p.fEXIF_Make, r.accepted ? "Cam" : "keep");
    EXPECT_EQ(p.fEXIF_HasEXIFData, r.accepted);
    // An accepted block leaves a bitmap object behind, even one that will stay empty; a refused
    // payload leaves none.
    EXPECT_EQ(p.EXIF_Bitmap() != nullptr, r.accepted);
  }
  // "Exif" as the whole payload: its zero byte is not there to be read.
  P p;
  const uint8_t four[] = {'E', 'x', 'i', 'f'};
  // Called without the core argument; four bytes stop before the zero byte that the signature
  // needs.
  EXPECT_FALSE(ReadEXIFFromAPP1(four, 4, p));
}

TEST(ExifApp1, PayloadTooShortForATiffHeaderHoldsNoExifData) {
  // 14 bytes are "Exif\0\0" plus the 8-byte TIFF header ("II*\0" and IFD0 offset 8). Every cut
  // from 5 to 13 bytes is accepted, yet it reports no EXIF data.
  for (size_t n = 5; n < 14; ++n) {
    std::vector<uint8_t> app1 = Bytes(std::string("Exif\0\0II*\0\x08\0\0\0", 14));
    app1.resize(n);
    P p;
    EXPECT_TRUE(ReadApp1(app1, p)) << n;
    EXPECT_FALSE(p.fEXIF_HasEXIFData) << n;
  }
}

// --------------------------------------------------------------------- IFD0

TEST_P(Exif, Ifd0FieldsWithResolutionInInches) {
  ExifBuilder e(Intel());
  auto& b = e.b;
  // XResolution 100 and YResolution 50 with ResolutionUnit 3. Tags 40091 and 40095 hold UTF-16LE
  // bytes ending in zero units. Tag 40092 is left out.
  e.ifd0 = {
      b.Text(270, std::string("A view\0", 7)), b.Text(271, std::string("Maker\0", 6)),
      b.Text(272, std::string("Model 9\0", 8)), b.Text(306, std::string("2001:02:03 04:05:06\0", 20)),
      b.Shorts(274, {6}), b.Rationals(282, {{100, 1}}), b.Rationals(283, {{50, 1}}), b.Shorts(296, {3}),
      b.Text(305, std::string("Soft\0", 5)), b.Shorts(18246, {4}),
      b.Values(40091, ttByte, 6, {'H', 0, 'i', 0, 0, 0}), b.Values(40095, ttByte, 4, {'S', 0, 0, 0}),
      b.Text(315, std::string("Artist\0", 7)), b.Rationals(318, {{3127, 10000}, {329, 1000}}),
      b.Shorts(531, {2}), b.Rationals(319, {{64, 100}, {33, 100}, {21, 100}, {71, 100}, {15, 100}, {6, 100}}),
      b.Rationals(529, {{299, 1000}, {587, 1000}, {114, 1000}}),
      b.Rationals(532, {{0, 1}, {255, 1}, {128, 1}, {255, 1}, {128, 1}, {255, 1}}),
      b.Text(33432, std::string("(c) me\0", 7)),
  };
  P p;
  ASSERT_TRUE(ReadApp1(e.App1(), p));
  EXPECT_EQ(p.fEXIF_ImageDescription, "A view");
  EXPECT_EQ(p.fEXIF_Make, "Maker");
  EXPECT_EQ(p.fEXIF_Model, "Model 9");
  EXPECT_EQ(p.fEXIF_DateTime, "2001:02:03 04:05:06");
  EXPECT_EQ(p.fEXIF_Orientation, 6);
  // One orientation tag sets both the EXIF and the TIFF orientation field.
  EXPECT_EQ(p.fTIFF_Orientation, 6);
  // The unit 3 is kept, but the resolutions are turned into per-inch values: 100 × 2.54 = 254 and
  // 50 × 2.54 = 127.
  EXPECT_EQ(p.fEXIF_ResolutionUnit, 3);
  EXPECT_DOUBLE_EQ(p.fEXIF_XResolution, 254.0);
  EXPECT_DOUBLE_EQ(p.fEXIF_YResolution, 127.0);
  EXPECT_EQ(p.fEXIF_Software, "Soft");
  EXPECT_EQ(p.fEXIF_XPRating, 4);
  // 'H',0,'i',0 read as two UTF-16LE units, and the text ends at the zero unit.
  EXPECT_EQ(p.fEXIF_XPTitle, u"Hi");
  // A text of one character sits inside its entry, where only a little-endian
  // block keeps it in the low bits that the query takes.
  if (Intel()) {
    EXPECT_EQ(p.fEXIF_XPSubject, u"S");
  }
  // Tag 40092 is absent, so its text is empty.
  EXPECT_EQ(p.fEXIF_XPComment, u"");
  EXPECT_EQ(p.fEXIF_Artist, "Artist");
  EXPECT_DOUBLE_EQ(p.EXIF_WhitePoint(0), 0.3127);
  EXPECT_DOUBLE_EQ(p.EXIF_WhitePoint(1), 0.329);
  EXPECT_EQ(p.fEXIF_YCbCrPositioning, 2);
  EXPECT_DOUBLE_EQ(p.EXIF_PrimaryChromaticities(0), 0.64);
  EXPECT_DOUBLE_EQ(p.EXIF_PrimaryChromaticities(5), 0.06);
  EXPECT_DOUBLE_EQ(p.EXIF_YCbCrCoefficients(2), 0.114);
  EXPECT_DOUBLE_EQ(p.EXIF_ReferenceBlackWhite(1), 255.0);
  EXPECT_DOUBLE_EQ(p.EXIF_ReferenceBlackWhite(4), 128.0);
  EXPECT_EQ(p.fEXIF_Copyright, "(c) me");
}

TEST_P(Exif, AbsentIfd0TagsWriteTheirDefaults) {
  ExifBuilder e(Intel());
  // The only entry is one that none of the checked fields reads, so every IFD0 field must take its
  // default.
  e.ifd0 = {e.b.Shorts(0x9999, {1})};
  P p;
  p.fEXIF_Make = "old";
  // Values set before the read must be overwritten with defaults, not kept.
  p.SetEXIF_WhitePoint(1, 5.0);
  ASSERT_TRUE(ReadApp1(e.App1(), p));
  EXPECT_EQ(p.fEXIF_Make, "");
  EXPECT_EQ(p.fEXIF_Orientation, 1);
  // Without the tags, the unit defaults to 2 and the resolutions to the global default DPI.
  EXPECT_EQ(p.fEXIF_ResolutionUnit, 2);
  EXPECT_EQ(p.fEXIF_XResolution, double(IEGlobalSettings().DefaultDPIX));
  EXPECT_EQ(p.fEXIF_YResolution, double(IEGlobalSettings().DefaultDPIY));
  EXPECT_EQ(p.fEXIF_XPRating, -1);
  EXPECT_EQ(p.fEXIF_YCbCrPositioning, -1);
  EXPECT_EQ(p.EXIF_WhitePoint(1), -1.0);
  EXPECT_EQ(p.EXIF_ReferenceBlackWhite(5), -1.0);
  // The default code is "UNICODE" with its zero byte, 8 bytes in all.
  EXPECT_EQ(p.fEXIF_UserCommentCode, std::string("UNICODE\0", 8));
  EXPECT_TRUE(p.fEXIF_Tags.empty());
}

// --------------------------------------------------------------- EXIF IFD

struct ExifNumber {
  uint16_t tag;
  bool rational;
  // Only one of real and integer is set; the flag rational says which.
  double P::*real;
  int32_t P::*integer;
  bool listed;  // the setter keeps the tag in EXIF_Tags
  // The field's value after a block without the tag; it differs per field, so the table states it.
  double absent;
};

// Most defaults are -1. The compressed bits per pixel and the image width and height default to 0,
// and brightness, exposure bias and max aperture default to -1000. Tags from 41986 on are not kept
// in fEXIF_Tags.
const ExifNumber kExifNumbers[] = {
    {33434, true, &P::fEXIF_ExposureTime, nullptr, true, -1},
    {33437, true, &P::fEXIF_FNumber, nullptr, true, -1},
    {34850, false, nullptr, &P::fEXIF_ExposureProgram, true, -1},
    {37122, true, &P::fEXIF_CompressedBitsPerPixel, nullptr, true, 0},
    {37377, true, &P::fEXIF_ShutterSpeedValue, nullptr, true, -1},
    {37378, true, &P::fEXIF_ApertureValue, nullptr, true, -1},
    {37379, true, &P::fEXIF_BrightnessValue, nullptr, true, -1000},
    {37380, true, &P::fEXIF_ExposureBiasValue, nullptr, true, -1000},
    {37381, true, &P::fEXIF_MaxApertureValue, nullptr, true, -1000},
    {37382, true, &P::fEXIF_SubjectDistance, nullptr, true, -1},
    {37383, false, nullptr, &P::fEXIF_MeteringMode, true, -1},
    {37384, false, nullptr, &P::fEXIF_LightSource, true, -1},
    {37385, false, nullptr, &P::fEXIF_Flash, true, -1},
    {37386, true, &P::fEXIF_FocalLength, nullptr, true, -1},
    {40961, false, nullptr, &P::fEXIF_ColorSpace, true, -1},
    {40962, false, nullptr, &P::fEXIF_ExifImageWidth, true, 0},
    {40963, false, nullptr, &P::fEXIF_ExifImageHeight, true, 0},
    {41486, true, &P::fEXIF_FocalPlaneXResolution, nullptr, true, -1},
    {41487, true, &P::fEXIF_FocalPlaneYResolution, nullptr, true, -1},
    {41488, false, nullptr, &P::fEXIF_FocalPlaneResolutionUnit, true, -1},
    {41493, true, &P::fEXIF_ExposureIndex, nullptr, true, -1},
    {41495, false, nullptr, &P::fEXIF_SensingMethod, true, -1},
    {41728, false, nullptr, &P::fEXIF_FileSource, true, -1},
    {41729, false, nullptr, &P::fEXIF_SceneType, true, -1},
    {41986, false, nullptr, &P::fEXIF_ExposureMode, false, -1},
    {41987, false, nullptr, &P::fEXIF_WhiteBalance, false, -1},
    {41988, true, &P::fEXIF_DigitalZoomRatio, nullptr, false, -1},
    {41989, false, nullptr, &P::fEXIF_FocalLengthIn35mmFilm, false, -1},
    {41990, false, nullptr, &P::fEXIF_SceneCaptureType, false, -1},
    {41991, false, nullptr, &P::fEXIF_GainControl, false, -1},
    {41992, false, nullptr, &P::fEXIF_Contrast, false, -1},
    {41993, false, nullptr, &P::fEXIF_Saturation, false, -1},
    {41994, false, nullptr, &P::fEXIF_Sharpness, false, -1},
    {41996, false, nullptr, &P::fEXIF_SubjectDistanceRange, false, -1},
};

struct ExifText {
  uint16_t tag;
  std::string stored;
  std::string P::*field;
  const char* value;
};

TEST_P(Exif, EveryExifTagLandsInItsOwnFieldAndTheNextBlockResetsIt) {
  const ExifText texts[] = {
      {36864, "0230", &P::fEXIF_ExifVersion, "0230"},
      {36867, std::string("2008:10:22 16:28:39\0", 20), &P::fEXIF_DateTimeOriginal, "2008:10:22 16:28:39"},
      {36868, std::string("2008:10:22 16:28:40\0", 20), &P::fEXIF_DateTimeDigitized, "2008:10:22 16:28:40"},
      {37520, std::string("12\0", 3), &P::fEXIF_SubsecTime, "12"},
      {37521, std::string("34\0", 3), &P::fEXIF_SubsecTimeOriginal, "34"},
      {37522, std::string("56\0", 3), &P::fEXIF_SubsecTimeDigitized, "56"},
      {40960, "0100", &P::fEXIF_FlashPixVersion, "0100"},
      {40964, std::string("SND00001.WAV\0", 13), &P::fEXIF_RelatedSoundFile, "SND00001.WAV"},
      {42016, std::string("0123456789abcdef\0", 17), &P::fEXIF_ImageUniqueID, "0123456789abcdef"},
  };
  ExifBuilder e(Intel());
  int i = 0;
  for (const ExifNumber& n : kExifNumbers) {
    ++i;
    // Entry i, counting from 1, gets (2i+1)/2 if rational, else i as a SHORT. So 33434 gets 3/2 =
    // 1.5 and 34850 gets 3, and no two fields share a value.
    e.exif.push_back(n.rational ? e.b.Rationals(n.tag, {{uint32_t(2 * i + 1), 2}}) : e.b.Shorts(n.tag, {uint16_t(i)}));
  }
  // The two version tags are written as UNDEFINED (type 7) bytes without a zero; the others as
  // ASCII (type 2) with their terminating zero.
  for (const ExifText& t : texts) e.exif.push_back(e.b.Text(t.tag, t.stored, t.tag == 36864 || t.tag == 40960 ? 7 : 2));
  // ISO with two values; the record keeps both.
  e.exif.push_back(e.b.Shorts(34855, {100, 200}));

  P p;
  ASSERT_TRUE(ReadApp1(e.App1(), p));
  i = 0;
  for (const ExifNumber& n : kExifNumbers) {
    ++i;
    SCOPED_TRACE(n.tag);
    if (n.rational)
      EXPECT_EQ(p.*n.real, (2 * i + 1) / 2.0);
    else
      EXPECT_EQ(p.*n.integer, i);
    EXPECT_EQ(Listed(p, n.tag), n.listed);
  }
  for (const ExifText& t : texts) EXPECT_EQ(p.*t.field, t.value);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(0), 100);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(1), 200);

  ExifBuilder none(Intel());
  // An EXIF directory holding only an unread tag: all fields must return to the table's absent
  // values and fEXIF_Tags must empty.
  none.exif = {none.b.Shorts(0x9999, {1})};
  ASSERT_TRUE(ReadApp1(none.App1(), p));
  for (const ExifNumber& n : kExifNumbers) {
    SCOPED_TRACE(n.tag);
    EXPECT_EQ(n.rational ? p.*n.real : double(p.*n.integer), n.absent);
  }
  for (const ExifText& t : texts) EXPECT_EQ(p.*t.field, "");
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(0), 0);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(1), 0);
  EXPECT_TRUE(p.fEXIF_Tags.empty());
}

TEST_P(Exif, SingleIsoValueLeavesTheSecondAtZero) {
  ExifBuilder e(Intel());
  // A single value: index 1 must read 0, not a leftover.
  e.exif = {e.b.Shorts(34855, {400})};
  P p;
  ASSERT_TRUE(ReadApp1(e.App1(), p));
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(0), 400);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(1), 0);
}

TEST_P(Exif, ExifTagsAreLookedUpInIfd0OnlyForAnExifBlockWithoutExifPointer) {
  ExifBuilder e(Intel());
  // IFD0 holds FNumber (33437) itself and there is no EXIF pointer.
  e.ifd0 = {e.b.Rationals(33437, {{28, 10}}), e.b.Shorts(274, {3})};
  const std::vector<uint8_t> tiff = e.Tiff();
  std::vector<uint8_t> app1 = Bytes(std::string("Exif\0\0", 6));
  app1.insert(app1.end(), tiff.begin(), tiff.end());

  P block;
  // As an APP1 block, the EXIF tags are looked for in IFD0: 28/10 = 2.8.
  ASSERT_TRUE(ReadApp1(app1, block));
  EXPECT_DOUBLE_EQ(block.fEXIF_FNumber, 2.8);

  TMemoryStream s(tiff);
  TTIFFEnv ifd0;
  ifd0.Intel = Intel();
  ifd0.Stream = &s;
  int32_t count;
  // The first-directory offset is read from bytes 4 to 7 in the block's byte order.
  ASSERT_TRUE(ReadIFD(0, TIEByteReader::Load32(tiff.data() + 4, !Intel()), ifd0, count));
  P file;
  IEReadEXIFDirectories(ifd0, false, file);
  // Through the TIFF path without a pointer, FNumber keeps its default of -1 and no EXIF data is
  // reported, but IFD0's own orientation is still read.
  EXPECT_EQ(file.fEXIF_FNumber, -1.0);
  EXPECT_FALSE(file.fEXIF_HasEXIFData);
  EXPECT_EQ(file.fEXIF_Orientation, 3);
}

TEST_P(Exif, TiffFileWithExifPointerReadsTheExifDirectory) {
  ExifBuilder e(Intel());
  e.exif = {e.b.Rationals(33434, {{1, 250}})};
  // 1/250 = 0.004 for the exposure; S with 33° 30' 0" gives -33.5.
  e.gps = {e.b.Text(1, std::string("S\0", 2)), e.b.Rationals(2, {{33, 1}, {30, 1}, {0, 1}})};
  const std::vector<uint8_t> tiff = e.Tiff();
  TMemoryStream s(tiff);
  TTIFFEnv ifd0;
  ifd0.Intel = Intel();
  ifd0.Stream = &s;
  int32_t count;
  ASSERT_TRUE(ReadIFD(0, TIEByteReader::Load32(tiff.data() + 4, !Intel()), ifd0, count));
  P p;
  IEReadEXIFDirectories(ifd0, false, p);
  EXPECT_TRUE(p.fEXIF_HasEXIFData);
  EXPECT_DOUBLE_EQ(p.fEXIF_ExposureTime, 0.004);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitude(), -33.5);
}

TEST_P(Exif, AStructureFurtherIntoTheStreamIsReadFromItsHeader) {
  ExifBuilder e(Intel(), 12);  // as behind a stream header
  // Here() is the builder's current offset; the maker note's rational is addressed from it.
  const int64_t note = e.b.Here();
  std::vector<uint8_t> mn;  // default device: one rational, offsets from the TIFF header
  // Writes v in w bytes, least significant first in a little-endian block and most significant
  // first otherwise.
  auto put = [&mn, this](uint32_t v, int w) {
    for (int i = 0; i < w; ++i) mn.push_back(uint8_t(v >> (Intel() ? 8 * i : 8 * (w - 1 - i))));
  };
  // The maker note is a one-entry directory: the count, then tag 0x10 of type 5 (RATIONAL) with
  // count 1 and offset note+18, then a next-directory offset of 0, then 3/4. 18 = 2 count bytes +
  // 12 entry bytes + 4 next-offset bytes, so the rational follows the directory directly.
  put(1, 2);
  put(0x10, 2), put(5, 2), put(1, 4), put(uint32_t(note + 18), 4);
  put(0, 4);
  put(3, 4), put(4, 4);
  e.exif = {e.b.Values(37500, ttUndefined, uint32_t(mn.size()), mn), e.b.Rationals(33434, {{1, 250}})};
  e.gps = {e.b.Text(1, std::string("S\0", 2))};
  e.interop = {e.b.Text(1, std::string("R98\0", 4))};
  const std::vector<uint8_t> bytes = e.Tiff();
  TMemoryStream s(bytes);
  TTIFFEnv ifd0;
  ifd0.Intel = Intel();
  ifd0.Stream = &s;
  // The TIFF header starts 12 bytes into the stream and offsets count from there, which is why the
  // IFD0 offset is read at 12 + 4 = 16.
  ifd0.StreamBase = 12;
  int32_t count;
  ASSERT_TRUE(ReadIFD(0, TIEByteReader::Load32(bytes.data() + 16, !Intel()), ifd0, count));
  P p;
  IEReadEXIFDirectories(ifd0, false, p);
  EXPECT_DOUBLE_EQ(p.fEXIF_ExposureTime, 0.004);
  EXPECT_EQ(p.fEXIF_GPSLatitudeRef, "S");
  EXPECT_EQ(p.fEXIF_InteropIndex, "R98");
  // 3/4 = 0.75; -1 would be returned if the entry were not found.
  EXPECT_EQ(p.fEXIF_MakerNote.GetRational(0x10, -1), 0.75);
}

TEST_P(Exif, InteroperabilityDirectory) {
  ExifBuilder e(Intel());
  e.exif = {e.b.Shorts(40961, {1})};
  // InteropVersion comes from four UNDEFINED bytes, read as the text "0100".
  e.interop = {e.b.Text(1, std::string("R98\0", 4)), e.b.Values(2, ttUndefined, 4, {'0', '1', '0', '0'})};
  P p;
  ASSERT_TRUE(ReadApp1(e.App1(), p));
  EXPECT_EQ(p.fEXIF_InteropIndex, "R98");
  EXPECT_EQ(p.fEXIF_InteropVersion, "0100");
}

// ------------------------------------------------------------- user comment

TEST_P(Exif, UserCommentCarriesItsCharacterCode) {
  struct Row { const char* name; std::string stored; bool present; std::string code; std::u16string text; };
  const std::string unicode("UNICODE\0", 8);
  // "only a code" stores ASCII with no text, yet reports the UNICODE default. An odd UTF-16 length
  // still turns the last byte into a character. An all-zero code reads the bytes as 8-bit
  // characters, so 0xE9 becomes U+00E9.
  const Row rows[] = {
      {"absent", "", false, unicode, u""},
      {"ascii", std::string("ASCII\0\0\0hello", 13), true, std::string("ASCII\0\0\0", 8), u"hello"},
      {"only a code", std::string("ASCII\0\0\0", 8), true, unicode, u""},
      {"utf16 little-endian in any block", unicode + std::string("h\0i\0", 4), true, unicode, u"hi"},
      {"odd utf16 length", unicode + std::string("h\0i", 3), true, unicode, u"hi"},
      {"undefined code, 8-bit text", std::string(8, '\0') + "\xE9t\xE9", true, std::string(8, '\0'), u"\u00e9t\u00e9"},
      {"zero bytes are kept", std::string("ASCII\0\0\0a\0b", 11), true, std::string("ASCII\0\0\0", 8),
       std::u16string(u"a\0b", 3)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ExifBuilder e(Intel());
    // The absent row stores an unrelated tag, so the EXIF directory exists but holds no comment.
    e.exif = {r.present ? e.b.Text(37510, r.stored, ttUndefined) : e.b.Shorts(0x9999, {0})};
    P p;
    ASSERT_TRUE(ReadApp1(e.App1(), p));
    EXPECT_EQ(p.fEXIF_UserCommentCode, r.code);
    EXPECT_EQ(p.fEXIF_UserComment, r.text);
  }
}

// ------------------------------------------------------------- bad blocks

struct BadBlock {
  const char* name;
  void (*build)(ExifBuilder& e);
  void (*check)(const P& p);
};

const BadBlock kBadBlocks[] = {
    {"exif and gps pointers to ifd0 itself",
     [](ExifBuilder& e) {
       // IFD0 goes at offset self, and its EXIF, GPS and interoperability pointers all point back
       // to it. The read must still finish with Make set and no GPS reference.
       const uint32_t self = e.b.Here();
       e.b.SetFirstIFD(self);
       e.b.AddIFD({e.b.Text(271, std::string("Lop\0", 4)), e.b.Longs(34665, {self}),
                   e.b.Longs(34853, {self}), e.b.Longs(40965, {self})},
                  self);
     },
     [](const P& p) {
       EXPECT_EQ(p.fEXIF_Make, "Lop");
       EXPECT_EQ(p.fEXIF_GPSLatitudeRef, "");
     }},
    {"pointers past the end",
     [](ExifBuilder& e) {
       // Pointers far past the block: those directories are skipped and their fields keep defaults
       // (FNumber -1, altitude reference "0").
       e.b.SetFirstIFD(e.b.AddIFD({e.b.Text(271, std::string("Gps\0", 4)), e.b.Longs(34665, {0x00FFFFF0}),
                                   e.b.Longs(34853, {0xFFFFFFFF})}));
     },
     [](const P& p) {
       EXPECT_EQ(p.fEXIF_Make, "Gps");
       EXPECT_EQ(p.fEXIF_FNumber, -1.0);
       EXPECT_EQ(p.fEXIF_GPSAltitudeRef, "0");
     }},
    {"gps rationals with zero denominators",
     [](ExifBuilder& e) {
       // A zero denominator makes the value its numerator: 30/0 reads as 30, 0/0 as 0 and 12/0 as
       // 12.
       e.gps = {e.b.Text(1, std::string("N\0", 2)), e.b.Rationals(2, {{45, 1}, {30, 0}, {0, 0}}),
                e.b.Rationals(6, {{12, 0}})};
       // The test reads e.b.Bytes() rather than App1(), so the directories set in e.gps must be
       // laid out here.
       e.Tiff();
     },
     [](const P& p) {
       EXPECT_EQ(p.fEXIF_GPSLatitudeDegrees, 45.0);
       EXPECT_EQ(p.fEXIF_GPSLatitudeMinutes, 30.0);
       EXPECT_EQ(p.fEXIF_GPSLatitudeSeconds, 0.0);
       EXPECT_EQ(p.fEXIF_GPSAltitude, 12.0);
     }},
    {"gps directory claiming 65535 entries",
     [](ExifBuilder& e) {
       const uint32_t gps = e.b.AddIFD({e.b.Text(1, std::string("N\0", 2)), e.b.Rationals(2, {{1, 1}})});
       // Overwrites the GPS directory's entry count with 65535; the entries that are actually
       // there must still be read.
       e.b.Put16(gps, 0xFFFF);
       e.b.SetFirstIFD(e.b.AddIFD({e.b.Longs(34853, {gps})}));
     },
     [](const P& p) { EXPECT_EQ(p.fEXIF_GPSLatitudeRef, "N"); }},
    {"gps latitude of 2^29 rationals past the end",
     [](ExifBuilder& e) {
       e.gps = {e.b.Text(1, std::string("N\0", 2)), e.b.Forged(2, ttRational, 0x20000000, 60)};
       e.Tiff();
     },
     [](const P& p) {
       EXPECT_EQ(p.fEXIF_GPSLatitudeRef, "N");
       EXPECT_EQ(p.fEXIF_GPSLatitudeDegrees, 0.0);
     }},
    {"user comment of 2^31 - 1 bytes",
     [](ExifBuilder& e) {
       // A claimed 0x7FFFFFFF bytes: the comment stays empty and the code keeps its default.
       e.exif = {e.b.Forged(37510, ttUndefined, 0x7FFFFFFF, 8)};
       e.Tiff();
     },
     [](const P& p) {
       EXPECT_EQ(p.fEXIF_UserCommentCode, std::string("UNICODE\0", 8));
       EXPECT_EQ(p.fEXIF_UserComment, u"");
     }},
    {"user comment of 2^31 bytes (a negative count)",
     [](ExifBuilder& e) {
       // 0x80000000 is negative as a signed 32-bit count; the result must equal the 0x7FFFFFFF
       // case.
       e.exif = {e.b.Forged(37510, ttUndefined, 0x80000000, 8)};
       e.Tiff();
     },
     [](const P& p) {
       EXPECT_EQ(p.fEXIF_UserCommentCode, std::string("UNICODE\0", 8));
       EXPECT_EQ(p.fEXIF_UserComment, u"");
     }},
    {"maker note of 2^31 - 1 bytes",
     [](ExifBuilder& e) {
       e.exif = {e.b.Forged(37500, ttUndefined, 0x7FFFFFFF, 8)};
       e.Tiff();
     },
     [](const P& p) { EXPECT_TRUE(p.fEXIF_MakerNote.IsEmpty()); }},
    {"maker note with a negative count",
     [](ExifBuilder& e) {
       e.exif = {e.b.Forged(37500, ttUndefined, 0x80000000, 8)};
       e.Tiff();
     },
     [](const P& p) { EXPECT_TRUE(p.fEXIF_MakerNote.IsEmpty()); }},
    {"maker note past the end",
     [](ExifBuilder& e) {
       // 100 bytes at an offset near 2^32: no maker note is kept.
       e.exif = {e.b.Forged(37500, ttUndefined, 100, 0xFFFFFF00)};
       e.Tiff();
     },
     [](const P& p) { EXPECT_TRUE(p.fEXIF_MakerNote.IsEmpty()); }},
    {"exif directory whose entries run past the end",
     [](ExifBuilder& e) {
       e.exif = {e.b.Rationals(33437, {{56, 10}})};
       e.Tiff();
       // Removes the last 10 bytes, cutting into the EXIF directory's data; the block still counts
       // as EXIF data.
       e.b.Truncate(e.b.Bytes().size() - 10);
     },
     [](const P& p) { EXPECT_TRUE(p.fEXIF_HasEXIFData); }},
};

TEST_P(Exif, BrokenBlocksNeverStopTheReadAndGiveDefaults) {
  for (const BadBlock& bad : kBadBlocks) {
    SCOPED_TRACE(bad.name);
    ExifBuilder e(Intel());
    bad.build(e);
    // The payload is built by hand from e.b.Bytes(), because some cases write their directories
    // straight into e.b.
    std::vector<uint8_t> app1 = Bytes(std::string("Exif\0\0", 6));
    app1.insert(app1.end(), e.b.Bytes().begin(), e.b.Bytes().end());
    P p;
    // Every damaged block must still be accepted and reported as EXIF data; the case's own check
    // then looks at the fields.
    ASSERT_TRUE(ReadApp1(app1, p));
    EXPECT_TRUE(p.fEXIF_HasEXIFData);
    bad.check(p);
  }
}

// Every prefix of a rich block: accepted, and whatever was cut off gives
// defaults, never garbage or a crash.
TEST_P(Exif, EveryTruncationOfABlockIsReadSafely) {
  ExifBuilder e(Intel());
  auto& b = e.b;
  // Each directory gets entries (IFD0, EXIF with comment and maker note, GPS, interoperability),
  // so the cuts fall inside every part.
  e.ifd0 = {b.Text(271, std::string("Maker\0", 6)), b.Rationals(282, {{72, 1}})};
  e.exif = {b.Rationals(33437, {{28, 10}}), b.Text(37510, std::string("ASCII\0\0\0comment", 15), ttUndefined),
            b.Text(37500, std::string("Nikon\0\x01\0\0\0", 10), ttUndefined)};
  e.gps = {b.Text(1, std::string("N\0", 2)), b.Rationals(2, {{48, 1}, {51, 1}, {2409, 100}})};
  e.interop = {b.Text(1, std::string("R98\0", 4))};
  const std::vector<uint8_t> full = e.App1();
  P whole;
  ASSERT_TRUE(ReadApp1(full, whole));
  testutil::ForEachPrefix(full, [&whole](const std::vector<uint8_t>& cut) {
    const size_t n = cut.size();
    P p;
    const bool accepted = ReadEXIFFromAPP1(cut.data(), int64_t(n), p, &ReadEXIFTIFFCore);
    // 5 bytes are "Exif" plus its zero byte, the shortest payload the signature test accepts.
    EXPECT_EQ(accepted, n >= 5) << n;
    // A value is either all there or its default.
    EXPECT_TRUE(p.fEXIF_GPSLatitudeSeconds == 0.0 || p.fEXIF_GPSLatitudeSeconds == whole.fEXIF_GPSLatitudeSeconds) << n;
    // Texts are cut to what the block still holds.
    EXPECT_EQ(std::string("Maker").substr(0, p.fEXIF_Make.size()), p.fEXIF_Make) << n;
  });
}

// ---------------------------------------------------------- copying fields

TEST_P(Exif, CopyExifFieldsCopiesEveryFieldAndTheOrientationPair) {
  ExifBuilder e(Intel());
  auto& b = e.b;
  e.ifd0 = {b.Text(271, std::string("Maker\0", 6)), b.Shorts(274, {8}), b.Rationals(282, {{72, 1}}),
            b.Rationals(319, {{64, 100}, {33, 100}, {21, 100}, {71, 100}, {15, 100}, {6, 100}}),
            b.Values(40092, ttByte, 6, {'O', 0, 'k', 0, 0, 0})};
  e.exif = {b.Rationals(33437, {{28, 10}}), b.Shorts(34855, {100, 200}), b.Shorts(41987, {1}),
            b.Text(37510, std::string("ASCII\0\0\0comment", 15), ttUndefined),
            b.Text(37500, std::string("Nikon\0\x01\0\0\0", 10), ttUndefined)};
  e.gps = {b.Values(0, ttByte, 4, {2, 2, 0, 0}), b.Text(1, std::string("S\0", 2)),
           b.Rationals(2, {{48, 1}, {51, 1}, {2409, 100}}), b.Text(21, std::string("W\0", 2))};
  e.interop = {b.Text(1, std::string("R03\0", 4))};
  P source;
  ASSERT_TRUE(ReadApp1(e.App1(), source));

  P dest;
  // Values set on dest beforehand must be overwritten by the source's.
  dest.SetTIFF_Orientation(3);
  dest.fEXIF_Make = "other";
  CopyEXIFFields(source, dest);

  // Every keyed EXIF property, element by element.
  int compared = 0;
  // Walks the field table and keeps the names starting with "EXIF_". A Count below 1 is still
  // compared once at index 0. Only accessors with a Get are compared.
  for (const TIOParamsFieldInfo& f : P::FieldTable()) {
    if (std::string_view(f.Name).substr(0, 5) != "EXIF_") continue;
    for (int32_t i = 0; i < std::max(f.Count, 1); ++i) {
      std::visit(
          [&](const auto& a) {
            if (a.Get) {
              EXPECT_EQ(a.Get(dest, i), a.Get(source, i)) << f.Name << " " << i;
              ++compared;
            }
          },
          f.Access);
    }
  }
  // Guards against a loop that compares nothing, for example if the table's names changed.
  EXPECT_GT(compared, 100);
  // The chromaticities are compared on all six elements by direct calls.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(dest.EXIF_PrimaryChromaticities(i), source.EXIF_PrimaryChromaticities(i));
  EXPECT_EQ(dest.fEXIF_InteropIndex, "R03");
  EXPECT_EQ(dest.fEXIF_Tags, source.fEXIF_Tags);
  EXPECT_EQ(dest.fEXIF_UserComment, u"comment");
  EXPECT_EQ(dest.fEXIF_UserCommentCode, source.fEXIF_UserCommentCode);
  EXPECT_EQ(dest.fEXIF_MakerNote.UnparsedData(), source.fEXIF_MakerNote.UnparsedData());
  EXPECT_EQ(dest.fEXIF_MakerNote.Data(), source.fEXIF_MakerNote.Data());
  // Both orientation fields take the source's 8, replacing dest's 3.
  EXPECT_EQ(dest.fEXIF_Orientation, 8);
  EXPECT_EQ(dest.fTIFF_Orientation, 8);
  EXPECT_EQ(dest.fEXIF_Make, "Maker");
  EXPECT_EQ(dest.fEXIF_GPSDestLongitudeRef, "W");
}

// --------------------------------------------------------------- thumbnail

// The thumbnail pass runs the TIFF reader core; without it only the fields
// are read.
// The payload of the first APP1 "Exif" segment of a JPEG file.
std::vector<uint8_t> ExifPayloadOf(const std::vector<uint8_t>& jpeg) {
  // Starts after the two SOI bytes and steps from segment to segment by each length. It returns
  // the first APP1 payload that begins "Exif\0" and fits the file. It stops at a byte that is not
  // 0xFF or at the end.
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (jpeg[i + 1] == 0xE1 && len >= 8 && i + 2 + len <= jpeg.size() && std::memcmp(&jpeg[i + 4], "Exif\0", 5) == 0)
      return std::vector<uint8_t>(jpeg.begin() + ptrdiff_t(i + 4), jpeg.begin() + ptrdiff_t(i + 2 + len));
    i += 2 + len;
  }
  return {};
}

// The JPEG stream that IFD1 of an EXIF payload points at.
std::vector<uint8_t> ThumbnailJpegOf(const std::vector<uint8_t>& app1) {
  // 14 bytes are the 6-byte signature plus the 8-byte TIFF header. The stream starts after the
  // signature, so the offsets are counted from the TIFF header.
  if (app1.size() < 14) return {};
  TMemoryStream s(app1.data() + 6, app1.size() - 6);
  TTIFFEnv env;
  env.Intel = app1[6] == 'I';
  env.Stream = &s;
  int32_t count;
  if (!ReadIFD(1, TIEByteReader::Load32(app1.data() + 10, !env.Intel), env, count)) return {};
  // Tag 513 gives the JPEG's offset and 514 its length, both 0 when absent. The check below keeps
  // the slice inside the payload.
  const uint32_t at = uint32_t(GetInteger(env, 513, 0)), len = uint32_t(GetInteger(env, 514, 0));
  if (size_t(at) + len > app1.size() - 6) return {};
  return std::vector<uint8_t>(app1.begin() + 6 + at, app1.begin() + 6 + at + len);
}

// An EXIF block whose IFD1 holds the given JPEG as its thumbnail.
std::vector<uint8_t> BlockWithThumbnail(const std::vector<uint8_t>& jpeg, uint16_t orientation) {
  ExifBuilder e(true);
  // AddData places the JPEG bytes in the block and returns their offset, which IFD1 then points
  // at.
  const uint32_t at = e.b.AddData(jpeg);
  e.ifd0 = {e.b.Shorts(274, {orientation})};
  // Compression 6 with an offset and a length: a JPEG thumbnail for the TIFF reader core to
  // decode.
  e.ifd1 = {e.b.Shorts(259, {6}), e.b.Longs(513, {at}), e.b.Longs(514, {uint32_t(jpeg.size())})};
  return e.App1();
}

TEST(ExifThumbnail, AThumbnailOf160By120IsDecoded) {
  const auto app1 = ExifPayloadOf(testutil::ReadFileBytes(testutil::CorpusDir() + "/gps/DSCN0010.jpg"));
  ASSERT_FALSE(app1.empty());
  P p;
  ASSERT_TRUE(ReadApp1(app1, p));
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(p.EXIF_Bitmap()->Width(), 160);
  EXPECT_EQ(p.EXIF_Bitmap()->Height(), 120);
}

// The block is still accepted and the bitmap object exists, but it stays empty.
TEST(ExifThumbnail, AThumbnailOf640By480IsRefused) {
  // The whole photograph (640 x 480) stored as the thumbnail.
  const auto jpeg = testutil::ReadFileBytes(testutil::CorpusDir() + "/gps/DSCN0010.jpg");
  P p;
  ASSERT_TRUE(ReadApp1(BlockWithThumbnail(jpeg, 1), p));
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_TRUE(p.EXIF_Bitmap()->IsEmpty());
  EXPECT_TRUE(p.fEXIF_HasEXIFData);
}

TEST(ExifThumbnail, TheThumbnailIsTurnedByTheBlocksOrientation) {
  const auto thumb = ThumbnailJpegOf(ExifPayloadOf(testutil::ReadFileBytes(testutil::CorpusDir() + "/gps/DSCN0010.jpg")));
  ASSERT_FALSE(thumb.empty());
  struct Row { uint16_t orientation; int32_t width, height; };
  // Orientations 6 and 8 swap width and height to 120 × 160; 1 and 3 keep 160 × 120.
  const Row rows[] = {{1, 160, 120}, {3, 160, 120}, {6, 120, 160}, {8, 120, 160}};
  for (const Row& r : rows) {
    P p;
    // Set to 1 first, so the rows for 3, 6 and 8 show that fTIFF_Orientation comes from the block.
    p.SetTIFF_Orientation(1);
    ASSERT_TRUE(ReadApp1(BlockWithThumbnail(thumb, r.orientation), p));
    EXPECT_EQ(p.fTIFF_Orientation, r.orientation);
    ASSERT_NE(p.EXIF_Bitmap(), nullptr);
    EXPECT_EQ(p.EXIF_Bitmap()->Width(), r.width) << r.orientation;
    EXPECT_EQ(p.EXIF_Bitmap()->Height(), r.height) << r.orientation;
  }
}

// The thumbnail is decoded when first asked for: the source block may be
// gone by then, a copy of the record gets its own, and a later block or a
// reset of the EXIF fields drops the one not decoded yet.
TEST(ExifThumbnail, DecodedOnRequestFromItsOwnCopyOfTheBlock) {
  auto app1 = ExifPayloadOf(testutil::ReadFileBytes(testutil::CorpusDir() + "/gps/DSCN0010.jpg"));
  ASSERT_FALSE(app1.empty());
  P p;
  ASSERT_TRUE(ReadApp1(app1, p));
  // Zeroing the caller's buffer after the read proves that the later decode uses the record's own
  // copy.
  std::fill(app1.begin(), app1.end(), uint8_t(0));  // the caller's buffer is reused
  P copy;
  // The copy is made before the first decode, and each record then decodes its own thumbnail.
  copy.Assign(p);
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(p.EXIF_Bitmap()->Width(), 160);
  ASSERT_NE(copy.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(copy.EXIF_Bitmap()->Width(), 160);
  EXPECT_EQ(copy.EXIF_Bitmap()->Height(), 120);

  P reset;
  ASSERT_TRUE(ReadApp1(ExifPayloadOf(testutil::ReadFileBytes(testutil::CorpusDir() + "/gps/DSCN0010.jpg")), reset));
  // ResetEXIF drops the thumbnail that was not yet decoded, so EXIF_Bitmap returns null.
  reset.ResetEXIF();
  EXPECT_EQ(reset.EXIF_Bitmap(), nullptr);

  // A second block without a thumbnail replaces the first one's.
  P twice;
  ASSERT_TRUE(ReadApp1(ExifPayloadOf(testutil::ReadFileBytes(testutil::CorpusDir() + "/gps/DSCN0010.jpg")), twice));
  ExifBuilder bare(true);
  bare.ifd0 = {bare.b.Shorts(274, {1})};
  // The second block has no IFD1, and the record's bitmap is non-null but empty.
  ASSERT_TRUE(ReadApp1(bare.App1(), twice));
  ASSERT_NE(twice.EXIF_Bitmap(), nullptr);
  EXPECT_TRUE(twice.EXIF_Bitmap()->IsEmpty());
}

TEST(ExifThumbnail, WithoutTheTIFFCoreTheThumbnailStaysEmpty) {
  const auto app1 = ExifPayloadOf(testutil::ReadFileBytes(testutil::CorpusDir() + "/gps/DSCN0010.jpg"));
  P p;
  // With a null core the fields are still read, but no thumbnail is decoded.
  ASSERT_TRUE(ReadEXIFFromAPP1(app1.data(), int64_t(app1.size()), p, nullptr));
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_TRUE(p.EXIF_Bitmap()->IsEmpty());
  EXPECT_EQ(p.fEXIF_Make, "NIKON");
}

}  // namespace
