// marvolin-locate: the window's job on the command line. Loads each file
// through the image library and prints its format, size and, when it carries
// a GPS position, the labels the window would show and the map address.
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iedetect.h"
#include "ieexceptions.h"
#include "ieformats.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestrings.h"
#include "imageio.h"
#include "locatortext.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: marvolin-locate [--json] [--params-only] [--map-base URL] [--dump PATH] [--get KEY]... [--] "
               "FILE...\n"
               "       marvolin-locate --help | --version\n"
               "  --json         one JSON object per line and file\n"
               "  --params-only  read the metadata only, no pixels (fast for batches of photographs)\n"
               "  --map-base URL the map service's address (default %s)\n"
               "  --dump PATH    with one FILE: write the loaded picture as a PAM file (RGB_ALPHA, 8 bits)\n"
               "  --get KEY      print the parameter KEY (WIDTH, EXIF_MAKE, EXIF_GPSLATITUDE ...) as KEY=value\n"
               "                 instead of the report, or as a member of the JSON object; repeatable\n"
               "  --help         this text\n"
               "  --version      the program's version\n"
               "A file whose extension names no image format is read as the format its content shows.\n"
               "Exit status: 0 when every file loaded, 1 when any failed, 2 for a usage error.\n",
               locator::kDefaultMapBase);
}

// The loaded bitmap as PAM, so that anyone can check the decoded pixels.
bool WritePAM(TIEBitmap& bmp, const std::string& path) {
  TIEBitmap rgb;
  rgb.SetLocation(ieMemory);
  rgb.Assign(bmp);
  if (rgb.PixelFormat() != ie24RGB) rgb.SetPixelFormat(ie24RGB);
  std::ofstream f(path, std::ios::binary);
  if (!f) return false;
  f << "P7\nWIDTH " << rgb.Width() << "\nHEIGHT " << rgb.Height()
    << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  TIEBitmap* alpha = bmp.HasAlphaChannel() ? bmp.AlphaChannel() : nullptr;
  std::vector<uint8_t> row(size_t(rgb.Width()) * 4);
  for (int32_t y = 0; y < rgb.Height(); ++y) {
    const uint8_t* src = rgb.GetScanLine(y);
    const uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
    for (int32_t x = 0; x < rgb.Width(); ++x) {
      row[size_t(x) * 4 + 0] = src[3 * x + 2];
      row[size_t(x) * 4 + 1] = src[3 * x + 1];
      row[size_t(x) * 4 + 2] = src[3 * x + 0];
      row[size_t(x) * 4 + 3] = a ? a[x] : 255;
    }
    f.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
  return bool(f);
}

// JSON has no NaN or infinity: such a value is as good as absent.
std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[40];
  // The shortest text that reads back as the same double: 14.28, not 14.279999999999999.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("null");
}

std::string JsonString(const std::string& s) { return "\"" + locator::JsonEscape(s) + "\""; }

// The altitude reference as the number it stands for; absent when the record
// holds none or a text that is no whole number.
std::optional<long long> AltitudeRef(const TIOParamsVals& p) {
  if (!p.EXIF_GPSHasAltitudeRef()) return std::nullopt;
  const std::string& t = p.EXIF_GPSAltitudeRef();
  long long v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

// A parameter asked for with --get: the key as the record compares it, and
// as text (bytes that are not UTF-8 kept as they came).
struct Property {
  std::u16string key;
  std::string name;
};

void AddProperty(std::vector<Property>& props, const std::string& arg) {
  Property p;
  p.key = TIOParamsVals::PropertyKey(ie::FileNameFromBytes(arg));
  p.name = ie::FileNameToBytes(p.key);
  // Asked twice, printed once: a JSON object takes each name once.
  for (const Property& q : props)
    if (q.key == p.key) return;
  props.push_back(std::move(p));
}

// How one file went: how its format was chosen, and why it failed.
struct Result {
  std::string error;  // empty when the file loaded
  const char* detectedBy = nullptr;  // "extension", "content", or none
};

Result Load(TImageIO& io, const std::string& file, bool paramsOnly) {
  Result r;
  // The library's UTF-16 names keep bytes that are not UTF-8, so the file
  // system sees the argument exactly as given.
  const std::u16string name = ie::FileNameFromBytes(file);
  // The library keeps why a load failed; an error that escapes it says so itself.
  auto reason = [&io] {
    const TIEReadError& e = io.LastError();
    return e.Failed() ? e.Message : std::string("the file could not be read as an image");
  };
  try {
    int32_t detected = ftUnknown;
    if (IEExtensionNamesFormat(name)) {
      r.detectedBy = "extension";
      if (paramsOnly) io.ParamsFromFile(name);
      else if (!io.LoadFromFile(name, -1)) r.error = reason();
    } else if ((detected = DetectFileFormat(name, false)) != ftUnknown) {
      // A picture saved under a name whose extension names no format is
      // still a picture: take the format its bytes show.
      r.detectedBy = "content";
      if (paramsOnly) io.ParamsFromFileFormat(name, detected);
      else if (!io.LoadFromFileFormat(name, detected)) r.error = reason();
    } else {
      r.error = IEWhyNotDetected(name).Message;
    }
    if (r.error.empty() && paramsOnly && (io.Aborting() || io.Params().FileType() == ftUnknown)) r.error = reason();
  } catch (const std::bad_alloc&) {
    r.error = "not enough memory to load the image";
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  IEReadLocaleDecimalSeparator();
  IEReadLocaleShortDateFormat();
  IERegisterDefaultFormats();
  std::setlocale(LC_NUMERIC, "C");  // numbers are formatted in C, the separator put in after
  const std::string sep = IEGlobalSettings().DecimalSeparator;

  bool json = false, paramsOnly = false;
  std::string mapBase = locator::kDefaultMapBase, dumpPath;
  std::vector<std::string> files;
  std::vector<Property> props;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!optionsDone && a == "--") optionsDone = true;
    else if (!optionsDone && a == "--json") json = true;
    else if (!optionsDone && a == "--params-only") paramsOnly = true;
    else if (!optionsDone && (a == "--map-base" || a == "--dump" || a == "--get")) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "marvolin-locate: %s needs a value\n", a.c_str());
        Usage(stderr);
        return 2;
      }
      if (a == "--get")
        AddProperty(props, argv[++i]);
      else
        (a == "--map-base" ? mapBase : dumpPath) = argv[++i];
    } else if (!optionsDone && (a == "--help" || a == "-h")) {
      Usage(stdout);
      return 0;
    } else if (!optionsDone && a == "--version") {
      std::printf("marvolin-locate %s\n", MARVOLIN_VERSION);
      return 0;
    } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "marvolin-locate: unknown option %s\n", locator::TextEscape(a).c_str());
      Usage(stderr);
      return 2;
    } else
      files.push_back(a);
  }
  if (files.empty() || (!dumpPath.empty() && (files.size() != 1 || paramsOnly))) {
    std::fprintf(stderr, "marvolin-locate: %s\n",
                 files.empty() ? "no FILE given" : "--dump takes exactly one FILE and no --params-only");
    Usage(stderr);
    return 2;
  }
  while (!mapBase.empty() && mapBase.back() == '/') mapBase.pop_back();

  int failures = 0;
  for (const std::string& file : files) {
    TImageIO io;
    const Result r = Load(io, file, paramsOnly);
    TIOParamsVals& p = io.Params();
    const bool ok = r.error.empty();
    const int32_t width = paramsOnly ? p.Width() : io.IEBitmap()->Width();
    const int32_t height = paramsOnly ? p.Height() : io.IEBitmap()->Height();
    const locator::LocationTexts labels = ok ? locator::LabelsFor(p, sep) : locator::LocationTexts();
    const std::string mapUrl = labels.hasPosition ? locator::MapAddress(mapBase, p) : mapBase;
    // A position may lack its longitude; the file holds no number for it then.
    const bool hasLongitude = ok && !p.EXIF_GPSLongitude_Str().empty();
    const bool hasAltitude = ok && p.EXIF_GPSHasAltitude();
    const std::optional<long long> altitudeRef = ok ? AltitudeRef(p) : std::nullopt;
    if (!ok) {
      ++failures;
      std::fprintf(stderr, "marvolin-locate: %s: %s\n", locator::TextEscape(file).c_str(),
                   locator::TextEscape(r.error).c_str());
    }
    if (json) {
      const std::string null = "null";
      std::string o = "{\"file\":" + JsonString(file);
      o += ",\"format\":" + (ok ? JsonString(p.FileTypeStr()) : null);
      o += ",\"detected_by\":" + (r.detectedBy ? JsonString(r.detectedBy) : null);
      o += ",\"width\":" + (ok ? std::to_string(width) : null);
      o += ",\"height\":" + (ok ? std::to_string(height) : null);
      o += std::string(",\"has_position\":") + (labels.hasPosition ? "true" : "false");
      o += ",\"altitude_label\":" + (ok ? JsonString(labels.altitude) : null);
      o += ",\"latitude_label\":" + (ok ? JsonString(labels.latitude) : null);
      o += ",\"longitude_label\":" + (ok ? JsonString(labels.longitude) : null);
      o += ",\"latitude\":" + (labels.hasPosition ? JsonNumber(p.EXIF_GPSLatitude()) : null);
      o += ",\"longitude\":" + (hasLongitude ? JsonNumber(p.EXIF_GPSLongitude()) : null);
      o += ",\"altitude\":" + (hasAltitude ? JsonNumber(p.EXIF_GPSAltitude()) : null);
      o += ",\"altitude_ref\":" + (altitudeRef ? std::to_string(*altitudeRef) : null);
      o += ",\"map_url\":" + (labels.hasPosition ? JsonString(mapUrl) : null);
      // Keys that differ only in bytes that are not UTF-8 share one JSON
      // name (U+FFFD); the first of them stands for all.
      std::vector<std::string> names;
      for (const Property& prop : props) {
        const std::string name = JsonString(prop.name);
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(name);
        o += "," + name + ":" + (ok ? JsonString(ie::FileNameToBytes(p.GetProperty(prop.key))) : null);
      }
      o += ",\"error\":" + (ok ? null : JsonString(r.error));
      o += "}";
      std::printf("%s\n", o.c_str());
    } else if (ok && !props.empty()) {
      // With several files each line says whose it is; the escaping keeps
      // tabs out of the name, so the first tab ends it.
      const std::string prefix = files.size() > 1 ? locator::TextEscape(file) + "\t" : std::string();
      for (const Property& prop : props)
        std::printf("%s%s=%s\n", prefix.c_str(), locator::TextEscape(prop.name).c_str(),
                    locator::TextEscape(ie::FileNameToBytes(p.GetProperty(prop.key))).c_str());
    } else if (ok) {
      const auto text = [](const std::string& s) { return locator::TextEscape(s); };
      std::printf("%s\n  format: %s%s\n  size: %d x %d\n", text(file).c_str(), text(p.FileTypeStr()).c_str(),
                  r.detectedBy && std::string(r.detectedBy) == "content" ? " (detected by content)" : "", width,
                  height);
      if (labels.hasPosition) {
        std::printf("  %s\n  %s\n  %s\n", text(labels.altitude).c_str(), text(labels.latitude).c_str(),
                    text(labels.longitude).c_str());
        char lat[40], lon[40] = "none";
        std::snprintf(lat, sizeof lat, "%.15g", p.EXIF_GPSLatitude());
        if (hasLongitude) std::snprintf(lon, sizeof lon, "%.15g", p.EXIF_GPSLongitude());
        std::printf("  position: %s, %s\n  map: %s\n", lat, lon, text(mapUrl).c_str());
      } else {
        std::printf("  position: none\n");
      }
    }
    if (ok && !dumpPath.empty() && !WritePAM(*io.IEBitmap(), dumpPath)) {
      std::fprintf(stderr, "marvolin-locate: cannot write %s\n", locator::TextEscape(dumpPath).c_str());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
