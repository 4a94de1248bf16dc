// The GPS position of XMP packets: the coordinate forms, the packet forms
// (attributes and elements, any prefix for the EXIF namespace), packets that
// must not be trusted (entities, deep nesting, huge sizes), and the pipeline:
// a file whose EXIF block has no position shows the packet's, while a
// position in the EXIF block always wins.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "iestreams.h"
#include "ieparams.h"
#include "xmp.h"
#include "imageio.h"
#include "locationtext.h"
#include "metadata/tiffbuilder.h"

namespace {

// The sign of a decimal value picks the side letter and the degrees stay positive, and a bare
// decimal takes the positive side; sexagesimal values need their letter.
TEST(XMPPosition, CoordinateForms) {
  struct Case {
    const char* text;
    char pos, neg;
    bool ok;
    double d = 0, m = 0, s = 0;
    const char* ref = "";
  } cases[] = {
      {"48,51.504N", 'N', 'S', true, 48, 51.504, 0, "N"},
      {"48,51,30.24N", 'N', 'S', true, 48, 51, 30.24, "N"},
      {" 33,52.2S ", 'N', 'S', true, 33, 52.2, 0, "S"},
      {"2,17.7w", 'E', 'W', true, 2, 17.7, 0, "W"},  // a lower-case letter still names the side
      {"48.8584", 'N', 'S', true, 48.8584, 0, 0, "N"},
      {"-122.4194", 'E', 'W', true, 122.4194, 0, 0, "W"},
      {"48.8584N", 'N', 'S', true, 48.8584, 0, 0, "N"},
      {"91,0N", 'N', 'S', false},      // beyond the pole
      {"181.5", 'E', 'W', false},      // beyond the date line
      {"48,60.0N", 'N', 'S', false},   // minutes run to 59.999...
      {"48,51.504", 'N', 'S', false},  // sexagesimal without its side
      {"-48,51N", 'N', 'S', false},
      {"48,51.5E", 'N', 'S', false},  // a longitude's side on a latitude
      {"48,1,2,3N", 'N', 'S', false},
      {"", 'N', 'S', false},
      {"N", 'N', 'S', false},
      {"0x30N", 'N', 'S', false},
      {"nan", 'N', 'S', false},
      {"inf", 'E', 'W', false},
      {"1e308,5N", 'N', 'S', false},
  };
  for (const Case& c : cases) {
    // The outputs start at -1 and are checked only when parsing succeeds.
    double d = -1, m = -1, s = -1;
    std::string ref;
    // The limit is 90 degrees for latitudes (N/S) and 180 for longitudes (E/W).
    const bool ok = IEParseXMPCoordinate(c.text, c.pos, c.neg, c.pos == 'N' ? 90 : 180, d, m, s, ref);
    ASSERT_EQ(ok, c.ok) << c.text;
    if (!ok) continue;
    EXPECT_DOUBLE_EQ(d, c.d) << c.text;
    EXPECT_DOUBLE_EQ(m, c.m) << c.text;
    EXPECT_DOUBLE_EQ(s, c.s) << c.text;
    EXPECT_EQ(ref, c.ref) << c.text;
  }
}

// The description is wrapped in xmpmeta and RDF, followed by 200 spaces of padding before the
// closing packet marker.
std::string Packet(const std::string& description) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
         description + "</rdf:RDF></x:xmpmeta>" + std::string(200, ' ') + "<?xpacket end=\"w\"?>";
}

// Expected decimals follow from the text: 48 + 51.504/60 = 48.8584, 2 + 17.7/60 = 2.295, 355/10 =
// 35.5, and 151 + 12/60 + 36/3600 = 151.21, while S makes a latitude negative.
TEST(XMPPosition, PacketForms) {
  struct Case {
    const char* name;
    std::string packet;
    bool found;
    double lat = 0, lon = 0;
    bool altitude = false;
    double alt = 0;
    std::string altRef = "";
  } cases[] = {
      {"attributes",
       Packet("<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
              "exif:GPSLatitude=\"48,51.504N\" exif:GPSLongitude=\"2,17.7E\" exif:GPSAltitude=\"355/10\" "
              "exif:GPSAltitudeRef=\"0\"/>"),
       true, 48.8584, 2.295, true, 35.5, "0"},
      {"elements under another prefix",
       Packet("<rdf:Description rdf:about=\"\" xmlns:e=\"http://ns.adobe.com/exif/1.0/\">"
              "<e:GPSLatitude>33,52,7.2S</e:GPSLatitude><e:GPSLongitude>151,12,36E</e:GPSLongitude>"
              "<e:GPSAltitude>12</e:GPSAltitude><e:GPSAltitudeRef>1</e:GPSAltitudeRef></rdf:Description>"),
       true, -(33 + 52 / 60.0 + 7.2 / 3600), 151.21, true, 12, "1"},
      {"decimal without altitude",
       Packet("<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"-22.9519\" "
              "exif:GPSLongitude=\"-43.2105\"/>"),
       true, -22.9519, -43.2105, false, 0, ""},
      // The same local names in another namespace are not positions.
      {"other namespace",
       Packet("<rdf:Description xmlns:exif=\"http://example.com/not-exif/\" exif:GPSLatitude=\"48,51.504N\" "
              "exif:GPSLongitude=\"2,17.7E\"/>"),
       false, 0, 0, false, 0, ""},
      {"no position", Packet("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"/>"), false},
      {"not XML", "GPSLatitude=48,51.504N", false},
      // An error after the values keeps what was read before it.
      {"broken tail",
       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:Description "
       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
       "exif:GPSLatitude=\"10,30N\" exif:GPSLongitude=\"20,15E\"/><<<",
       true, 10.5, 20.25, false, 0, ""},
  };
  for (const Case& c : cases) {
    TIEXMPPosition pos;
    // The parse alone decides whether a position is found; the filling step then has to store the
    // same values in the parameters from the packet kept there.
    ASSERT_EQ(IEParseXMPPosition(c.packet, pos), c.found) << c.name;
    if (!c.found) continue;
    TIOParamsVals p;
    p.SetXMP_Info(c.packet);
    ASSERT_TRUE(IEFillGPSFromXMP(p)) << c.name;
    EXPECT_NEAR(p.EXIF_GPSLatitude(), c.lat, 1e-9) << c.name;
    EXPECT_NEAR(p.EXIF_GPSLongitude(), c.lon, 1e-9) << c.name;
    EXPECT_EQ(p.EXIF_GPSHasAltitude(), c.altitude) << c.name;
    if (c.altitude) {
      EXPECT_DOUBLE_EQ(p.EXIF_GPSAltitude(), c.alt) << c.name;
      EXPECT_EQ(p.EXIF_GPSAltitudeRef(), c.altRef) << c.name;
    }
  }
}

// Entities (the classic expansion bomb), nesting 100,000 deep and a packet of
// 100 MB end the parse early without a position and without running away.
TEST(XMPPosition, HostilePackets) {
  const std::string exifNs = "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";
  // Entity a is 10 characters and each later entity repeats the one before ten times, so j expands
  // to 10^10 characters.
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"0123456789\">";
  const char* names = "abcdefghij";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY " + std::string(1, names[i]) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&" + std::string(1, names[i - 1]) + ";";
    bomb += "\">";
  }
  bomb += "]><x " + exifNs + " exif:GPSLatitude=\"&j;\" exif:GPSLongitude=\"2,17.7E\"/>";

  std::string deep;
  // 100,000 elements opened and never closed.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  deep += "<b " + exifNs + " exif:GPSLatitude=\"10,30N\" exif:GPSLongitude=\"20,15E\"/>";

  // 100 << 20 is 104,857,600 bytes of spaces before the coordinate element.
  std::string huge = "<x " + exifNs + "><y>" + std::string(size_t(100) << 20, ' ') + "</y>" +
                     "<exif:GPSLatitude>10,30N</exif:GPSLatitude></x>";
  // A single value of 1 << 20 digits.
  std::string bigValue = "<x " + exifNs + "><exif:GPSLatitude>" + std::string(1 << 20, '1') +
                         "</exif:GPSLatitude></x>";

  for (const std::string* p : {&bomb, &deep, &huge, &bigValue}) {
    TIEXMPPosition pos;
    EXPECT_FALSE(IEParseXMPPosition(*p, pos)) << p->substr(0, 40);
  }
}

// A 4 by 4 single-strip uncompressed 8-bit grey image whose 16 pixel bytes are all 128; the strip
// is added first so that its offset is known when StripOffsets is made.
std::vector<uint8_t> GreyTiff(const std::string& xmp, bool exifPosition) {
  testutil::TiffBuilder b(true);
  const uint32_t strip = b.AddData(std::vector<uint8_t>(16, 128));
  std::vector<testutil::TiffBuilder::Entry> e = {
      b.Longs(256, {4}), b.Longs(257, {4}),      b.Shorts(258, {8}),      b.Shorts(259, {1}),
      b.Shorts(262, {1}), b.Longs(273, {strip}), b.Shorts(277, {1}),      b.Longs(278, {4}),
      b.Longs(279, {16})};
  // The packet goes in as tag 700 with type 1, as its raw bytes.
  if (!xmp.empty()) e.push_back(b.Values(700, 1, uint32_t(xmp.size()), std::vector<uint8_t>(xmp.begin(), xmp.end())));
  if (exifPosition) {
    // The GPS directory holds 1°2'3" N and 4°5'6" E; it is appended before IFD0, and IFD0 then
    // points to it through tag 34853.
    const uint32_t gps = b.AddIFD({b.Text(1, "N"), b.Rationals(2, {{1, 1}, {2, 1}, {3, 1}}), b.Text(3, "E"),
                                   b.Rationals(4, {{4, 1}, {5, 1}, {6, 1}})});
    e.push_back(b.Longs(34853, {gps}));
  }
  b.SetFirstIFD(b.AddIFD(e));
  return b.Bytes();
}

TEST(XMPPosition, ReachesTheLabelsOnlyWithoutAnEXIFPosition) {
  const std::string xmp = Packet(
      "<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"48,51.504N\" "
      "exif:GPSLongitude=\"2,17.7E\" exif:GPSAltitude=\"355/10\"/>");
  struct Case {
    const char* name;
    std::string xmp;
    bool exif;
    const char* latitude;
  } cases[] = {
      {"XMP only", xmp, false, "Latitude: 48\xC2\xB0 51' 30.24\" N"},
      {"EXIF wins", xmp, true, "Latitude: 1\xC2\xB0 2' 3\" N"},
      {"neither", "", false, "Latitude: Not available"},
  };
  for (const Case& c : cases) {
    // Each case runs through a full load and through reading the parameters only; both paths must
    // yield the same label.
    for (bool paramsOnly : {false, true}) {
      const std::vector<uint8_t> file = GreyTiff(c.xmp, c.exif);
      TMemoryStream ms(file.data(), file.size());
      TImageIO io;
      if (paramsOnly) {
        io.ParamsFromStream(ms);
        ASSERT_FALSE(io.Aborting()) << c.name;
      } else {
        ASSERT_TRUE(io.LoadFromStream(ms)) << c.name;
      }
      const locator::LocationTexts t = locator::LabelsFor(io.Params(), ".");
      EXPECT_EQ(t.latitude, c.latitude) << c.name << paramsOnly;
    }
  }
}

}  // namespace
