/*
 * Formats the numbers, labels, map address and JSON-escaped text that the output forms build on.
 * NumberText prints with %.15g and then swaps the dot for the caller's separator; LabelsFor passes
 * its separator for the altitude label, while MapAddress always passes a dot.
 */
#include "locatortext.h"

#include <cmath>
#include <cstdio>

#include "ieparams.h"

namespace locator {

std::string NumberText(double Value, const std::string& Separator) {
  // -0 compares equal to 0, so this assignment turns -0 into +0 and it prints as 0.
  if (Value == 0) Value = 0;  // no "-0"
  char buf[64];
  // %.15g is locale-dependent only through LC_NUMERIC, which the programs
  // leave at "C"; the separator is put in afterwards.
  std::snprintf(buf, sizeof buf, "%.15g", Value);
  std::string s(buf);
  if (const size_t dot = s.find('.'); dot != std::string::npos) s.replace(dot, 1, Separator);
  return s;
}

LocationTexts StartLabels() {
  LocationTexts t;
  t.altitude = "Attitude:";
  t.latitude = "Latitude:";
  t.longitude = "Longitude:";
  return t;
}

LocationTexts LabelsFor(const TIOParamsVals& Params, const std::string& Separator) {
  LocationTexts t;
  // Whether there is a position depends on the latitude text alone; the longitude text is used
  // even when it is empty.
  if (!Params.EXIF_GPSLatitude_Str().empty()) {
    t.hasPosition = true;
    t.altitude = "Attitude: " + NumberText(Params.EXIF_GPSAltitude(), Separator);
    t.latitude = "Latitude: " + Params.EXIF_GPSLatitude_Str();
    t.longitude = "Longitude: " + Params.EXIF_GPSLongitude_Str();
  } else {
    t.altitude = "Attitude: Not available";
    t.latitude = "Latitude: Not available";
    t.longitude = "Longitude: Not available";
  }
  return t;
}

std::string MapAddress(const std::string& Base, const TIOParamsVals& Params) {
  return Base + "/?q=" + NumberText(Params.EXIF_GPSLatitude(), ".") + "," +
         NumberText(Params.EXIF_GPSLongitude(), ".");
}

std::string JsonEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

}  // namespace locator
