#pragma once
// What the window and the command-line locator show for a loaded image: the
// number text, the three label texts and the map address. No GUI toolkit here.
#include <string>

class TIOParamsVals;

namespace locator {

// The default map service: it understands "/?q=<lat>,<lon>".
inline constexpr const char* kDefaultMapBase = "https://maps.google.com";

// The general number text: 15 significant digits, no trailing zeros, no
// thousands separators, "-" for negatives, Separator (the whole UTF-8
// sequence, one byte or more) as the decimal separator.
std::string NumberText(double Value, const std::string& Separator);

struct LocationTexts {
  bool hasPosition = false;
  std::string altitude;   // "Attitude: ..." (the window's own word)
  std::string latitude;   // "Latitude: ..."
  std::string longitude;  // "Longitude: ..."
};

// The labels after a load: a position is present when the latitude text is not empty.
LocationTexts LabelsFor(const TIOParamsVals& Params, const std::string& Separator);
// The labels before any load.
LocationTexts StartLabels();

// Base + "/?q=" + latitude + "," + longitude; or, when Base is a template
// holding "{lat}" or "{lon}" (for services that do not take "/?q="), Base
// with each of them replaced by its number. The numbers always use a full
// stop: with a comma the two numbers and their separator could not be told apart.
std::string MapAddress(const std::string& Base, const TIOParamsVals& Params);
std::string MapAddressAt(const std::string& Base, double Latitude, double Longitude);
// Where the map service is without a position: Base itself, or for a
// template its scheme and host ("https://www.openstreetmap.org/").
std::string MapHome(const std::string& Base);
// Why Base cannot be a map service's address, empty when it can: it must be
// http or https with a host, and hold no spaces or control characters.
std::string MapBaseProblem(const std::string& Base);
// The position as "lat, lon" in decimal degrees (full stops, 15 significant digits).
std::string DecimalPosition(double Latitude, double Longitude);

// The inside of a JSON string literal for any bytes: well-formed UTF-8 passes
// through, each ill-formed part becomes U+FFFD, and control characters (C0,
// DEL, C1) and the line separators U+2028 and U+2029 are escaped, so the
// result is valid JSON and cannot drive a terminal.
std::string JsonEscape(const std::string& s);

// Any bytes as terminal text that keeps to its line: a backslash is doubled,
// tab, line feed and carriage return are written \t, \n and \r, and every
// other byte of a control character (C0, DEL, C1) or of ill-formed UTF-8 is
// written \xHH, so the original bytes can be told from the output.
std::string TextEscape(const std::string& s);

}  // namespace locator
