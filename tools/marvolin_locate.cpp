// marvolin-locate: the window's job on the command line. Loads each file
// through the image library and prints its format, size and, when it carries
// a GPS position, the labels the window would show and the map address; for
// whole photo libraries it walks folders, reads on several threads and writes
// a table or a GeoJSON map layer.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "iebitmap.h"
#include "iedetect.h"
#include "ieexceptions.h"
#include "formats.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestrings.h"
#include "iethreads.h"
#include "imageio.h"
#include "locatoroutput.h"
#include "locationtext.h"
#include "locatorwalk.h"

namespace {

constexpr unsigned kMaxJobs = 1024;

unsigned DefaultJobs() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : std::min(n, kMaxJobs);
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: marvolin-locate [--json | --csv | --geojson] [--params-only] [-j N] [--map-base URL]\n"
               "                       [--dump PATH] [--get KEY]... [--] [-r DIR | FILE]...\n"
               "       marvolin-locate --help | --version\n"
               "  -r, --recursive DIR  every image file under DIR, in its folders to any depth, in the byte\n"
               "                 order of the names; only files whose extension names an image format;\n"
               "                 repeatable, and mixed with FILEs in the order given\n"
               "  -j, --jobs N   read the files on N threads (default: the number of cores, here %u); the\n"
               "                 output keeps the order of the input\n"
               "  --json         one JSON object per line and file\n"
               "  --csv          one table: a header line, then a row per file (file, format, width, height,\n"
               "                 latitude, longitude, altitude, time_taken, map_url, error), RFC 4180 quoting;\n"
               "                 altitude in metres, negative below sea level; time_taken as ISO 8601; a\n"
               "                 text a spreadsheet would run as a formula gets a leading '\n"
               "  --geojson      one GeoJSON FeatureCollection: a Point per photograph with a position\n"
               "                 (file, time_taken, altitude, format, map_url); the others are counted\n"
               "                 on standard error\n"
               "  --params-only  read the metadata only, no pixels (fast for batches of photographs)\n"
               "  --map-base URL the map service's address (default %s)\n"
               "  --dump PATH    with one FILE: write the loaded picture as a PAM file (RGB_ALPHA, 8 bits)\n"
               "  --get KEY      print the parameter KEY (WIDTH, EXIF_MAKE, EXIF_GPSLATITUDE ...) as KEY=value\n"
               "                 instead of the report, or as a member of the JSON object; repeatable\n"
               "  --help         this text\n"
               "  --version      the program's version\n"
               "A FILE whose extension names no image format is read as the format its content shows.\n"
               "With more than 100 files and standard error on a terminal, a line there counts the files done.\n"
               "Exit status: 0 when every file loaded, 1 when any failed, 2 for a usage error.\n",
               DefaultJobs(), locator::kDefaultMapBase);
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

// What one file leaves for the writer: its finished output and messages.
struct Output {
  std::string out, err;
  bool failed = false;
  bool located = false;  // --geojson: out is a feature
};

// "N/M files" on standard error, redrawn at most ten times a second, and
// wiped before anything else is written to the terminal.
class ProgressLine {
public:
  ProgressLine(size_t Total, bool On) : fTotal(Total), fOn(On), fStdoutIsTerminal(isatty(1)) {}

  void Clear() {
    if (fShown == 0) return;
    std::fprintf(stderr, "\r%*s\r", int(fShown), "");
    fShown = 0;
  }
  // Before text goes to standard output: on the same terminal it would be
  // written over the line.
  void ClearForStdout() {
    if (fStdoutIsTerminal) Clear();
  }
  // What went to standard output: on the terminal the line is drawn only
  // while that output stands at the start of a line (a GeoJSON feature waits
  // for its comma).
  void Wrote(const std::string& Text) {
    if (!Text.empty()) fStdoutMidLine = fStdoutIsTerminal && Text.back() != '\n';
  }
  void Show(size_t Done) {
    if (!fOn || fStdoutMidLine) return;
    const auto now = std::chrono::steady_clock::now();
    if (Done < fTotal && now - fLast < std::chrono::milliseconds(100)) return;
    fLast = now;
    if (fStdoutIsTerminal) std::fflush(stdout);
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%zu/%zu files", Done, fTotal);
    std::fprintf(stderr, "\r%s", line);
    fShown = size_t(n);
  }
  void Finish() { Clear(); }

private:
  size_t fTotal;
  bool fOn;
  bool fStdoutIsTerminal;
  bool fStdoutMidLine = false;
  size_t fShown = 0;
  std::chrono::steady_clock::time_point fLast{};
};

enum class Form { Text, Json, Csv, GeoJson };

// Reports a usage error: the reason, then the usage.
int UsageError(const std::string& why) {
  std::fprintf(stderr, "marvolin-locate: %s\n", locator::TextEscape(why).c_str());
  Usage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  IEReadLocaleDecimalSeparator();
  IEReadLocaleShortDateFormat();
  // Everything a load shares between threads is set up here, before any
  // thread starts: the registry, the settings, the locale.
  IERegisterDefaultFormats();
  std::setlocale(LC_NUMERIC, "C");  // numbers are formatted in C, the separator put in after
  const std::string sep = IEGlobalSettings().DecimalSeparator;

  bool paramsOnly = false;
  int forms = 0;
  Form form = Form::Text;
  unsigned jobs = DefaultJobs();
  std::string mapBase = locator::kDefaultMapBase, dumpPath;
  // The inputs in the order given; a folder's files take its place.
  struct Input {
    std::string path;
    bool walk;
  };
  std::vector<Input> inputs;
  std::vector<locator::Property> props;
  bool optionsDone = false, anyWalk = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const auto option = [&](const char* name) { return !optionsDone && a == name; };
    if (option("--")) optionsDone = true;
    else if (option("--json") || option("--csv") || option("--geojson")) {
      ++forms;
      form = a == "--json" ? Form::Json : a == "--csv" ? Form::Csv : Form::GeoJson;
    } else if (option("--params-only")) paramsOnly = true;
    else if (option("--map-base") || option("--dump") || option("--get") || option("-r") || option("--recursive") ||
             option("-j") || option("--jobs")) {
      if (i + 1 >= argc) return UsageError(a + " needs a value");
      const std::string value = argv[++i];
      if (a == "--get") locator::AddProperty(props, value);
      else if (a == "-r" || a == "--recursive") {
        inputs.push_back({value, true});
        anyWalk = true;
      } else if (a == "-j" || a == "--jobs") {
        char* end = nullptr;
        errno = 0;
        const unsigned long n = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 || n < 1 ||
            n > kMaxJobs)
          return UsageError(a + " takes a whole number from 1 to " + std::to_string(kMaxJobs) + ", not " + value);
        jobs = unsigned(n);
      } else {
        (a == "--map-base" ? mapBase : dumpPath) = value;
      }
    } else if (option("--help") || option("-h")) {
      Usage(stdout);
      return 0;
    } else if (option("--version")) {
      std::printf("marvolin-locate %s\n", MARVOLIN_VERSION);
      return 0;
    } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else {
      inputs.push_back({a, false});
    }
  }
  if (inputs.empty()) return UsageError("no FILE given");
  if (!dumpPath.empty() && (inputs.size() != 1 || anyWalk || paramsOnly))
    return UsageError("--dump takes exactly one FILE, and neither -r nor --params-only");
  if (forms > 1) return UsageError("--json, --csv and --geojson are different outputs: choose one");
  if (!props.empty() && (form == Form::Csv || form == Form::GeoJson))
    return UsageError(std::string("--get goes with the text report or --json, not with ") +
                      (form == Form::Csv ? "--csv" : "--geojson"));
  while (!mapBase.empty() && mapBase.back() == '/') mapBase.pop_back();

  int failures = 0;
  std::vector<std::string> files;
  for (const Input& in : inputs) {
    if (!in.walk) {
      files.push_back(in.path);
      continue;
    }
    std::vector<locator::WalkFailure> walkFailures;
    locator::WalkFolder(in.path, files, walkFailures);
    for (const locator::WalkFailure& f : walkFailures) {
      ++failures;
      std::fprintf(stderr, "marvolin-locate: %s: %s\n", locator::TextEscape(f.path).c_str(),
                   locator::TextEscape(f.reason).c_str());
    }
  }
  // --get lines name their file whenever there can be more than one: the
  // form of the output does not hang on how many pictures a folder held.
  const bool namePrefix = files.size() > 1 || anyWalk;

  const auto work = [&](size_t i) {
    const std::string& file = files[i];
    TImageIO io;
    const Result r = Load(io, file, paramsOnly);
    locator::FileFacts f;
    if (r.error.empty()) {
      TIOParamsVals& p = io.Params();
      const int32_t width = paramsOnly ? p.Width() : io.IEBitmap()->Width();
      const int32_t height = paramsOnly ? p.Height() : io.IEBitmap()->Height();
      f = locator::FactsFrom(p, width, height, sep, mapBase, props);
    } else {
      // A file that failed still has its members, null, in the JSON object.
      for (const locator::Property& prop : props) f.properties.emplace_back(prop.name, std::string());
    }
    f.file = file;
    f.detectedBy = r.detectedBy;
    f.error = r.error;
    Output o;
    if (!f.ok()) {
      o.failed = true;
      o.err = "marvolin-locate: " + locator::TextEscape(file) + ": " + locator::TextEscape(f.error) + "\n";
    }
    switch (form) {
      case Form::Text: o.out = locator::TextReport(f, !props.empty(), namePrefix); break;
      case Form::Json: o.out = locator::JsonReport(f); break;
      case Form::Csv: o.out = locator::CsvRow(f); break;
      case Form::GeoJson:
        if (std::optional<std::string> feature = locator::GeoJsonFeature(f)) {
          o.out = std::move(*feature);
          o.located = true;
        }
        break;
    }
    if (f.ok() && !dumpPath.empty() && !WritePAM(*io.IEBitmap(), dumpPath)) {
      o.failed = true;
      o.err += "marvolin-locate: cannot write " + locator::TextEscape(dumpPath) + "\n";
    }
    return o;
  };

  ProgressLine progress(files.size(), files.size() > 100 && isatty(2));
  size_t done = 0, features = 0, unlocated = 0;
  const auto emit = [&](size_t, Output&& o) {
    if (!o.err.empty()) {
      progress.Clear();
      std::fputs(o.err.c_str(), stderr);
    }
    if (o.failed) ++failures;
    else if (form == Form::GeoJson && !o.located) ++unlocated;
    if (!o.out.empty()) {
      progress.ClearForStdout();
      if (form == Form::GeoJson && features++ > 0) std::fputs(",\n", stdout);
      std::fwrite(o.out.data(), 1, o.out.size(), stdout);
      progress.Wrote(o.out);
    }
    progress.Show(++done);
  };

  // Files read side by side already keep the cores busy: a large JPEG or
  // TIFF split into bands on further threads would only add the bands' extra
  // work. A choice made in the environment (MARVOLIN_DECODE_THREADS) stands.
  if (jobs > 1 && files.size() > 1 && !std::getenv("MARVOLIN_DECODE_THREADS")) IESetDecodeThreads(1);

  if (form == Form::Csv) std::fputs(locator::CsvHeader().c_str(), stdout);
  if (form == Form::GeoJson) std::fputs(locator::kGeoJsonBegin, stdout);
  // A window of results per thread lets a slow file be overtaken by the
  // others without the finished ones piling up in memory.
  try {
    locator::RunInOrder<Output>(files.size(), jobs, size_t(jobs) * 32, work, emit);
  } catch (const std::exception& e) {
    // Memory ran out outside a load (making a file's text): the output ends there.
    progress.Finish();
    std::fprintf(stderr, "marvolin-locate: stopped: %s\n", locator::TextEscape(e.what()).c_str());
    return 1;
  }
  progress.Finish();
  if (form == Form::GeoJson) {
    std::fputs(features > 0 ? "\n" : "", stdout);
    std::fputs(locator::kGeoJsonEnd, stdout);
    if (unlocated > 0)
      std::fprintf(stderr, "marvolin-locate: %zu of %zu photographs have no position and are not in the GeoJSON\n",
                   unlocated, unlocated + features);
  }
  return failures ? 1 : 0;
}
