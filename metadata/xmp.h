#pragma once
// The GPS position of an XMP packet. Editing programs and some phones keep the
// position only there (exif:GPSLatitude "48,51.504N" and so on) and drop it
// from the EXIF block; a file whose EXIF block holds no position still shows
// where it was taken.
#include <cstdint>
#include <string>

class TIOParamsVals;

// What an XMP packet says about the position, as found.
struct TIEXMPPosition {
  bool HasLatitude = false, HasLongitude = false, HasAltitude = false;
  double LatDegrees = 0, LatMinutes = 0, LatSeconds = 0;
  double LonDegrees = 0, LonMinutes = 0, LonSeconds = 0;
  std::string LatRef, LonRef;  // "N"/"S", "E"/"W"
  double Altitude = 0;
  std::string AltitudeRef;  // "0" above, "1" below sea level; empty when not stated
};

// Parses Packet (UTF-8 XML) with a real XML parser. Packets larger than the
// limit are read up to it; document type declarations, and with them every
// entity, stop the parse; nesting deeper than any real packet ends it too.
// False when the packet holds neither latitude nor longitude.
bool IEParseXMPPosition(const std::string& Packet, TIEXMPPosition& Out);

// Parses one XMP GPSCoordinate value: "DDD,MM,SSk", "DDD,MM.mmk" or decimal
// degrees with or without k (N, S, E or W; a negative decimal without k is
// south or west of Positive's meaning). False for anything else or a value
// beyond MaxDegrees.
bool IEParseXMPCoordinate(const std::string& Text, char Positive, char Negative, double MaxDegrees,
                          double& Degrees, double& Minutes, double& Seconds, std::string& Ref);

// Fills the record's GPS position and altitude from its XMP_Info when the
// EXIF block gave no position. True when something was filled.
bool IEFillGPSFromXMP(TIOParamsVals& Params);
