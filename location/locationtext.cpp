/*
 * Turns a parameter record's GPS fields into label texts, map addresses and escaped strings.
 * NumberText gives the decimal text every other function builds on. MapAddressAt either appends
 * the position as a query or fills {lat} and {lon} placeholders in a base address, and
 * MapBaseProblem checks such a base beforehand. JsonEscape and TextEscape walk UTF-8 one decoded
 * step at a time, escaping control characters and treating undecodable bytes differently.
 */
#include "locationtext.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>

#include "ieparams.h"
#include "iestrings.h"

namespace locator {

std::string NumberText(double Value, const std::string& Separator) {
  // Also true for -0.0; assigning 0 turns it into +0, so the text is "0".
  if (Value == 0) Value = 0;  // no "-0"
  char buf[64];
  // %.15g is locale-dependent only through LC_NUMERIC, which the programs
  // leave at "C"; the separator is put in afterwards.
  std::snprintf(buf, sizeof buf, "%.15g", Value);
  std::string s(buf);
  // %.15g writes at most one '.', so only that one is swapped; with "," the value 1.5e-07 becomes
  // "1,5e-07".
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

// The position counts as present only when the latitude text is non-empty. Altitude is then
// formatted from its number, while latitude and longitude texts are taken as the record gives
// them.
LocationTexts LabelsFor(const TIOParamsVals& Params, const std::string& Separator) {
  LocationTexts t;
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

namespace {

bool IsTemplate(const std::string& Base) {
  return Base.find("{lat}") != std::string::npos || Base.find("{lon}") != std::string::npos;
}

// The length of "http://" or "https://" at the start (any case), 0 for anything else.
size_t WebSchemeLength(const std::string& s) {
  auto starts = [&s](const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
  };
  return starts("https://") ? 8 : starts("http://") ? 7 : 0;
}

}  // namespace

std::string MapAddressAt(const std::string& Base, double Latitude, double Longitude) {
  const std::string lat = NumberText(Latitude, "."), lon = NumberText(Longitude, ".");
  // Coordinates always use '.', whatever the label separator; latitude 45.5 and longitude -73.25
  // append "/?q=45.5,-73.25".
  if (!IsTemplate(Base)) return Base + "/?q=" + lat + "," + lon;
  std::string out;
  for (size_t i = 0; i < Base.size();) {
    // Within the last four characters, compare sees fewer than 5 characters and never matches, so
    // those characters are copied as they are.
    if (Base.compare(i, 5, "{lat}") == 0) {
      out += lat;
      i += 5;
    } else if (Base.compare(i, 5, "{lon}") == 0) {
      out += lon;
      i += 5;
    } else {
      out += Base[i++];
    }
  }
  return out;
}

std::string MapAddress(const std::string& Base, const TIOParamsVals& Params) {
  return MapAddressAt(Base, Params.EXIF_GPSLatitude(), Params.EXIF_GPSLongitude());
}

std::string MapHome(const std::string& Base) {
  if (!IsTemplate(Base)) return Base;
  const size_t scheme = WebSchemeLength(Base);
  // The search starts after the scheme, or at 0 without one. With no '/', '?' or '#' found, substr
  // keeps the whole base.
  const size_t end = Base.find_first_of("/?#", scheme);
  return Base.substr(0, end) + "/";
}

std::string MapBaseProblem(const std::string& Base) {
  const size_t scheme = WebSchemeLength(Base);
  if (scheme == 0) return "the address must start with http:// or https://";
  for (const char c : Base)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return "the address holds a space or a control character";
  // The host is the part between the scheme and the first '/', '?' or '#', or the rest of the
  // address when none follows.
  const std::string host = Base.substr(scheme, Base.find_first_of("/?#", scheme) - scheme);
  const size_t at = host.rfind('@');
  if (at != std::string::npos) return "the address carries a user name or password";
  // A leading ':' is a port with no host name, and '{' means a placeholder stands where the host
  // should be.
  if (host.empty() || host[0] == ':' || host.find('{') != std::string::npos) return "the address names no host";
  // An empty text means the base has no problem.
  return std::string();
}

std::string DecimalPosition(double Latitude, double Longitude) {
  return NumberText(Latitude, ".") + ", " + NumberText(Longitude, ".");
}

namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

}  // namespace

std::string JsonEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size();) {
    const ie::TUTF8Step step = ie::DecodeUTF8At(s, i);
    const char32_t c = step.CodePoint;
    if (!step.Valid) {
      // An invalid sequence becomes U+FFFD, so the output stays valid UTF-8.
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (IsControl(c) || c == 0x2028 || c == 0x2029) {
      AppendHex(out, "\\u", unsigned(c), 4);
    } else {
      out.append(s, i, step.Length);
    }
    i += step.Length;
  }
  return out;
}

std::string TextEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const ie::TUTF8Step step = ie::DecodeUTF8At(s, i);
    const char32_t c = step.CodePoint;
    if (step.Valid && c == '\\') {
      out += "\\\\";
    } else if (step.Valid && c == '\n') {
      out += "\\n";
    } else if (step.Valid && c == '\r') {
      out += "\\r";
    } else if (step.Valid && c == '\t') {
      out += "\\t";
    } else if (!step.Valid || IsControl(c)) {
      // Each byte is kept visible as \xHH; the C1 control U+0085, stored as C2 85, gives
      // "\xc2\x85".
      for (size_t k = 0; k < step.Length; ++k) AppendHex(out, "\\x", static_cast<unsigned char>(s[i + k]), 2);
    } else {
      out.append(s, i, step.Length);
    }
    i += step.Length;
  }
  return out;
}

}  // namespace locator
