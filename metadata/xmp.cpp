/*
 * Reads a GPS position out of an XMP packet and, when the record's EXIF block holds none, copies
 * it into the record's EXIF GPS fields. IEParseXMPPosition feeds the packet to expat in chunks,
 * and one TParseState is shared by the start, text and end callbacks. OnStart opens an exif GPS
 * property and picks up any given as attributes, OnText collects the property's text, and OnEnd
 * hands it to Take, which keeps the first valid value of each property. IEParseXMPCoordinate turns
 * one coordinate string into degrees, minutes, seconds and a reference letter.
 */
#include "xmp.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ieparams.h"

namespace {

// Real packets stay far below both (a few KB, rarely a few MB with editing
// history); a forged 100 MB packet is read only this far.
constexpr size_t kMaxPacketBytes = size_t(16) << 20;
// Nesting beyond kMaxDepth stops the parse, text beyond kMaxValueBytes per property is dropped,
// and the packet is fed kChunk bytes at a time.
constexpr int32_t kMaxDepth = 256;
constexpr size_t kMaxValueBytes = 256;
constexpr size_t kChunk = 64 * 1024;

// Names arrive as "namespace-URI|local-name" (namespace processing on).
constexpr char kExifNs[] = "http://ns.adobe.com/exif/1.0/|";

enum TProperty { pNone, pLatitude, pLongitude, pAltitude, pAltitudeRef };

// Matching is exact and case-sensitive; a name outside the exif namespace, or any other local
// name, gives pNone.
TProperty PropertyOf(const char* Name) {
  const size_t ns = sizeof kExifNs - 1;
  if (std::strncmp(Name, kExifNs, ns) != 0) return pNone;
  const char* local = Name + ns;
  if (std::strcmp(local, "GPSLatitude") == 0) return pLatitude;
  if (std::strcmp(local, "GPSLongitude") == 0) return pLongitude;
  if (std::strcmp(local, "GPSAltitude") == 0) return pAltitude;
  if (std::strcmp(local, "GPSAltitudeRef") == 0) return pAltitudeRef;
  return pNone;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::strchr(" \t\r\n", s[a])) ++a;
  while (b > a && std::strchr(" \t\r\n", s[b - 1])) --b;
  return s.substr(a, b - a);
}

// A whole decimal number, nothing before or after it.
bool ParseNumber(const std::string& s, double& v) {
  if (s.empty() || s.size() > 64) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(s.c_str(), &end);
  // strtod also reads hexadecimal, "inf" and "nan"; the 'x' tests and isfinite reject those, and
  // the end test rejects trailing text such as "12m".
  return errno == 0 && end == s.c_str() + s.size() && std::isfinite(v) && !std::strchr(s.c_str(), 'x') &&
         !std::strchr(s.c_str(), 'X');
}

// XMP rationals are "numerator/denominator"; a plain decimal is taken too.
bool ParseRational(const std::string& s, double& v) {
  // Only the first slash splits, so "1/2/3" fails on the denominator "2/3"; "1500/10" gives 150.
  const size_t slash = s.find('/');
  if (slash == std::string::npos) return ParseNumber(s, v);
  double n, d;
  if (!ParseNumber(s.substr(0, slash), n) || !ParseNumber(s.substr(slash + 1), d) || d == 0) return false;
  v = n / d;
  return std::isfinite(v);
}

struct TParseState {
  XML_Parser Parser = nullptr;
  TIEXMPPosition* Out = nullptr;
  int32_t Depth = 0;
  // OpenDepth records the depth at which Open started, so only its own end tag closes it.
  TProperty Open = pNone;  // the property element whose text is being read
  int32_t OpenDepth = 0;
  std::string Text;
  bool Stopped = false;

  void Stop() {
    // Setting Stopped also ends the feed loop in IEParseXMPPosition.
    if (!Stopped) XML_StopParser(Parser, XML_FALSE);
    Stopped = true;
  }
  // An invalid value leaves its Has flag false, so a later occurrence can still fill it, while a
  // valid one makes later duplicates ignored.
  void Take(TProperty p, const std::string& raw) {
    const std::string v = Trim(raw);
    TIEXMPPosition& o = *Out;
    switch (p) {
      case pLatitude:
        if (!o.HasLatitude)
          o.HasLatitude = IEParseXMPCoordinate(v, 'N', 'S', 90, o.LatDegrees, o.LatMinutes, o.LatSeconds, o.LatRef);
        break;
      case pLongitude:
        if (!o.HasLongitude)
          o.HasLongitude =
              IEParseXMPCoordinate(v, 'E', 'W', 180, o.LonDegrees, o.LonMinutes, o.LonSeconds, o.LonRef);
        break;
      case pAltitude:
        if (!o.HasAltitude) {
          double a;
          // An altitude of a million metres or more is discarded as implausible.
          if (ParseRational(v, a) && std::fabs(a) < 1e6) {
            o.Altitude = a;
            o.HasAltitude = true;
          }
        }
        break;
      case pAltitudeRef:
        if (o.AltitudeRef.empty() && (v == "0" || v == "1")) o.AltitudeRef = v;
        break;
      case pNone:
        break;
    }
  }
};

void XMLCALL OnStart(void* User, const XML_Char* Name, const XML_Char** Attributes) {
  auto& s = *static_cast<TParseState*>(User);
  // Past the depth limit the element's attributes and name are not examined.
  if (++s.Depth > kMaxDepth) return s.Stop();
  // Properties written as attributes of rdf:Description.
  for (const XML_Char** a = Attributes; a[0] && a[1]; a += 2)
    if (TProperty p = PropertyOf(a[0]); p != pNone) s.Take(p, a[1]);
  // A property element nested inside an open one is ignored; text of any child elements still
  // appends to the open one.
  if (s.Open == pNone) {
    if (TProperty p = PropertyOf(Name); p != pNone) {
      s.Open = p;
      s.OpenDepth = s.Depth;
      s.Text.clear();
    }
  }
}

void XMLCALL OnEnd(void* User, const XML_Char*) {
  auto& s = *static_cast<TParseState*>(User);
  if (s.Open != pNone && s.Depth == s.OpenDepth) {
    s.Take(s.Open, s.Text);
    s.Open = pNone;
  }
  --s.Depth;
}

void XMLCALL OnText(void* User, const XML_Char* Text, int Length) {
  auto& s = *static_cast<TParseState*>(User);
  if (s.Open == pNone || Length <= 0) return;
  // With 250 bytes already held and Length 20, room is 6, so 6 bytes are appended; at 256 nothing
  // more is kept.
  const size_t room = kMaxValueBytes - std::min(kMaxValueBytes, s.Text.size());
  s.Text.append(Text, std::min(size_t(Length), room));
}

// XMP never carries a document type; one can only bring entities.
void XMLCALL OnDoctype(void* User, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<TParseState*>(User)->Stop();
}

struct TParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

bool IEParseXMPCoordinate(const std::string& Text, char Positive, char Negative, double MaxDegrees,
                          double& Degrees, double& Minutes, double& Seconds, std::string& Ref) {
  std::string v = Trim(Text);
  if (v.empty() || v.size() > 64) return false;
  char ref = 0;
  // The reference letter is matched case-insensitively, so "48,51.504n" yields ref 'N' and
  // "48,51.504".
  const char last = char(std::toupper(static_cast<unsigned char>(v.back())));
  if (last == Positive || last == Negative) {
    ref = last;
    v = Trim(v.substr(0, v.size() - 1));
  }
  double part[3] = {0, 0, 0};
  int parts = 0;
  size_t from = 0;
  for (;;) {
    const size_t comma = v.find(',', from);
    // A missing comma makes comma - from cover the rest of the string; a fourth part or any
    // unparsable part fails.
    if (parts == 3 || !ParseNumber(Trim(v.substr(from, comma - from)), part[parts])) return false;
    ++parts;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (parts > 1) {
    // Sexagesimal: whole positive parts, minutes and seconds below 60.
    if (part[0] < 0 || part[1] < 0 || part[1] >= 60 || part[2] < 0 || part[2] >= 60 || !ref) return false;
  } else if (part[0] < 0) {
    // A decimal like "-33.92" becomes 33.92 with Negative; a sign together with a letter is
    // contradictory and rejected.
    if (ref) return false;
    part[0] = -part[0];
    ref = Negative;
  } else if (!ref) {
    ref = Positive;
  }
  // For "48,51.504N" the total is 48 + 51.504/60 = 48.8584, which is within 90.
  if (part[0] + part[1] / 60 + part[2] / 3600 > MaxDegrees) return false;
  Degrees = part[0];
  Minutes = part[1];
  Seconds = part[2];
  Ref = std::string(1, ref);
  return true;
}

bool IEParseXMPPosition(const std::string& Packet, TIEXMPPosition& Out) {
  // Reset first, so no field from an earlier call survives a failed parse.
  Out = TIEXMPPosition();
  // The '|' separator is what kExifNs expects between namespace URI and local name.
  std::unique_ptr<XML_ParserStruct, TParserFree> parser(XML_ParserCreateNS("UTF-8", '|'));
  if (!parser) return false;
  TParseState state;
  state.Parser = parser.get();
  state.Out = &Out;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  // Packets often end with padding and a trailer the parser does not need;
  // an error there keeps whatever was found before it.
  const size_t total = std::min(Packet.size(), kMaxPacketBytes);
  for (size_t at = 0; at < total && !state.Stopped;) {
    const size_t n = std::min(kChunk, total - at);
    // Only the last chunk is passed as final, so expat checks that the document ends there.
    const bool final = at + n == total;
    if (XML_Parse(parser.get(), Packet.data() + at, int(n), final) != XML_STATUS_OK) break;
    at += n;
    // With all four properties found, the rest of the packet is not parsed.
    if (Out.HasLatitude && Out.HasLongitude && Out.HasAltitude && !Out.AltitudeRef.empty()) break;
  }
  return Out.HasLatitude || Out.HasLongitude;
}

bool IEFillGPSFromXMP(TIOParamsVals& Params) {
  // Runs only when there is a packet and the EXIF latitude string is empty, so an existing EXIF
  // position always wins.
  if (Params.XMP_Info().empty() || !Params.EXIF_GPSLatitude_Str().empty()) return false;
  TIEXMPPosition pos;
  // A longitude without a latitude is not enough to fill anything.
  if (!IEParseXMPPosition(Params.XMP_Info(), pos) || !pos.HasLatitude) return false;
  Params.SetEXIF_GPSLatitudeRef(pos.LatRef);
  Params.SetEXIF_GPSLatitudeDegrees(pos.LatDegrees);
  Params.SetEXIF_GPSLatitudeMinutes(pos.LatMinutes);
  Params.SetEXIF_GPSLatitudeSeconds(pos.LatSeconds);
  if (pos.HasLongitude) {
    Params.SetEXIF_GPSLongitudeRef(pos.LonRef);
    Params.SetEXIF_GPSLongitudeDegrees(pos.LonDegrees);
    Params.SetEXIF_GPSLongitudeMinutes(pos.LonMinutes);
    Params.SetEXIF_GPSLongitudeSeconds(pos.LonSeconds);
  }
  if (pos.HasAltitude && !Params.EXIF_GPSHasAltitude()) {
    // A negative altitude without a reference is below sea level.
    std::string ref = pos.AltitudeRef.empty() ? (pos.Altitude < 0 ? "1" : "0") : pos.AltitudeRef;
    Params.SetEXIF_GPSAltitude(std::fabs(pos.Altitude));
    Params.SetEXIF_GPSAltitudeRef(ref);
  }
  return true;
}
