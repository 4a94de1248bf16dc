// The EXIF and GPS fields of every JPEG, TIFF and DNG file of the corpus,
// checked against what an independent tool read from the same files
// (gps.tsv and exif.tsv). JPEG files: the APP1 payloads are found by walking
// the markers and handed to ReadEXIFFromAPP1 as the JPEG reader does. TIFF
// and DNG files: IFD0 is loaded and handed to IEReadEXIFDirectories as the
// TIFF reader core does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exif.h"
#include "tiff/tiffreader.h"
#include "iebitmap.h"
#include "iebytereader.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "testutil.h"

namespace {

using P = TIOParamsVals;

// Files and fields where this reader differs from the tool on purpose.
struct Deviation {
  const char* file;
  const char* fields;  // columns of the tables, separated by blanks; "*" for every column
  const char* reason;
};

const Deviation kDeviations[] = {
    {"gps/gen_gps_zero_denominator.jpg", "lat_decimal lon_decimal",
     "a zero denominator counts as 1 (30/0 reads as 30 minutes, 0/0 as 0), so there are values where the tool "
     "gives none"},
    {"tiff/gen_rgb_bigtiff_lzw.tif", "*",
     "BigTIFF (version 43, 64-bit offsets) is not a TIFF 6.0 structure: its IFD0 is not found and nothing is read"},
    {"broken/hopper_bad_exif.jpg", "ResolutionUnit XResolution YResolution ExifImageWidth ExifImageHeight",
     "the tool rejects this damaged block and reports none of its values; the entries themselves are sound "
     "(exiv2 reads 3779/100 per centimetre and 500 x 500, as this reader does)"},
    {"broken/exiv2_005-invalid-mem.jpg", "XResolution YResolution ExposureTime FNumber",
     "the entries have unknown types (64772 and others); the tool skips them, this reader takes a rational "
     "from any entry whatever its type"},
    {"jpeg/sony-d700.jpg", "thumbnail_width thumbnail_height",
     "IFD1 holds an uncompressed 80 x 60 RGB thumbnail (Compression 1, one strip); the tool counts only JPEG "
     "thumbnails, the TIFF reader core decodes this one"},
    {"broken/exiv2_NikonMakerNotePrint0x088_overread.jpg", "ResolutionUnit",
     "the entry has the unknown type 29; the tool skips it, this reader takes the entry's value word as the "
     "integer for any type but BYTE and SHORT"},
};

const Deviation* FindDeviation(const std::string& file, const std::string& field) {
  for (const Deviation& d : kDeviations) {
    if (file != d.file) continue;
    std::istringstream fields(d.fields);
    for (std::string f; fields >> f;)
      if (f == field || f == "*") return &d;
  }
  return nullptr;
}

// ------------------------------------------------------------ reading files

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

// Offers every APP1 payload before the first scan, in file order, until the
// EXIF reader takes one. A segment that runs past the end of the file is cut
// there, as a marker-saving decoder would keep it.
bool ReadJpegExif(const std::vector<uint8_t>& f, P& p) {
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return false;
  size_t i = 2;
  while (i + 1 < f.size()) {
    if (f[i] != 0xFF) return false;
    const uint8_t m = f[i + 1];
    if (m == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    i += 2;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m == 0xD9 || m == 0xDA || i + 2 > f.size()) return false;
    const size_t len = size_t(f[i]) << 8 | f[i + 1];
    if (len < 2) return false;
    const size_t end = std::min(f.size(), i + len);
    if (m == 0xE1 && ReadEXIFFromAPP1(f.data() + i + 2, int64_t(end - i - 2), p, &ReadEXIFTIFFCore)) return true;
    i = end;
  }
  return false;
}

// The TIFF reader core loads IFD0 at the header's offset and runs the EXIF
// walk; a structure whose header or IFD0 cannot be read ends before it.
bool ReadTiffExif(const std::vector<uint8_t>& f, P& p) {
  if (f.size() < 8) return false;
  TTIFFEnv ifd0;
  if (f[0] == 'I' && f[1] == 'I')
    ifd0.Intel = true;
  else if (f[0] == 'M' && f[1] == 'M')
    ifd0.Intel = false;
  else
    return false;
  TIEMemoryViewStream s(f.data(), f.size());
  ifd0.Stream = &s;
  const uint32_t first = TIEByteReader::Load32(f.data() + 4, !ifd0.Intel);
  int32_t count;
  if (first == 0 || !ReadIFD(0, first, ifd0, count)) return false;
  IEReadEXIFDirectories(ifd0, false, p);
  return true;
}

// ------------------------------------------------------------ tool values

// A cell as the tool wrote it: empty (absent), a decimal, or a fraction with
// a zero denominator, which this reader takes as the numerator.
double Cell(const std::string& c, double absent) {
  if (c.empty()) return absent;
  const size_t slash = c.find('/');
  if (slash != std::string::npos) {
    const double num = std::strtod(c.substr(0, slash).c_str(), nullptr);
    const double den = std::strtod(c.substr(slash + 1).c_str(), nullptr);
    return den == 0 ? num : num / den;
  }
  return std::strtod(c.c_str(), nullptr);
}

// The tool prints the four version bytes; the record keeps those up to the
// first zero byte.
std::string Version(const std::string& c) {
  std::string out, part;
  std::istringstream in(c);
  while (std::getline(in, part, '.')) {
    if (part == "0") break;
    out += (out.empty() ? "" : ".") + part;
  }
  return out;
}

// "hh:mm:ss.ss" into three numbers.
void TimeStamp(const std::string& c, double v[3]) {
  v[0] = v[1] = v[2] = 0;
  if (c.empty()) return;
  std::sscanf(c.c_str(), "%lf:%lf:%lf", &v[0], &v[1], &v[2]);
}

// The tool drops trailing blanks of texts.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

bool Near(double a, double b, double relative) {
  return std::fabs(a - b) <= std::max(1e-9, relative * std::max(std::fabs(a), std::fabs(b)));
}

// ------------------------------------------------------------ the check

struct Tally {
  int files = 0, gpsFiles = 0, checks = 0, matches = 0, deviations = 0;
  std::vector<std::string> mismatches;
  std::set<std::string> deviationsSeen;
};

class RowCheck {
public:
  RowCheck(const std::string& file, Tally& t) : fFile(file), fT(t) {}

  void Text(const char* field, const std::string& ours, const std::string& tool) {
    Result(field, ours == tool, "\"" + ours + "\"", "\"" + tool + "\"");
  }
  // Without a relative tolerance: within 1e-9 (the tool writes GPS values to
  // 10 decimal places and the decimal degrees to 15 significant digits).
  void Number(const char* field, double ours, double tool, double relative = 0) {
    Result(field, Near(ours, tool, relative), Str(ours), Str(tool));
  }

private:
  static std::string Str(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.12g", v);
    return b;
  }
  void Result(const char* field, bool same, const std::string& ours, const std::string& tool) {
    ++fT.checks;
    if (same) {
      ++fT.matches;
      return;
    }
    if (const Deviation* d = FindDeviation(fFile, field)) {
      ++fT.deviations;
      fT.deviationsSeen.insert(d->file);
      return;
    }
    fT.mismatches.push_back(fFile + " " + field + ": ours " + ours + ", tool " + tool);
  }
  std::string fFile;
  Tally& fT;
};

TEST(ExifCorpus, EveryJpegTiffAndDngFileMatchesTheIndependentTool) {
  const auto gps = testutil::ReadTsv(testutil::CorpusDir() + "/gps.tsv");
  const auto exif = testutil::ReadTsv(testutil::CorpusDir() + "/exif.tsv");
  std::map<std::string, std::vector<std::string>> exifRows;
  for (const auto& r : exif.rows) exifRows[r[0]] = r;
  ASSERT_GE(gps.rows.size(), 100u);
  ASSERT_EQ(exifRows.size(), gps.rows.size());

  auto col = [](const testutil::TsvTable& t, const std::vector<std::string>& row, const char* name) {
    const int c = t.Column(name);
    EXPECT_GE(c, 0) << name;
    return c < 0 ? std::string() : row[size_t(c)];
  };

  Tally t;
  for (const auto& g : gps.rows) {
    const std::string& file = g[0];
    SCOPED_TRACE(file);
    ASSERT_TRUE(exifRows.count(file));
    const auto& x = exifRows[file];
    const auto bytes = testutil::ReadFileBytes(testutil::CorpusDir() + "/" + file);
    P p;
    const bool isJpeg = EndsWith(file, ".jpg") || EndsWith(file, ".jpeg");
    const bool read = isJpeg ? ReadJpegExif(bytes, p) : ReadTiffExif(bytes, p);
    ++t.files;
    RowCheck c(file, t);

    // The state of a record whose reader never reached the EXIF walk.
    const std::string altRefAbsent = read ? "0" : "";
    // ---- GPS
    if (col(gps, g, "has_gps") == "1") ++t.gpsFiles;
    // A position is shown exactly for the files that hold a latitude.
    c.Text("has_gps", p.EXIF_GPSLatitude_Str().empty() ? "0" : "1", col(gps, g, "has_gps"));
    c.Text("lat_ref", p.fEXIF_GPSLatitudeRef, col(gps, g, "lat_ref"));
    c.Number("lat_d", p.fEXIF_GPSLatitudeDegrees, Cell(col(gps, g, "lat_d"), 0));
    c.Number("lat_m", p.fEXIF_GPSLatitudeMinutes, Cell(col(gps, g, "lat_m"), 0));
    c.Number("lat_s", p.fEXIF_GPSLatitudeSeconds, Cell(col(gps, g, "lat_s"), 0));
    c.Text("lon_ref", p.fEXIF_GPSLongitudeRef, col(gps, g, "lon_ref"));
    c.Number("lon_d", p.fEXIF_GPSLongitudeDegrees, Cell(col(gps, g, "lon_d"), 0));
    c.Number("lon_m", p.fEXIF_GPSLongitudeMinutes, Cell(col(gps, g, "lon_m"), 0));
    c.Number("lon_s", p.fEXIF_GPSLongitudeSeconds, Cell(col(gps, g, "lon_s"), 0));
    const std::string altRef = col(gps, g, "alt_ref");
    c.Text("alt_ref", p.fEXIF_GPSAltitudeRef, altRef.empty() ? altRefAbsent : altRef);
    c.Number("alt", p.fEXIF_GPSAltitude, Cell(col(gps, g, "alt"), 0));
    c.Number("lat_decimal", p.EXIF_GPSLatitude(), Cell(col(gps, g, "lat_decimal"), 0));
    c.Number("lon_decimal", p.EXIF_GPSLongitude(), Cell(col(gps, g, "lon_decimal"), 0));
    c.Text("gps_version", p.fEXIF_GPSVersionID, Version(col(gps, g, "gps_version")));
    c.Text("gps_datestamp", p.fEXIF_GPSDateStamp, col(gps, g, "gps_datestamp"));
    double ts[3];
    TimeStamp(col(gps, g, "gps_timestamp"), ts);
    c.Number("gps_timestamp", p.fEXIF_GPSTimeStampHour, ts[0]);
    c.Number("gps_timestamp", p.fEXIF_GPSTimeStampMinute, ts[1]);
    c.Number("gps_timestamp", p.fEXIF_GPSTimeStampSecond, ts[2]);

    // ---- EXIF
    c.Text("Make", TrimRight(p.fEXIF_Make), col(exif, x, "Make"));
    c.Text("Model", TrimRight(p.fEXIF_Model), col(exif, x, "Model"));
    c.Text("DateTimeOriginal", p.fEXIF_DateTimeOriginal, col(exif, x, "DateTimeOriginal"));
    c.Number("Orientation", p.fEXIF_Orientation, Cell(col(exif, x, "Orientation"), read ? 1 : 0));
    const double unit = Cell(col(exif, x, "ResolutionUnit"), read ? 2 : 0);
    c.Number("ResolutionUnit", p.fEXIF_ResolutionUnit, unit);
    const double toInch = unit == 3 ? 2.54 : 1.0;
    const double dpiX = read ? IEGlobalSettings().DefaultDPIX : 0, dpiY = read ? IEGlobalSettings().DefaultDPIY : 0;
    // The tool prints resolutions to 10 significant digits.
    c.Number("XResolution", p.fEXIF_XResolution, Cell(col(exif, x, "XResolution"), dpiX) * toInch, 1e-8);
    c.Number("YResolution", p.fEXIF_YResolution, Cell(col(exif, x, "YResolution"), dpiY) * toInch, 1e-8);
    c.Number("ExposureTime", p.fEXIF_ExposureTime, Cell(col(exif, x, "ExposureTime"), -1), 1e-8);
    c.Number("FNumber", p.fEXIF_FNumber, Cell(col(exif, x, "FNumber"), -1), 1e-8);
    c.Number("ISO", p.EXIF_ISOSpeedRatings(0), Cell(col(exif, x, "ISO"), 0));
    c.Number("FocalLength", p.fEXIF_FocalLength, Cell(col(exif, x, "FocalLength"), -1), 1e-8);
    c.Number("ExifImageWidth", p.fEXIF_ExifImageWidth, Cell(col(exif, x, "ExifImageWidth"), 0));
    c.Number("ExifImageHeight", p.fEXIF_ExifImageHeight, Cell(col(exif, x, "ExifImageHeight"), 0));
    if (isJpeg) {
      const bool thumb = col(exif, x, "has_thumbnail") == "1";
      const TIEBitmap* b = p.EXIF_Bitmap();
      c.Number("thumbnail_width", b ? b->Width() : 0, thumb ? Cell(col(exif, x, "thumbnail_width"), 0) : 0);
      c.Number("thumbnail_height", b ? b->Height() : 0, thumb ? Cell(col(exif, x, "thumbnail_height"), 0) : 0);
    }
  }

  std::printf("[ corpus   ] files %d, GPS files %d, checks %d, matches %d, deviations %d, mismatches %zu\n", t.files,
              t.gpsFiles, t.checks, t.matches, t.deviations, t.mismatches.size());
  for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
  // Every deviation still describes a real difference.
  for (const Deviation& d : kDeviations) {
    EXPECT_TRUE(t.deviationsSeen.count(d.file)) << "unused deviation " << d.file;
  }
  EXPECT_EQ(t.gpsFiles, 20);
}

}  // namespace
