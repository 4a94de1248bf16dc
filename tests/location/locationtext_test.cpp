#include <gtest/gtest.h>

#include "ieparams.h"
#include "locationtext.h"

namespace {

struct NumberCase {
  double value;
  const char* sep;
  const char* text;
};

// U+066B, the Arabic decimal separator of the Pashto locale: two bytes.
#define MOMAYYEZ "\xD9\xAB"

TEST(LocatorText, NumberTextTable) {
  const NumberCase cases[] = {
      {250, ".", "250"},          {250.0, ",", "250"},      {48.8584, ".", "48.8584"},
      {48.8584, ",", "48,8584"},  {-2.5, ".", "-2.5"},      {-2.5, ",", "-2,5"},
      {0.1 + 0.2, ".", "0.3"},    {0.0, ".", "0"},          {-0.0, ".", "0"},
      {123456789.123456789, ".", "123456789.123457"},       {1.0 / 3, ".", "0.333333333333333"},
      {48.8584, MOMAYYEZ, "48" MOMAYYEZ "8584"},            {-2.5, MOMAYYEZ, "-2" MOMAYYEZ "5"},
      {250, MOMAYYEZ, "250"},
  };
  for (const auto& c : cases) EXPECT_EQ(locator::NumberText(c.value, c.sep), c.text) << c.value;
}

void WithPosition(TIOParamsVals& p) {
  p.SetEXIF_GPSLatitudeRef("N");
  p.SetEXIF_GPSLatitudeDegrees(48);
  p.SetEXIF_GPSLatitudeMinutes(51);
  p.SetEXIF_GPSLatitudeSeconds(30.24);
  p.SetEXIF_GPSLongitudeRef("W");
  p.SetEXIF_GPSLongitudeDegrees(2);
  p.SetEXIF_GPSLongitudeMinutes(30);
  p.SetEXIF_GPSLongitudeSeconds(0);
  p.SetEXIF_GPSAltitudeRef("1");
  p.SetEXIF_GPSAltitude(35.5);
}

TEST(LocatorText, LabelsWithAndWithoutPosition) {
  TIOParamsVals p;
  WithPosition(p);
  auto t = locator::LabelsFor(p, ".");
  EXPECT_TRUE(t.hasPosition);
  EXPECT_EQ(t.altitude, "Attitude: 35.5") << "raw altitude, no sign from the reference";
  EXPECT_EQ(t.latitude, "Latitude: 48\u00b0 51' 30.24\" N");
  EXPECT_EQ(t.longitude, "Longitude: 2\u00b0 30' 0\" W");
  EXPECT_EQ(locator::LabelsFor(p, ",").altitude, "Attitude: 35,5");
  EXPECT_EQ(locator::LabelsFor(p, MOMAYYEZ).altitude, "Attitude: 35" MOMAYYEZ "5");

  TIOParamsVals empty;
  auto n = locator::LabelsFor(empty, ".");
  EXPECT_FALSE(n.hasPosition);
  EXPECT_EQ(n.altitude, "Attitude: Not available");
  EXPECT_EQ(n.latitude, "Latitude: Not available");
  EXPECT_EQ(n.longitude, "Longitude: Not available");
}

TEST(LocatorText, ZeroLatitudeWithReferenceIsAPosition) {
  TIOParamsVals p;
  p.SetEXIF_GPSLatitudeRef("N");
  auto t = locator::LabelsFor(p, ".");
  EXPECT_TRUE(t.hasPosition);
  EXPECT_EQ(t.longitude, "Longitude: ") << "no longitude values: nothing after the label";

  TIOParamsVals q;  // degrees 0 and no reference: no position, whatever else is set
  q.SetEXIF_GPSLongitudeRef("E");
  q.SetEXIF_GPSLongitudeDegrees(5);
  q.SetEXIF_GPSAltitude(100);
  EXPECT_FALSE(locator::LabelsFor(q, ".").hasPosition);
}

TEST(LocatorText, MapAddressCarriesOnlyTheTwoNumbers) {
  TIOParamsVals p;
  WithPosition(p);
  EXPECT_EQ(locator::MapAddress("http://127.0.0.1:8080", p), "http://127.0.0.1:8080/?q=48.8584,-2.5");
}

// Whatever the case of the stored letter and whatever pads it, the label
// and the map address name the same hemisphere.
TEST(LocatorText, LabelAndMapAgreeOnTheHemisphere) {
  struct Case {
    std::string latRef, lonRef;
    const char *latitude, *longitude, *query;
  };
  const Case cases[] = {
      {"S", "W", "Latitude: 33\u00b0 55' 12\" S", "Longitude: 18\u00b0 25' 30\" W", "/?q=-33.92,-18.425"},
      {"s", "w", "Latitude: 33\u00b0 55' 12\" S", "Longitude: 18\u00b0 25' 30\" W", "/?q=-33.92,-18.425"},
      {std::string("s\0\0\0\0", 5), " w ", "Latitude: 33\u00b0 55' 12\" S", "Longitude: 18\u00b0 25' 30\" W",
       "/?q=-33.92,-18.425"},
      {"n", "e", "Latitude: 33\u00b0 55' 12\" N", "Longitude: 18\u00b0 25' 30\" E", "/?q=33.92,18.425"},
  };
  for (const Case& c : cases) {
    TIOParamsVals p;
    p.SetEXIF_GPSLatitudeDegrees(33);
    p.SetEXIF_GPSLatitudeMinutes(55);
    p.SetEXIF_GPSLatitudeSeconds(12);
    p.SetEXIF_GPSLatitudeRef(c.latRef);
    p.SetEXIF_GPSLongitudeDegrees(18);
    p.SetEXIF_GPSLongitudeMinutes(25);
    p.SetEXIF_GPSLongitudeSeconds(30);
    p.SetEXIF_GPSLongitudeRef(c.lonRef);
    const auto t = locator::LabelsFor(p, ".");
    EXPECT_EQ(t.latitude, c.latitude) << c.latRef;
    EXPECT_EQ(t.longitude, c.longitude) << c.lonRef;
    EXPECT_EQ(locator::MapAddress("http://m", p), std::string("http://m") + c.query) << c.latRef << " " << c.lonRef;
  }
}

// Whatever bytes a file name or a file's text holds, the JSON string is
// valid UTF-8 with no raw control character, and the text form keeps to its
// line and lets the original bytes be read back.
TEST(LocatorText, JsonAndTextEscapes) {
  struct Case {
    std::string in;
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {"a\"b\\c\n\x01", "a\\\"b\\\\c\\n\\u0001", "a\"b\\\\c\\n\\x01"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"tab\tcr\r", "tab\\tcr\\r", "tab\\tcr\\r"},
      {"\x1b[31mred", "\\u001b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\u007f", "del\\x7f"},
      {"csi\xc2\x9b", "csi\\u009b", "csi\\xc2\\x9b"},               // C1 control U+009B
      {"ls\xe2\x80\xa8", "ls\\u2028", "ls\xe2\x80\xa8"},            // a line separator ends no terminal line
      {"\xff.jpg", "\xef\xbf\xbd.jpg", "\\xff.jpg"},
      {"\xe2\x82.jpg", "\xef\xbf\xbd.jpg", "\\xe2\\x82.jpg"},        // one replacement for a cut sequence
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "\\xc0\\xaf"},     // overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\\xed\\xa0\\x80"},  // encoded surrogate
      {std::string("nul\0", 4), "nul\\u0000", "nul\\x00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locator::JsonEscape(c.in), c.json) << testing::PrintToString(c.in);
    EXPECT_EQ(locator::TextEscape(c.in), c.text) << testing::PrintToString(c.in);
  }
}

}  // namespace

// A template takes the numbers where it names them, as often as it names
// them; an address without one keeps the "/?q=" form. Without a position a
// template leads to its service's home page, never to "{lat}" literally.
TEST(LocatorText, MapAddressTemplates) {
  struct Case {
    const char *base, *address, *home;
  };
  const Case cases[] = {
      {"https://maps.google.com", "https://maps.google.com/?q=48.8584,-2.5", "https://maps.google.com"},
      {"https://www.openstreetmap.org/?mlat={lat}&mlon={lon}#map=16/{lat}/{lon}",
       "https://www.openstreetmap.org/?mlat=48.8584&mlon=-2.5#map=16/48.8584/-2.5", "https://www.openstreetmap.org/"},
      {"HTTP://h:8080/{lon}/{lat}", "HTTP://h:8080/-2.5/48.8584", "HTTP://h:8080/"},
      {"http://h/p?x={lat}", "http://h/p?x=48.8584", "http://h/"},
      {"http://h/{latitude}", "http://h/{latitude}/?q=48.8584,-2.5", "http://h/{latitude}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locator::MapAddressAt(c.base, 48.8584, -2.5), c.address) << c.base;
    EXPECT_EQ(locator::MapHome(c.base), c.home) << c.base;
  }
  EXPECT_EQ(locator::DecimalPosition(43.467448333333, -0.0), "43.467448333333, 0");
}

TEST(LocatorText, OnlyWebAddressesServeAsTheMapService) {
  for (const char* good : {"https://maps.google.com", "http://127.0.0.1:9", "HTTPS://Example.org/map?x={lat}",
                           "https://www.openstreetmap.org/?mlat={lat}&mlon={lon}#map=16/{lat}/{lon}"})
    EXPECT_EQ(locator::MapBaseProblem(good), "") << good;
  for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://h", "maps.google.com", "http://",
                          "https:///path", "http://h/a b", "http://h/\n", "http://user:secret@h/", "http://{lat}/",
                          "data:text/html,<b>x</b>"})
    EXPECT_NE(locator::MapBaseProblem(bad), "") << bad;
}
