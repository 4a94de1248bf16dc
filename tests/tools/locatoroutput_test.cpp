// The locator's table and map-layer forms on facts made in the test: CSV
// quoting and the formula guard, the EXIF date as ISO 8601, and which files
// become GeoJSON features with which numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "locatoroutput.h"

namespace {

// The guard puts an apostrophe in front and forces quotes, so "+1.jpg" comes out as "'+1.jpg" in
// quotes even though it holds no comma.
TEST(LocatorOutput, CsvFieldQuotesAndGuards) {
  struct Case {
    std::string in;
    bool guard;
    const char* out;
  };
  // Control bytes are replaced, not dropped: ESC (0x1B), the C1 pair C2 9B and an embedded NUL
  // each become the three bytes of U+FFFD, while the two-byte é passes through as it is.
  const Case cases[] = {
      {"plain.jpg", true, "plain.jpg"},
      {"", true, ""},
      {"a,b.jpg", true, "\"a,b.jpg\""},
      {"say \"cheese\".jpg", true, "\"say \"\"cheese\"\".jpg\""},
      {"two\nlines.jpg", true, "\"two\nlines.jpg\""},
      {"cr\r.jpg", true, "\"cr\r.jpg\""},
      {"\"", true, "\"\"\"\""},
      {"tab\tinside.jpg", true, "tab\tinside.jpg"},  // a tab inside needs no quotes
      {"=HYPERLINK(\"x\").jpg", true, "\"'=HYPERLINK(\"\"x\"\").jpg\""},
      {"+1.jpg", true, "\"'+1.jpg\""},
      {"-1.jpg", true, "\"'-1.jpg\""},
      {"@SUM(A1).jpg", true, "\"'@SUM(A1).jpg\""},
      {"\tx.jpg", true, "\"'\tx.jpg\""},
      {"\rx.jpg", true, "\"'\rx.jpg\""},
      {"-33.92", false, "-33.92"},  // a number is never guarded
      {"a=b.jpg", true, "a=b.jpg"},  // only the first character counts
      {"caf\xc3\xa9.jpg", true, "caf\xc3\xa9.jpg"},
      {"\xff.jpg", true, "\xef\xbf\xbd.jpg"},
      {"\x1b[2J.jpg", true, "\xef\xbf\xbd[2J.jpg"},
      {"csi\xc2\x9b.jpg", true, "csi\xef\xbf\xbd.jpg"},
      {std::string("nul\0.jpg", 8), true, "nul\xef\xbf\xbd.jpg"},
  };
  // PrintToString shows the input with its control bytes escaped, so a failing case can be told
  // from the others.
  for (const Case& c : cases) EXPECT_EQ(locator::CsvField(c.in, c.guard), c.out) << testing::PrintToString(c.in);
}

TEST(LocatorOutput, TimeTakenIsIsoWhenTheDateIsReal) {
  struct Case {
    std::string stored;
    const char* taken;  // nullptr: none
  };
  // The leap cases follow the century rule: 2000 divides by 400 and keeps February 29, while 1900
  // divides by 100 only, so its February 29 is no real day and comes back unchanged.
  const Case cases[] = {
      {"2008:10:23 14:27:07", "2008-10-23T14:27:07"},
      {std::string("2008:10:23 14:27:07\0", 20), "2008-10-23T14:27:07"},
      {"2008:10:23 14:27:07  ", "2008-10-23T14:27:07"},
      {"2024:02:29 00:00:00", "2024-02-29T00:00:00"},
      {"2023:02:29 00:00:00", "2023:02:29 00:00:00"},  // no such day: as stored
      {"2000:02:29 23:59:59", "2000-02-29T23:59:59"},
      {"1900:02:29 12:00:00", "1900:02:29 12:00:00"},
      {"2008:13:01 12:00:00", "2008:13:01 12:00:00"},
      {"2008:04:31 12:00:00", "2008:04:31 12:00:00"},
      {"2008:10:23 24:00:00", "2008:10:23 24:00:00"},
      {"2008:10:23 14:27", "2008:10:23 14:27"},
      {"2008-10-23 14:27:07", "2008-10-23 14:27:07"},
      {"2008:1O:23 14:27:07", "2008:1O:23 14:27:07"},
      {"yesterday", "yesterday"},
      {"    :  :     :  :  ", nullptr},  // EXIF's unknown date
      {"", nullptr},
      {std::string("\0\0\0", 3), nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> t = locator::TimeTaken(c.stored);
    SCOPED_TRACE(testing::PrintToString(c.stored));
    // A null expectation means TimeTaken must give nothing, as for the blank unknown date or a
    // field of NULs that trims to empty.
    if (c.taken) {
      ASSERT_TRUE(t);
      EXPECT_EQ(*t, c.taken);
    } else {
      EXPECT_FALSE(t) << *t;
    }
  }
}

// Builds loaded facts with a position; the file name holds quotes and the map URL a comma, so the
// CSV and JSON forms must escape both.
locator::FileFacts Located(double lat, double lon) {
  locator::FileFacts f;
  f.file = "/photos/a \"b\".jpg";
  f.format = "JPEG";
  f.width = 640;
  f.height = 480;
  f.labels.hasPosition = true;
  f.latitude = lat;
  f.longitude = lon;
  f.mapUrl = "https://maps.example/?q=1,2";
  f.dateTimeOriginal = "2008:10:23 14:27:07";
  return f;
}

// Longitude first, the altitude signed by its reference and kept in the
// properties; a file with no usable point is no feature.
TEST(LocatorOutput, GeoJsonFeatureOnlyForAUsablePoint) {
  locator::FileFacts f = Located(-33.92, 18.425);
  f.altitude = 14.28;
  f.altitudeRef = 1;
  // The expected text also fixes the order of the property keys, so reordering them in
  // GeoJsonFeature breaks this check.
  EXPECT_EQ(locator::GeoJsonFeature(f).value_or("none"),
            "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[18.425,-33.92]},"
            "\"properties\":{\"file\":\"/photos/a \\\"b\\\".jpg\",\"time_taken\":\"2008-10-23T14:27:07\","
            "\"altitude\":-14.28,\"format\":\"JPEG\",\"map_url\":\"https://maps.example/?q=1,2\"}}");
  f.altitudeRef = 0;
  EXPECT_NE(locator::GeoJsonFeature(f)->find("\"altitude\":14.28,"), std::string::npos);
  f.altitude.reset();
  f.dateTimeOriginal.clear();
  // Without an altitude and a date, both keys stay in the object as null rather than being left
  // out.
  EXPECT_NE(locator::GeoJsonFeature(f)->find("\"time_taken\":null,\"altitude\":null,"), std::string::npos);

  // The bounds are inclusive: (0, 0) and the corner (90, -180) both still give a feature.
  EXPECT_TRUE(locator::GeoJsonFeature(Located(0, 0)));
  EXPECT_TRUE(locator::GeoJsonFeature(Located(90, -180)));
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Values just past each bound, NaN and infinity all give no feature.
  for (const auto& [lat, lon] : {std::pair{90.5, 0.0}, {0.0, 180.01}, {-91.0, 0.0}, {nan, 0.0}, {0.0, inf}})
    EXPECT_FALSE(locator::GeoJsonFeature(Located(lat, lon))) << lat << ", " << lon;
  locator::FileFacts noLongitude = Located(51.48, 0);
  noLongitude.longitude.reset();
  EXPECT_FALSE(locator::GeoJsonFeature(noLongitude));
  // A load error rules out a feature even when the point is valid.
  locator::FileFacts failed = Located(1, 2);
  failed.error = "JPEG: the file ends before the image does";
  EXPECT_FALSE(locator::GeoJsonFeature(failed));
}

TEST(LocatorOutput, CsvRowsHaveTheHeadersColumns) {
  EXPECT_EQ(locator::CsvHeader(), "file,format,width,height,latitude,longitude,altitude,time_taken,map_url,error\n");
  locator::FileFacts f = Located(-33.92, 18.425);
  f.altitude = 430.5;
  f.altitudeRef = 1;
  EXPECT_EQ(locator::CsvRow(f), "\"/photos/a \"\"b\"\".jpg\",JPEG,640,480,-33.92,18.425,-430.5,2008-10-23T14:27:07,"
                                "\"https://maps.example/?q=1,2\",\n");
  locator::FileFacts none;
  none.file = "=cmd.jpg";
  none.format = "PNG";
  none.width = 1;
  none.height = 2;
  none.dateTimeOriginal = "    :  :     :  :  ";
  // With no position, latitude, longitude, altitude and map URL are empty, and the unknown date
  // leaves time_taken empty; only the guarded name, the format and the size are filled.
  EXPECT_EQ(locator::CsvRow(none), "\"'=cmd.jpg\",PNG,1,2,,,,,,\n");
  locator::FileFacts failed;
  failed.file = "x.jpg";
  failed.error = "JPEG: bad, very \"bad\"";
  // A failed file keeps all ten columns: the name, eight empty fields and the quoted error.
  EXPECT_EQ(locator::CsvRow(failed), "x.jpg,,,,,,,,,\"JPEG: bad, very \"\"bad\"\"\"\n");
}

}  // namespace
