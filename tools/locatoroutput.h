#pragma once
// The locator's output forms: the text report, one JSON object per line, a
// CSV table and a GeoJSON FeatureCollection. Each works from FileFacts, which
// the thread that loaded a file fills, so that the text is made on that
// thread and the writer only puts finished pieces out in input order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "locationtext.h"

class TIOParamsVals;

namespace locator {

// A parameter asked for with --get: the key as the record compares it, and
// as text (bytes that are not UTF-8 kept as they came).
struct Property {
  std::u16string key;
  std::string name;
};

// Adds the key of Arg to Props unless it is there already: asked twice,
// printed once (a JSON object takes each name once).
void AddProperty(std::vector<Property>& Props, const std::string& Arg);

// What one file gave.
struct FileFacts {
  std::string file;                  // as given or found, byte for byte
  const char* detectedBy = nullptr;  // "extension", "content", or none
  std::string error;                 // empty when the file loaded
  std::string format;
  int32_t width = 0, height = 0;
  LocationTexts labels;
  std::string mapUrl;  // the map base alone when there is no position
  // Present when the file holds them; numbers as stored (the altitude
  // without the sign of its reference).
  std::optional<double> latitude, longitude, altitude;
  std::optional<long long> altitudeRef;
  std::string dateTimeOriginal;  // EXIF DateTimeOriginal as stored
  std::vector<std::pair<std::string, std::string>> properties;  // --get: name, value

  bool ok() const { return error.empty(); }
};

// The facts of a file that loaded, from its parameter record.
FileFacts FactsFrom(const TIOParamsVals& Params, int32_t Width, int32_t Height, const std::string& Separator,
                    const std::string& MapBase, const std::vector<Property>& Props);

// The shortest text that reads back as the same double; "null" for NaN and
// infinity, which JSON cannot hold.
std::string JsonNumber(double Value);
// A JSON string literal of any bytes (see JsonEscape).
std::string JsonString(const std::string& Text);

// The altitude in metres above sea level: negative when the reference says
// below (1); as stored when the reference is absent or says anything else.
std::optional<double> SignedAltitude(const FileFacts& Facts);

// EXIF's "YYYY:MM:DD HH:MM:SS" as ISO 8601 "YYYY-MM-DDTHH:MM:SS" (local time
// of the camera: EXIF keeps no zone with it). A date that is not a real one
// in exactly that form comes back as stored, trailing NULs and spaces
// dropped; nothing when the field is empty or holds only the blanks and
// colons of an unknown date.
std::optional<std::string> TimeTaken(const std::string& Stored);

// The text report of one file (nothing for a file that failed: its reason
// goes to standard error). With Props the KEY=value lines take the report's
// place, each line preceded by the file name and a tab when NamePrefix.
std::string TextReport(const FileFacts& Facts, bool WithProperties, bool NamePrefix);

// One JSON object and a line feed.
std::string JsonReport(const FileFacts& Facts);

// One CSV field: quoted when it holds a comma, a quote, CR or LF (quotes
// doubled); ill-formed UTF-8 and control characters other than tab, CR and
// LF become U+FFFD. With GuardFormula a text a spreadsheet would take for a
// formula (starting with = + - @, tab or CR) gets a leading apostrophe and
// quotes, so that opening the table runs nothing.
std::string CsvField(std::string_view Text, bool GuardFormula);
// The header line and one row per file, each ended by a line feed.
std::string CsvHeader();
std::string CsvRow(const FileFacts& Facts);

// The GeoJSON FeatureCollection: the opening, each feature on its own line
// (separated by a comma the caller writes), the end. A file has a feature
// when it loaded and holds a latitude in [-90, 90] and a longitude in
// [-180, 180]; nothing otherwise.
inline constexpr const char* kGeoJsonBegin = "{\"type\":\"FeatureCollection\",\"features\":[\n";
inline constexpr const char* kGeoJsonEnd = "]}\n";
std::optional<std::string> GeoJsonFeature(const FileFacts& Facts);

}  // namespace locator
