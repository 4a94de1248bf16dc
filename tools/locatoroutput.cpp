/*
 * Turns the facts of one loaded or failed file into the text report, a JSON line, a CSV row or a
 * GeoJSON feature, and gathers those facts from a parameter record. FactsFrom fills a FileFacts
 * once per file, and every output function reads only that struct. JsonNumber, SignedAltitude and
 * TimeTaken are shared, so a number, an altitude sign or a date is written the same way in each
 * form that uses them. A file whose error is set gives no text report and no feature, and nulls or
 * empty fields in JSON and CSV.
 */
#include "locatoroutput.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "ieparams.h"
#include "iestrings.h"

namespace locator {

// The key is computed first and the name is made back from it, so two arguments that map to the
// same key count as one, and the first one given keeps its place.
void AddProperty(std::vector<Property>& Props, const std::string& Arg) {
  Property p;
  p.key = TIOParamsVals::PropertyKey(ie::FileNameFromBytes(Arg));
  p.name = ie::FileNameToBytes(p.key);
  for (const Property& q : Props)
    if (q.key == p.key) return;
  Props.push_back(std::move(p));
}

namespace {

// The altitude reference as the number it stands for; absent when the record
// holds none or a text that is no whole number.
std::optional<long long> AltitudeRef(const TIOParamsVals& p) {
  if (!p.EXIF_GPSHasAltitudeRef()) return std::nullopt;
  const std::string& t = p.EXIF_GPSAltitudeRef();
  long long v = 0;
  // from_chars accepts neither leading spaces nor a plus sign, and the end check rejects trailing
  // text, so "1" gives 1 while " 1" or "1m" gives nothing.
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

}  // namespace

FileFacts FactsFrom(const TIOParamsVals& p, int32_t Width, int32_t Height, const std::string& Separator,
                    const std::string& MapBase, const std::vector<Property>& Props) {
  FileFacts f;
  f.format = p.FileTypeStr();
  f.width = Width;
  f.height = Height;
  f.labels = LabelsFor(p, Separator);
  f.mapUrl = f.labels.hasPosition ? MapAddress(MapBase, p) : MapBase;
  // The latitude is set exactly when hasPosition is, which TextReport relies on when it reads
  // *latitude.
  if (f.labels.hasPosition) f.latitude = p.EXIF_GPSLatitude();
  // A position may lack its longitude; the file holds no number for it then.
  if (!p.EXIF_GPSLongitude_Str().empty()) f.longitude = p.EXIF_GPSLongitude();
  if (p.EXIF_GPSHasAltitude()) f.altitude = p.EXIF_GPSAltitude();
  f.altitudeRef = AltitudeRef(p);
  f.dateTimeOriginal = p.EXIF_DateTimeOriginal();
  // Each value is looked up by its key and paired with the name from AddProperty, keeping the
  // order of the arguments.
  for (const Property& prop : Props) f.properties.emplace_back(prop.name, ie::FileNameToBytes(p.GetProperty(prop.key)));
  return f;
}

std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[40];
  // The shortest text that reads back as the same double: 14.28, not 14.279999999999999.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("null");
}

std::string JsonString(const std::string& s) {
  // Appended piece by piece: "\"" + ... + "\"" sets off a false -Wrestrict in GCC 12.
  std::string out = "\"";
  out += JsonEscape(s);
  out += '"';
  return out;
}

std::optional<double> SignedAltitude(const FileFacts& f) {
  if (!f.altitude) return std::nullopt;
  // A zero altitude is not negated, so JsonNumber never writes -0; with ref 1 and 14.28 the result
  // is -14.28.
  return f.altitudeRef == 1 && *f.altitude != 0 ? -*f.altitude : *f.altitude;
}

namespace {

// The number of Count digits at Text[At], or -1 when any is not a digit.
int Digits(std::string_view t, size_t At, size_t Count) {
  int v = 0;
  for (size_t i = At; i < At + Count; ++i) {
    if (t[i] < '0' || t[i] > '9') return -1;
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

bool IsRealDateTime(std::string_view t) {
  // The five separators are fixed by position, so "2008-10-23 14:27:07" with dashes, or
  // "2008:10:23 14:27" with 16 characters, fails here and is returned as stored.
  if (t.size() != 19 || t[4] != ':' || t[7] != ':' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return false;
  const int year = Digits(t, 0, 4), month = Digits(t, 5, 2), day = Digits(t, 8, 2);
  const int hour = Digits(t, 11, 2), minute = Digits(t, 14, 2), second = Digits(t, 17, 2);
  // A non-digit makes Digits return -1, which every lower bound rejects; for "2008:1O:23" the
  // month is -1.
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 and 2023 are not, so 2023:02:29 gives 29 > 28 and is no
  // real date.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

std::optional<std::string> TimeTaken(const std::string& Stored) {
  std::string t = Stored;
  while (!t.empty() && (t.back() == '\0' || t.back() == ' ')) t.pop_back();
  // A text of only blanks and colons, as in EXIF's unknown date, or an empty one, means no time at
  // all.
  if (t.find_first_not_of(" :") == std::string::npos) return std::nullopt;
  if (!IsRealDateTime(t)) return t;
  // Positions 4 and 7 hold the date's colons and 10 the space; the time's colons stay.
  t[4] = t[7] = '-';
  t[10] = 'T';
  return t;
}

std::string TextReport(const FileFacts& f, bool WithProperties, bool NamePrefix) {
  if (!f.ok()) return std::string();
  std::string out;
  if (WithProperties) {
    // The escaping keeps tabs out of the name, so the first tab ends it.
    const std::string prefix = NamePrefix ? TextEscape(f.file) + "\t" : std::string();
    for (const auto& [name, value] : f.properties) out += prefix + TextEscape(name) + "=" + TextEscape(value) + "\n";
    return out;
  }
  out = TextEscape(f.file) + "\n  format: " + TextEscape(f.format) +
        (f.detectedBy && std::string_view(f.detectedBy) == "content" ? " (detected by content)" : "") +
        "\n  size: " + std::to_string(f.width) + " x " + std::to_string(f.height) + "\n";
  if (!f.labels.hasPosition) return out + "  position: none\n";
  out += "  " + TextEscape(f.labels.altitude) + "\n  " + TextEscape(f.labels.latitude) + "\n  " +
         TextEscape(f.labels.longitude) + "\n";
  char lat[40], lon[40] = "none";
  // The longitude may be absent, and then the buffer keeps "none".
  std::snprintf(lat, sizeof lat, "%.15g", *f.latitude);
  if (f.longitude) std::snprintf(lon, sizeof lon, "%.15g", *f.longitude);
  return out + "  position: " + lat + ", " + lon + "\n  map: " + TextEscape(f.mapUrl) + "\n";
}

std::string JsonReport(const FileFacts& f) {
  const bool ok = f.ok();
  const std::string null = "null";
  const auto number = [&null](const std::optional<double>& v) { return v ? JsonNumber(*v) : null; };
  // The fixed keys are written for every file, with null where the file failed or the value is
  // absent, so each line has the same leading keys.
  std::string o = "{\"file\":" + JsonString(f.file);
  o += ",\"format\":" + (ok ? JsonString(f.format) : null);
  o += ",\"detected_by\":" + (f.detectedBy ? JsonString(f.detectedBy) : null);
  o += ",\"width\":" + (ok ? std::to_string(f.width) : null);
  o += ",\"height\":" + (ok ? std::to_string(f.height) : null);
  o += std::string(",\"has_position\":") + (f.labels.hasPosition ? "true" : "false");
  o += ",\"altitude_label\":" + (ok ? JsonString(f.labels.altitude) : null);
  o += ",\"latitude_label\":" + (ok ? JsonString(f.labels.latitude) : null);
  o += ",\"longitude_label\":" + (ok ? JsonString(f.labels.longitude) : null);
  o += ",\"latitude\":" + number(f.latitude);
  o += ",\"longitude\":" + number(f.longitude);
  o += ",\"altitude\":" + number(f.altitude);
  o += ",\"altitude_ref\":" + (f.altitudeRef ? std::to_string(*f.altitudeRef) : null);
  o += ",\"map_url\":" + (f.labels.hasPosition ? JsonString(f.mapUrl) : null);
  // Keys that differ only in bytes that are not UTF-8 share one JSON
  // name (U+FFFD); the first of them stands for all.
  std::vector<std::string> names;
  for (const auto& [key, value] : f.properties) {
    const std::string name = JsonString(key);
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
    o += "," + name + ":" + (ok ? JsonString(value) : null);
  }
  o += ",\"error\":" + (ok ? null : JsonString(f.error));
  return o + "}\n";
}

std::string CsvField(std::string_view Text, bool GuardFormula) {
  std::string field;
  field.reserve(Text.size() + 3);
  if (GuardFormula && !Text.empty() &&
      (Text[0] == '=' || Text[0] == '+' || Text[0] == '-' || Text[0] == '@' || Text[0] == '\t' || Text[0] == '\r'))
    field += '\'';
  // Once the apostrophe is added the field is quoted even without a comma.
  bool quote = !field.empty();
  for (size_t i = 0; i < Text.size();) {
    const ie::TUTF8Step step = ie::DecodeUTF8At(Text, i);
    const char32_t c = step.CodePoint;
    // Code points below 0x20 and from 0x7F to 0x9F are replaced unless they are tab, CR or LF; an
    // ill-formed sequence is replaced too, and i still moves on by the step's length.
    if (!step.Valid || ((c < 0x20 || (c >= 0x7F && c <= 0x9F)) && c != '\t' && c != '\r' && c != '\n')) {
      field += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      if (c == '"' || c == ',' || c == '\r' || c == '\n') quote = true;
      // A quote is doubled, so say "cheese" becomes say ""cheese"" inside the outer quotes.
      if (c == '"') field += '"';
      field.append(Text.substr(i, step.Length));
    }
    i += step.Length;
  }
  if (!quote) return field;
  field.insert(field.begin(), '"');
  field += '"';
  return field;
}

std::string CsvHeader() {
  return "file,format,width,height,latitude,longitude,altitude,time_taken,map_url,error\n";
}

std::string CsvRow(const FileFacts& f) {
  const auto text = [](std::string_view s) { return CsvField(s, true); };
  // Numbers are never guarded: "-33.92" is the value, not a formula.
  const auto number = [](const std::optional<double>& v) {
    return v && std::isfinite(*v) ? JsonNumber(*v) : std::string();
  };
  std::string row = text(f.file) + ",";
  // A failed file gives its name, eight empty fields and the error: still the ten columns of the
  // header.
  if (!f.ok()) return row + ",,,,,,,," + text(f.error) + "\n";
  const std::optional<std::string> taken = TimeTaken(f.dateTimeOriginal);
  row += text(f.format) + "," + std::to_string(f.width) + "," + std::to_string(f.height) + ",";
  row += number(f.latitude) + "," + number(f.longitude) + "," + number(SignedAltitude(f)) + ",";
  // The time text is guarded as well, since a date that is not real comes back as stored and may
  // start with any character.
  row += (taken ? text(*taken) : std::string()) + ",";
  // The map address is left out without a position, where mapUrl holds the bare base; the final
  // comma leaves the error column empty.
  row += (f.labels.hasPosition ? text(f.mapUrl) : std::string()) + ",\n";
  return row;
}

std::optional<std::string> GeoJsonFeature(const FileFacts& f) {
  if (!f.ok() || !f.latitude || !f.longitude) return std::nullopt;
  const double lat = *f.latitude, lon = *f.longitude;
  // Written as a negated conjunction so that NaN, which fails every comparison, is rejected;
  // infinity fails the bounds.
  if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)) return std::nullopt;  // NaN too
  const std::optional<double> altitude = SignedAltitude(f);
  const std::optional<std::string> taken = TimeTaken(f.dateTimeOriginal);
  std::string o = "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[";
  o += JsonNumber(lon) + "," + JsonNumber(lat) + "]},\"properties\":{\"file\":" + JsonString(f.file);
  o += ",\"time_taken\":" + (taken ? JsonString(*taken) : std::string("null"));
  o += ",\"altitude\":" + (altitude ? JsonNumber(*altitude) : std::string("null"));
  o += ",\"format\":" + JsonString(f.format);
  o += ",\"map_url\":" + JsonString(f.mapUrl) + "}}";
  return o;
}

}  // namespace locator
