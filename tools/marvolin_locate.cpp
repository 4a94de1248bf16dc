// marvolin-locate: the window's job on the command line. Loads each file
// through the image library and prints its format, size and, when it carries
// a GPS position, the labels the window would show and the map address.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "ieexceptions.h"
#include "ieformats.h"
#include "ieparams.h"
#include "iesettings.h"
#include "imageio.h"
#include "locatortext.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: marvolin-locate [--json] [--params-only] [--map-base URL] [--dump PATH] [--] FILE...\n"
               "  --json         one JSON object per line and file\n"
               "  --params-only  read the metadata only, no pixels (fast for batches of photographs)\n"
               "  --map-base URL the map service's address (default %s)\n"
               "  --dump PATH    with one FILE: write the loaded picture as a PAM file (RGB_ALPHA, 8 bits)\n",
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

std::string JsonNumber(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  IEReadLocaleDecimalSeparator();
  IERegisterDefaultFormats();
  std::setlocale(LC_NUMERIC, "C");  // numbers are formatted in C, the separator put in after
  const std::string sep = IEGlobalSettings().DecimalSeparator;

  bool json = false, paramsOnly = false;
  std::string mapBase = locator::kDefaultMapBase, dumpPath;
  std::vector<std::string> files;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!optionsDone && a == "--") optionsDone = true;
    else if (!optionsDone && a == "--json") json = true;
    else if (!optionsDone && a == "--params-only") paramsOnly = true;
    else if (!optionsDone && (a == "--map-base" || a == "--dump")) {
      if (i + 1 >= argc) {
        Usage(stderr);
        return 2;
      }
      (a == "--map-base" ? mapBase : dumpPath) = argv[++i];
    } else if (!optionsDone && (a == "--help" || a == "-h")) {
      Usage(stdout);
      return 0;
    } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "marvolin-locate: unknown option %s\n", a.c_str());
      Usage(stderr);
      return 2;
    } else files.push_back(a);
  }
  if (files.empty() || (!dumpPath.empty() && (files.size() != 1 || paramsOnly))) {
    Usage(stderr);
    return 2;
  }
  while (!mapBase.empty() && mapBase.back() == '/') mapBase.pop_back();

  int failures = 0;
  for (const std::string& file : files) {
    TImageIO io;
    std::string error;
    // The library keeps why a load failed; an error that escapes it says so itself.
    auto reason = [&io] {
      const TIEReadError& e = io.LastError();
      return e.Failed() ? e.Message : std::string("the file could not be read as an image");
    };
    try {
      if (paramsOnly) {
        io.ParamsFromFile(file);
        if (io.Aborting() || io.Params().FileType() == 0) error = reason();
      } else if (!io.LoadFromFile(file, -1)) {
        error = reason();
      }
    } catch (const std::bad_alloc&) {
      error = "not enough memory to load the image";
    } catch (const std::exception& e) {
      error = e.what();
    }
    TIOParamsVals& p = io.Params();
    const bool ok = error.empty();
    const int32_t width = paramsOnly ? p.Width() : io.IEBitmap()->Width();
    const int32_t height = paramsOnly ? p.Height() : io.IEBitmap()->Height();
    locator::LocationTexts labels = ok ? locator::LabelsFor(p, sep) : locator::LocationTexts();
    std::string mapUrl = labels.hasPosition ? locator::MapAddress(mapBase, p) : mapBase;
    if (!ok) {
      ++failures;
      std::fprintf(stderr, "marvolin-locate: %s: %s\n", file.c_str(), error.c_str());
    }
    if (json) {
      std::string o = "{\"file\":\"" + locator::JsonEscape(file) + "\"";
      o += ",\"format\":\"" + locator::JsonEscape(ok ? p.FileTypeStr() : std::string()) + "\"";
      o += ",\"width\":" + std::to_string(ok ? width : 0) + ",\"height\":" + std::to_string(ok ? height : 0);
      o += std::string(",\"has_position\":") + (labels.hasPosition ? "true" : "false");
      auto str = [&](const std::string& s) { return ok ? "\"" + locator::JsonEscape(s) + "\"" : std::string("null"); };
      o += ",\"altitude_label\":" + str(labels.altitude);
      o += ",\"latitude_label\":" + str(labels.latitude);
      o += ",\"longitude_label\":" + str(labels.longitude);
      o += ",\"latitude\":" + (labels.hasPosition ? JsonNumber(p.EXIF_GPSLatitude()) : std::string("null"));
      o += ",\"longitude\":" + (labels.hasPosition ? JsonNumber(p.EXIF_GPSLongitude()) : std::string("null"));
      o += ",\"map_url\":" + (labels.hasPosition ? "\"" + locator::JsonEscape(mapUrl) + "\"" : std::string("null"));
      o += ",\"error\":" + (ok ? std::string("null") : "\"" + locator::JsonEscape(error) + "\"");
      o += "}";
      std::printf("%s\n", o.c_str());
    } else if (ok) {
      std::printf("%s\n  format: %s\n  size: %d x %d\n", file.c_str(), p.FileTypeStr().c_str(), width, height);
      if (labels.hasPosition) {
        std::printf("  %s\n  %s\n  %s\n", labels.altitude.c_str(), labels.latitude.c_str(), labels.longitude.c_str());
        std::printf("  position: %.15g, %.15g\n  map: %s\n", p.EXIF_GPSLatitude(), p.EXIF_GPSLongitude(),
                    mapUrl.c_str());
      } else {
        std::printf("  position: none\n");
      }
    }
    if (ok && !dumpPath.empty() && !WritePAM(*io.IEBitmap(), dumpPath)) {
      std::fprintf(stderr, "marvolin-locate: cannot write %s\n", dumpPath.c_str());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
