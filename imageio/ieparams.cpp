/*
 * Implements the image metadata record and its helpers: conversions between EXIF date text and
 * day-count values, GPS angles to and from decimal degrees and display text, and the TIOParamsVals
 * members declared in ieparams.h. Most fields come from ieparamsfields.inc, which is included
 * several times with IE_FIELD, IE_EXIFTAG and IE_ARRAY redefined each time, so defaults, resets,
 * copying and the key table all walk the same rows. Grouped setters keep linked fields equal
 * (image indexes, counts, orientations, thumbnail flags, DPI and EXIF resolution), and the
 * resolution setters report to the owner through OwnerHooks. ICC profiles and annotations are
 * created on first access, and the EXIF thumbnail is decoded on first access.
 */
#include "ieparams.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>

#include "iebitmap.h"
#include "ieformat.h"
#include "ieicc.h"
#include "ieimagingannot.h"
#include "iestrings.h"

// Every accessor kind except FIELD stores its value in a member prefixed with f; FIELD rows name
// the member itself.
#define IE_MEMBER_RW(N) f##N
#define IE_MEMBER_HAND(N) f##N
#define IE_MEMBER_RO(N) f##N
#define IE_MEMBER_LIST(N) f##N
#define IE_MEMBER_FIELD(N) N

namespace {

// ------------------------------------------------------------ small helpers

using ie::ParseInteger;
using ie::TrimControls;
using ie::TruncToInt32;

// The integer part of v as decimal digits, whatever its size.
std::string IntegerText(double v) {
  // Infinity and NaN print as 0.
  if (!std::isfinite(v)) v = 0;
  char buf[400];
  // Adding 0.0 turns a negative zero into a positive one, so -0.4 prints as 0 and not -0. The
  // buffer holds the 309 digits of the largest double.
  auto r = std::to_chars(buf, buf + sizeof buf, std::trunc(v) + 0.0, std::chars_format::fixed, 0);
  return std::string(buf, r.ptr);
}

// ------------------------------------------------------------ calendar

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March so that the leap day ends a year, and eras are 400-year blocks of
  // 146097 days. Trace for 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: day 0 gives 1970-01-01, and negative days count back before it.
void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

// Equal to -25569, so 1970-01-01 is the value 25569; every TIEDateTime is DaysFromCivil minus this
// offset.
const int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);  // day 0 of a TIEDateTime

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t DaysInMonth(int64_t y, int64_t m) {
  static const int8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, and callers check it first.
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// ------------------------------------------------------------------- GPS

// The hemisphere as the user reads it: blanks, control characters and zero
// bytes off both ends, upper case. The sign and the text both come from it,
// so a label never shows "S" while the map goes north.
std::string Hemisphere(const std::string& Ref) { return ie::UpperASCII(TrimControls(Ref)); }

double GPSDecimal(double Degrees, double Minutes, double Seconds, const std::string& Ref, const char* Negative) {
  // Summed in long double, so 48, 51 and 30.24 give 48.8584. Only a reference equal to Negative
  // after trimming and upper-casing flips the sign, so an empty or unknown reference counts as
  // positive.
  const long double v =
      static_cast<long double>(Minutes) / 60 + static_cast<long double>(Degrees) + static_cast<long double>(Seconds) / 3600;
  const double r = static_cast<double>(v);
  return Hemisphere(Ref) == Negative ? -r : r;
}

void GPSFromDecimal(double x, const char* Positive, const char* Negative, std::string& Ref, double& Degrees,
                    double& Minutes, double& Seconds) {
  // Zero takes the positive reference. The parts come by truncation: 48.8584 gives 48 degrees and
  // 51.504 minutes, so 51 minutes and about 30.24 seconds, with any binary rounding left in the
  // seconds.
  Ref = x >= 0 ? Positive : Negative;
  const long double a = std::fabs(static_cast<long double>(x));
  const long double deg = std::trunc(a);
  const long double m = (a - deg) * 60;
  const long double min = std::trunc(m);
  Degrees = static_cast<double>(deg);
  Minutes = static_cast<double>(min);
  Seconds = static_cast<double>((m - min) * 60);
}

// What follows the point of a finite value; 0 for anything else.
double Fraction(double v) { return std::isfinite(v) ? v - std::trunc(v) : 0; }

std::string GPSText(double Degrees, double Minutes, double Seconds, const std::string& Ref, bool Missing) {
  const std::string R = Hemisphere(Ref);
  // The reference is tested after trimming, so a reference made only of blanks counts as none.
  if (Missing || (Degrees == 0 && R.empty())) return {};
  // A fraction of a degree goes on into the minutes and a fraction of a
  // minute into the seconds, so decimal degrees (48.8584) and decimal
  // minutes (51.504) show their seconds. Whole degrees and minutes add
  // nothing: conventionally stored values print exactly as stored.
  const double degreeFraction = Fraction(Degrees);
  // Trace: degrees 48.8584, minutes 0 and seconds 0 give minutes 51.504 and seconds 30.24. The
  // printed degrees and minutes are then the truncated 48 and 51.
  const double minutes = degreeFraction == 0 ? Minutes : Minutes + degreeFraction * 60;
  const double minuteFraction = Fraction(minutes);
  const double s = minuteFraction == 0 ? Seconds : Seconds + minuteFraction * 60;
  char buf[400];
  // Fixed with two decimals, so the text always has a full stop and two digits after it.
  auto r = std::to_chars(buf, buf + sizeof buf, s, std::chars_format::fixed, 2);
  std::string S(buf, r.ptr);
  const std::string& separator = IEGlobalSettings().DecimalSeparator;
  // Only a full stop as separator drops the trailing zeros; any other keeps them.
  if (separator == ".") {
    while (!S.empty() && S.back() == '0') S.pop_back();
    if (!S.empty() && S.back() == '.') S.pop_back();
  } else if (const size_t dot = S.find('.'); dot != std::string::npos) {
    // With a comma as separator, 30.20 becomes 30,20.
    S.replace(dot, 1, separator);
  }
  // The reference is converted from Latin-1 so that the whole result is UTF-8.
  return IntegerText(Degrees) + "\xC2\xB0 " + IntegerText(minutes) + "' " + S + "\" " +
         ie::ToUTF8(ie::FromLatin1(R));
}

// ----------------------------------------------------------------- DICOM

struct DICOMSyntax {
  TIEDICOMCompression Value;
  const char* Uid;
};
// Both DICOM lookups scan this table in order and use the first match.
const DICOMSyntax kDICOMSyntaxes[] = {
    {iedcUncompressed_Implicit, "1.2.840.10008.1.2"},
    {iedcUncompressed, "1.2.840.10008.1.2.1"},
    {iedcUncompressed_BE, "1.2.840.10008.1.2.2"},
    {iedcRLE, "1.2.840.10008.1.2.5"},
    {iedcLSJPEG1, "1.2.840.10008.1.2.4.57"},
    {iedcLSJPEG2, "1.2.840.10008.1.2.4.70"},
    {iedcJPEG, "1.2.840.10008.1.2.4.50"},
    {iedcJPEG12Bit, "1.2.840.10008.1.2.4.51"},
    {iedcJPEG2000, "1.2.840.10008.1.2.4.91"},
    {iedcMPEG, "1.2.840.10008.1.2.4.100"},
};
constexpr uint16_t kTransferSyntaxGroup = 0x0002, kTransferSyntaxElement = 0x0010;

// 1000 / a rate given as an integer string, 0 when the element is missing,
// not an integer or not positive.
// ------------------------------------------------------------ key table

// Keys that are not simply the upper-cased property name.
struct KeyRename {
  const char* Name;
  const char* Key;
};
const KeyRename kKeyRenames[] = {
    {"GIF_FlagTranspColor", "GIF_TRANSPARENT"},
    {"EXIF_HasEXIFData", "EXIF_HASEXIF"},
    {"TIFF_PhotometInterpret", "TIFF_PHOTOMETINTEPRET"},
};

// Names are matched exactly and case-sensitively. Any other name is upper-cased, so Width keys as
// WIDTH.
std::string KeyOf(const char* Name) {
  for (const auto& r : kKeyRenames)
    if (std::string_view(r.Name) == Name) return r.Key;
  return ie::UpperASCII(Name);
}

// Enumerations are carried as int32_t in the accessors, matching TIOParamsFieldAccess; other types
// pass unchanged.
template <class T>
using KeyValue = std::conditional_t<std::is_enum_v<T>, int32_t, T>;

}  // namespace

// ======================================================================

TIEDateTime IETodayDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r is the POSIX reentrant form. tm_year counts from 1900 and tm_mon from 0, hence the
  // additions; the time of day is dropped.
  localtime_r(&now, &tm);
  return double(DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) - kEpochOffset);
}

TIEDateTime IEEXIFTextToDateTime(const std::string& Text) {
  if (TrimControls(Text).empty()) return 0;
  // Fields sit at fixed positions of yyyy:mm:dd hh:mm:ss, and the separator characters are not
  // checked. A text too short to reach a field gives that field an empty string.
  auto field = [&Text](size_t pos, size_t len) {
    return ParseInteger(pos < Text.size() ? Text.substr(pos, len) : std::string());
  };
  auto y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2), mi = field(14, 2), s = field(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return 0;
  // Day limits follow the month and the leap year, so 2023:02:29 gives 0; a second of 60 also
  // gives 0.
  if (*y < 1 || *y > 9999 || *mo < 1 || *mo > 12 || *d < 1 || *d > DaysInMonth(*y, *mo)) return 0;
  if (*h < 0 || *h > 23 || *mi < 0 || *mi > 59 || *s < 0 || *s > 59) return 0;
  const double date = double(DaysFromCivil(*y, *mo, *d) - kEpochOffset);
  // Trace: 2000:01:01 12:00:00 is day 36526 plus 0.5, the value 36526.5.
  const double time = double(*h * 3600 + *mi * 60 + *s) / 86400.0;
  // Before day 0 the fraction still counts forward from midnight of the
  // day, so it is subtracted from the negative day number.
  return date >= 0 ? date + time : date - time;
}

bool IEDecodeDate(TIEDateTime Value, int32_t& Year, int32_t& Month, int32_t& Day) {
  // The bound of 4 million days covers the years 1 to 9999 and keeps the conversion to int64_t in
  // range.
  if (!std::isfinite(Value) || std::fabs(Value) > 4.0e6) return false;
  int64_t y, m, d;
  // Truncation toward zero drops the time on either side of day 0, so -1.25 is day -1, 1899-12-29.
  CivilFromDays(int64_t(std::trunc(Value)) + kEpochOffset, y, m, d);
  if (y < 1 || y > 9999) return false;
  Year = int32_t(y);
  Month = int32_t(m);
  Day = int32_t(d);
  return true;
}

bool IEEncodeDate(int32_t Year, int32_t Month, int32_t Day, TIEDateTime& Value) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  Value = double(DaysFromCivil(Year, Month, Day) - kEpochOffset);
  return true;
}

std::string IEDateTimeToEXIFText(TIEDateTime Value) {
  // The value 0 is treated as no date, so midnight of 1899-12-30 writes as empty text.
  if (Value == 0 || !std::isfinite(Value) || std::fabs(Value) > 4.0e6) return {};
  int64_t days = int64_t(std::trunc(Value));
  // The fraction is taken as an absolute value, matching the negative form that
  // IEEXIFTextToDateTime builds, and is rounded to milliseconds.
  int64_t ms = std::llround(std::fabs(Value - std::trunc(Value)) * 86400000.0);
  // Rounding can reach a full day: 36526.9999999999 gives 86400000 ms and becomes 2000:01:02
  // 00:00:00.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++days;
  }
  int64_t y, m, d;
  CivilFromDays(days + kEpochOffset, y, m, d);
  if (y < 1 || y > 9999) return {};
  // Milliseconds are dropped from the text.
  const int64_t sec = ms / 1000;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", int(y), int(m), int(d), int(sec / 3600),
                int(sec / 60 % 60), int(sec % 60));
  return buf;
}

// ======================================================================

TIOParamsVals::TIOParamsVals(TImageIO* IEIO, TIOParamsOwnerHooks Hooks)
    : OwnerHooks(std::move(Hooks)), fImageIO(IEIO) {
  SetDefaultParams();
}

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::SetDefaultParams() {
// Only rows in the DEF group get their default here. EXIF-group rows, EXIF tags and arrays are
// reset by ResetEXIF at the end, and KEEP rows keep their value.
#define IE_DEFAULT_DEF(M, D) M = D;
#define IE_DEFAULT_EXIF(M, D)
#define IE_DEFAULT_KEEP(M, D)
#define IE_FIELD(G, A, K, T, N, D) IE_DEFAULT_##G(IE_MEMBER_##A(N), D)
#define IE_EXIFTAG(T, N, D, TAG)
#define IE_ARRAY(G, K, T, N, C, D)
#include "ieparamsfields.inc"
#undef IE_FIELD
#undef IE_EXIFTAG
#undef IE_ARRAY
#undef IE_DEFAULT_DEF
#undef IE_DEFAULT_EXIF
#undef IE_DEFAULT_KEEP

  int32_t w = 0, h = 0;
  // The owner's size replaces the default only when the hook exists and answers true.
  if (OwnerHooks.PictureSize && OwnerHooks.PictureSize(w, h)) {
    fWidth = w;
    fHeight = h;
  }
  if (fImageIO) {
    fDpiX = IEGlobalSettings().DefaultDPIX;
    fDpiY = IEGlobalSettings().DefaultDPIY;
  }

  fJPEG_MarkerList.Clear();
  fIPTC_Info.Clear();
  fDICOM_Tags.Clear();
  fImagingAnnot.reset();
  fInputICC.reset();
  fOutputICC.reset();
  fDefaultICC.reset();
  FreeColorMap();
  // Icon defaults: one 64 x 64 entry of 8 bits, with all other entries zero.
  ICO_Sizes.fill(TIEICOSize{});
  ICO_Sizes[0] = TIEICOSize{64, 64};
  ICO_BitCount.fill(0);
  ICO_BitCount[0] = 8;

  ResetEXIF();
}

TIEBitmap* TIOParamsVals::EXIF_Bitmap() const {
  // When there is no thumbnail to fill, the pending decoder is still dropped.
  if (fEXIF_BitmapPending) {
    // Taken out first: the decoder may look at the record, and runs only once.
    auto decode = std::move(fEXIF_BitmapPending);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    fEXIF_BitmapPending = nullptr;
    if (fEXIF_Bitmap) decode(*fEXIF_Bitmap);
  }
  return fEXIF_Bitmap.get();
}

void TIOParamsVals::ResetEXIF() {
  fEXIF_Tags.clear();
  fEXIF_HasEXIFData = false;
  fEXIF_Bitmap.reset();
  fEXIF_BitmapPending = nullptr;
// Fields and EXIF tags are written directly, so SetTagged never runs and EXIF_Tags stays as
// cleared above.
#define IE_DEFAULT_DEF(M, D)
#define IE_DEFAULT_EXIF(M, D) M = D;
#define IE_DEFAULT_KEEP(M, D)
#define IE_FIELD(G, A, K, T, N, D) IE_DEFAULT_##G(IE_MEMBER_##A(N), D)
#define IE_EXIFTAG(T, N, D, TAG) f##N = D;
#define IE_ARRAY(G, K, T, N, C, D) f##N.fill(D);
#include "ieparamsfields.inc"
#undef IE_FIELD
#undef IE_EXIFTAG
#undef IE_ARRAY
#undef IE_DEFAULT_DEF
#undef IE_DEFAULT_EXIF
#undef IE_DEFAULT_KEEP
  fEXIF_MakerNote.Clear();
  fEXIF_InteropIndex.clear();
  fEXIF_InteropVersion.clear();

  // Only the first EXIF segment goes: a file may carry a second one (another
  // tool's copy) that the caller wants kept.
  for (int32_t i = 0; i < fJPEG_MarkerList.Count(); ++i) {
    // 0xE1 is the APP1 marker. Its payload up to the first zero byte must read Exif, so APP1
    // segments with any other prefix stay.
    if (fJPEG_MarkerList.MarkerType(i) != 0xE1) continue;
    const auto& data = fJPEG_MarkerList.MarkerBytes(i);
    std::string text(data.begin(), data.end());
    text = text.substr(0, text.find('\0'));
    if (text == "Exif") {
      // Stopping after the delete also avoids the index shift the delete causes.
      fJPEG_MarkerList.Delete(i);
      break;
    }
  }
}

void TIOParamsVals::ResetInfo() {
  fIPTC_Info.Clear();
  fImagingAnnot.reset();
  fJPEG_MarkerList.Clear();
  // Runs after the marker list is cleared, so its search for an Exif segment finds nothing.
  ResetEXIF();
  fGIF_Comments.clear();
  fDICOM_Tags.Clear();
  fPNG_TextKeys.clear();
  fPNG_TextValues.clear();
  fTIFF_DocumentName.clear();
  fTIFF_ImageDescription.clear();
  fTIFF_PageName.clear();
  fTGA_Descriptor.clear();
  fTGA_Author.clear();
  fTGA_ImageName.clear();
  fPXM_Comments.clear();
  fXMP_Info.clear();
  fInputICC.reset();
}

namespace {

// Copies Source's optional object into Dest (created on demand), or frees
// Dest when Source has none.
template <class T, class Copy>
void AssignOptional(std::unique_ptr<T>& Dest, const std::unique_ptr<T>& Source, Copy copy) {
  if (!Source) {
    Dest.reset();
    return;
  }
  // An existing Dest object is reused rather than replaced.
  if (!Dest) Dest = std::make_unique<T>();
  copy(*Dest, *Source);
}

}  // namespace

void TIOParamsVals::Assign(const TIOParamsVals& Source) {
  // Without this guard, self-assignment would run the setters and copy the owned objects onto
  // themselves.
  if (&Source == this) return;

// These are raw copies of every generated field, EXIF tag and array, so no setter side effects run
// here.
#define IE_FIELD(G, A, K, T, N, D) IE_MEMBER_##A(N) = Source.IE_MEMBER_##A(N);
#define IE_EXIFTAG(T, N, D, TAG) f##N = Source.f##N;
#define IE_ARRAY(G, K, T, N, C, D) f##N = Source.f##N;
#include "ieparamsfields.inc"
#undef IE_FIELD
#undef IE_EXIFTAG
#undef IE_ARRAY

  // The fields above are already equal to Source's; these runs are for the
  // setters' side effects on linked fields and on the attached view.
  NotifyResolution();
  // Each index setter writes all six indexes, so only the last call decides them, and reordering
  // these lines changes which of Source's fields wins. The same holds for the count setter below.
  SetTIFF_ImageIndex(Source.fTIFF_ImageIndex);
  SetGIF_ImageIndex(Source.fGIF_ImageIndex);
  SetDCX_ImageIndex(Source.fDCX_ImageIndex);
  SetICO_ImageIndex(Source.fICO_ImageIndex);
  SetCUR_ImageIndex(Source.fCUR_ImageIndex);
  SetAVI_FrameCount(Source.fAVI_FrameCount);
  // Overwrites the EXIF_ImageDescription copied above.
  fEXIF_ImageDescription = Source.fTIFF_ImageDescription;

  fJPEG_MarkerList.Assign(Source.fJPEG_MarkerList);
  fIPTC_Info.Assign(&Source.fIPTC_Info);
  fDICOM_Tags.Assign(Source.fDICOM_Tags);
  fEXIF_MakerNote.Assign(Source.fEXIF_MakerNote);
  // A thumbnail not decoded yet is copied as its decoder, not decoded for the copy.
  AssignOptional(fEXIF_Bitmap, Source.fEXIF_Bitmap, [](TIEBitmap& d, const TIEBitmap& s) { d.Assign(s); });
  fEXIF_BitmapPending = Source.fEXIF_BitmapPending;
  AssignOptional(fImagingAnnot, Source.fImagingAnnot,
                 [](TIEImagingAnnot& d, const TIEImagingAnnot& s) { d.Assign(s); });
  auto copyICC = [](TIEICC& d, const TIEICC& s) { d.Assign(&s); };
  AssignOptional(fInputICC, Source.fInputICC, copyICC);
  AssignOptional(fOutputICC, Source.fOutputICC, copyICC);
  AssignOptional(fDefaultICC, Source.fDefaultICC, copyICC);
  fColorMap = Source.fColorMap;
  ICO_Sizes = Source.ICO_Sizes;
  ICO_BitCount = Source.ICO_BitCount;
}

void TIOParamsVals::AssignCompressionInfo(const TIOParamsVals& Source) {
  if (&Source == this) return;
  fBitsPerSample = Source.fBitsPerSample;
  fSamplesPerPixel = Source.fSamplesPerPixel;
  fTIFF_Compression = Source.fTIFF_Compression;
  fTIFF_PhotometInterpret = Source.fTIFF_PhotometInterpret;
  fTIFF_PlanarConf = Source.fTIFF_PlanarConf;
  fTIFF_LZWDecompFunc = Source.fTIFF_LZWDecompFunc;
  fTIFF_LZWCompFunc = Source.fTIFF_LZWCompFunc;
  fTIFF_JPEGQuality = Source.fTIFF_JPEGQuality;
  fTIFF_JPEGColorSpace = Source.fTIFF_JPEGColorSpace;
  fTIFF_ZIPCompression = Source.fTIFF_ZIPCompression;
  fTIFF_FillOrder = Source.fTIFF_FillOrder;
  fTIFF_StripCount = Source.fTIFF_StripCount;
  fTIFF_EnableAdjustOrientation = Source.fTIFF_EnableAdjustOrientation;
  // Goes through the setter, so EXIF_Orientation also takes Source's TIFF_Orientation.
  SetTIFF_Orientation(Source.fTIFF_Orientation);
  fGIF_Interlaced = Source.fGIF_Interlaced;
  fGIF_LZWDecompFunc = Source.fGIF_LZWDecompFunc;
  fGIF_LZWCompFunc = Source.fGIF_LZWCompFunc;
  fJPEG_ColorSpace = Source.fJPEG_ColorSpace;
  fJPEG_Quality = Source.fJPEG_Quality;
  fJPEG_DCTMethod = Source.fJPEG_DCTMethod;
  fJPEG_CromaSubsampling = Source.fJPEG_CromaSubsampling;
  fJPEG_OptimalHuffman = Source.fJPEG_OptimalHuffman;
  fJPEG_Smooth = Source.fJPEG_Smooth;
  fJPEG_Progressive = Source.fJPEG_Progressive;
  fJ2000_ColorSpace = Source.fJ2000_ColorSpace;
  fJ2000_Rate = Source.fJ2000_Rate;
  fJ2000_ScalableBy = Source.fJ2000_ScalableBy;
  fPCX_Version = Source.fPCX_Version;
  fPCX_Compression = Source.fPCX_Compression;
  fBMP_Version = Source.fBMP_Version;
  fBMP_Compression = Source.fBMP_Compression;
  fBMP_HandleTransparency = Source.fBMP_HandleTransparency;
  fPNG_Interlaced = Source.fPNG_Interlaced;
  fPNG_Filter = Source.fPNG_Filter;
  fPNG_Compression = Source.fPNG_Compression;
  // Copied by way of Source's transfer syntax tag. A tag that is missing or unknown in Source
  // reads as iedcUncompressed, and that UID is then written here.
  SetDICOM_Compression(Source.DICOM_Compression());
  fDICOM_Range = Source.fDICOM_Range;
  fDICOM_JPEGQuality = Source.fDICOM_JPEGQuality;
  fDICOM_J2000Rate = Source.fDICOM_J2000Rate;
  fTGA_Compressed = Source.fTGA_Compressed;
  fTGA_GrayLevel = Source.fTGA_GrayLevel;
  fPS_Compression = Source.fPS_Compression;
  fPDF_Compression = Source.fPDF_Compression;
}

// ------------------------------------------------------------ fan-out setters

void TIOParamsVals::SetIndexes(int32_t v) {
  fImageIndex = fTIFF_ImageIndex = fGIF_ImageIndex = fDCX_ImageIndex = fICO_ImageIndex = fCUR_ImageIndex = v;
}
void TIOParamsVals::SetImageIndex(int32_t v) { SetIndexes(v); }
void TIOParamsVals::SetTIFF_ImageIndex(int32_t v) { SetIndexes(v); }
void TIOParamsVals::SetGIF_ImageIndex(int32_t v) { SetIndexes(v); }
void TIOParamsVals::SetDCX_ImageIndex(int32_t v) { SetIndexes(v); }
void TIOParamsVals::SetICO_ImageIndex(int32_t v) { SetIndexes(v); }
void TIOParamsVals::SetCUR_ImageIndex(int32_t v) { SetIndexes(v); }

void TIOParamsVals::SetCounts(int32_t v) {
  fImageCount = fTIFF_ImageCount = fGIF_ImageCount = fAVI_FrameCount = fMEDIAFILE_FrameCount = v;
}
void TIOParamsVals::SetImageCount(int32_t v) { SetCounts(v); }
void TIOParamsVals::SetTIFF_ImageCount(int32_t v) { SetCounts(v); }
void TIOParamsVals::SetGIF_ImageCount(int32_t v) { SetCounts(v); }
void TIOParamsVals::SetAVI_FrameCount(int32_t v) { SetCounts(v); }
void TIOParamsVals::SetMEDIAFILE_FrameCount(int32_t v) { SetCounts(v); }

void TIOParamsVals::SetEnableAdjustOrientation(bool v) {
  fEnableAdjustOrientation = fTIFF_EnableAdjustOrientation = fJPEG_EnableAdjustOrientation = v;
}

void TIOParamsVals::SetGetThumbnail(bool v) { fGetThumbnail = fJPEG_GetExifThumbnail = fRAW_GetExifThumbnail = v; }

// SetGetThumbnail writes three flags, while this setter writes only two and leaves
// RAW_GetExifThumbnail as it is.
void TIOParamsVals::SetJPEG_GetExifThumbnail(bool v) { fJPEG_GetExifThumbnail = fGetThumbnail = v; }

void TIOParamsVals::SetOrientations(int32_t v) { fTIFF_Orientation = fEXIF_Orientation = v; }
void TIOParamsVals::SetTIFF_Orientation(int32_t v) { SetOrientations(v); }
void TIOParamsVals::SetEXIF_Orientation(int32_t v) { SetOrientations(v); }

// ------------------------------------------------------------- resolution

void TIOParamsVals::NotifyResolution() {
  if (OwnerHooks.ResolutionChanged) OwnerHooks.ResolutionChanged(fDpiX, fDpiY);
}

// Each DPI setter mirrors the value into the EXIF resolution before the owner is told.
void TIOParamsVals::SetDpiX(int32_t v) {
  fDpiX = v;
  fEXIF_XResolution = v;
  NotifyResolution();
}

void TIOParamsVals::SetDpiY(int32_t v) {
  fDpiY = v;
  fEXIF_YResolution = v;
  NotifyResolution();
}

void TIOParamsVals::SetDpi(int32_t v) {
  fDpiX = fDpiY = v;
  fEXIF_XResolution = fEXIF_YResolution = v;
  NotifyResolution();
}

void TIOParamsVals::SetEXIF_XResolution(double v) {
  // SetDpiX writes the truncated value into the EXIF field, so the exact value must be stored
  // after it: 72.9 leaves DpiX at 72 and EXIF_XResolution at 72.9.
  SetDpiX(TruncToInt32(v));
  fEXIF_XResolution = v;
}

void TIOParamsVals::SetEXIF_YResolution(double v) {
  SetDpiY(TruncToInt32(v));
  fEXIF_YResolution = v;
}

// -------------------------------------------------------------------- GPS

double TIOParamsVals::EXIF_GPSLatitude() const {
  return GPSDecimal(fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes, fEXIF_GPSLatitudeSeconds,
                    fEXIF_GPSLatitudeRef, "S");
}

void TIOParamsVals::SetEXIF_GPSLatitude(double v) {
  GPSFromDecimal(v, "N", "S", fEXIF_GPSLatitudeRef, fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes,
                 fEXIF_GPSLatitudeSeconds);
  // Any write of a latitude part marks it present for EXIF_GPSLatitude_Str.
  fEXIF_GPSLatitudeMissing = false;
}

double TIOParamsVals::EXIF_GPSLongitude() const {
  return GPSDecimal(fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes, fEXIF_GPSLongitudeSeconds,
                    fEXIF_GPSLongitudeRef, "W");
}

void TIOParamsVals::SetEXIF_GPSLongitude(double v) {
  GPSFromDecimal(v, "E", "W", fEXIF_GPSLongitudeRef, fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes,
                 fEXIF_GPSLongitudeSeconds);
  fEXIF_GPSLongitudeMissing = false;
}

void TIOParamsVals::SetEXIF_GPSLatitudeDegrees(double v) {
  fEXIF_GPSLatitudeDegrees = v;
  fEXIF_GPSLatitudeMissing = false;
}

void TIOParamsVals::SetEXIF_GPSLatitudeMinutes(double v) {
  fEXIF_GPSLatitudeMinutes = v;
  fEXIF_GPSLatitudeMissing = false;
}

void TIOParamsVals::SetEXIF_GPSLatitudeSeconds(double v) {
  fEXIF_GPSLatitudeSeconds = v;
  fEXIF_GPSLatitudeMissing = false;
}

void TIOParamsVals::SetEXIF_GPSLongitudeDegrees(double v) {
  fEXIF_GPSLongitudeDegrees = v;
  fEXIF_GPSLongitudeMissing = false;
}

void TIOParamsVals::SetEXIF_GPSLongitudeMinutes(double v) {
  fEXIF_GPSLongitudeMinutes = v;
  fEXIF_GPSLongitudeMissing = false;
}

void TIOParamsVals::SetEXIF_GPSLongitudeSeconds(double v) {
  fEXIF_GPSLongitudeSeconds = v;
  fEXIF_GPSLongitudeMissing = false;
}

// Altitude and its reference carry their own presence flags.
void TIOParamsVals::SetEXIF_GPSAltitude(double v) {
  fEXIF_GPSAltitude = v;
  fEXIF_GPSHasAltitude = true;
}

void TIOParamsVals::SetEXIF_GPSAltitudeRef(const std::string& v) {
  fEXIF_GPSAltitudeRef = v;
  fEXIF_GPSHasAltitudeRef = true;
}

std::string TIOParamsVals::EXIF_GPSLatitude_Str() const {
  return GPSText(fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes, fEXIF_GPSLatitudeSeconds, fEXIF_GPSLatitudeRef,
                 fEXIF_GPSLatitudeMissing);
}

std::string TIOParamsVals::EXIF_GPSLongitude_Str() const {
  return GPSText(fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes, fEXIF_GPSLongitudeSeconds,
                 fEXIF_GPSLongitudeRef, fEXIF_GPSLongitudeMissing);
}

// --------------------------------------------------------------- computed

int32_t TIOParamsVals::ImageDelayTime() const {
  // A format without a registry entry, or without a FrameDelay function, gives 0.
  const TIEFormatDescriptor* format = IEFindFormat(fFileType);
  return format && format->FrameDelay ? format->FrameDelay(*this) : 0;
}

TIEDICOMCompression TIOParamsVals::DICOM_Compression() const {
  // Control characters are trimmed from the UID; a missing or unlisted UID reads as
  // iedcUncompressed.
  const std::string uid = TrimControls(fDICOM_Tags.GetTagString(kTransferSyntaxGroup, kTransferSyntaxElement));
  for (const auto& s : kDICOMSyntaxes)
    if (uid == s.Uid) return s.Value;
  return iedcUncompressed;
}

void TIOParamsVals::SetDICOM_Compression(TIEDICOMCompression v) {
  // A value not in the table leaves the tags as they are.
  for (const auto& s : kDICOMSyntaxes)
    if (s.Value == v) {
      // Written with the value representation UI.
      fDICOM_Tags.SetTagString(kTransferSyntaxGroup, kTransferSyntaxElement, s.Uid, "UI");
      return;
    }
}

// ---------------------------------------------------------- owned objects

TIEImagingAnnot* TIOParamsVals::ImagingAnnot() {
  if (!fImagingAnnot) fImagingAnnot = std::make_unique<TIEImagingAnnot>();
  return fImagingAnnot.get();
}

TIEICC* TIOParamsVals::InputICCProfile() {
  if (!fInputICC) fInputICC = std::make_unique<TIEICC>();
  return fInputICC.get();
}

TIEICC* TIOParamsVals::OutputICCProfile() {
  if (!fOutputICC) {
    fOutputICC = std::make_unique<TIEICC>();
    fOutputICC->Assign_sRGBProfile();
  }
  return fOutputICC.get();
}

TIEICC* TIOParamsVals::DefaultICCProfile() {
  if (!fDefaultICC) fDefaultICC = std::make_unique<TIEICC>();
  return fDefaultICC.get();
}

TRGB* TIOParamsVals::AllocColorMap(int32_t Count) {
  if (Count <= 0) {
    FreeColorMap();
    return nullptr;
  }
  fColorMap.assign(size_t(Count), IEBlack);
  return fColorMap.data();
}

void TIOParamsVals::SetColorMap(const TRGB* Entries, int32_t Count) {
  if (!Entries || Count <= 0) {
    FreeColorMap();
    return;
  }
  fColorMap.assign(Entries, Entries + Count);
}

// -------------------------------------------------------------------- IPTC

std::string TIOParamsVals::ReadIPTCField(int32_t RecordNumber, int32_t DataSet) const {
  return fIPTC_Info.StringItem(fIPTC_Info.IndexOf(RecordNumber, DataSet));
}

void TIOParamsVals::ReadIPTCField(int32_t RecordNumber, int32_t DataSet, TIEStringList& Values) const {
  Values.clear();
  // A linear scan over the whole list keeps the stored order.
  for (int32_t i = 0; i < fIPTC_Info.Count(); ++i)
    if (fIPTC_Info.RecordNumber(i) == RecordNumber && fIPTC_Info.DataSet(i) == DataSet)
      Values.push_back(fIPTC_Info.StringItem(i));
}

void TIOParamsVals::WriteIPTCField(int32_t RecordNumber, int32_t DataSet, const std::string& Value) {
  const int32_t i = fIPTC_Info.IndexOf(RecordNumber, DataSet);
  // Only the first match changes; later data sets with the same numbers stay.
  if (i >= 0)
    fIPTC_Info.SetStringItem(i, Value);
  else
    fIPTC_Info.AddStringItem(RecordNumber, DataSet, Value);
}

void TIOParamsVals::WriteIPTCField(int32_t RecordNumber, int32_t DataSet, const TIEStringList& Values) {
  // Clearing first makes the result exactly Values, in order; an empty list removes them all.
  ClearIPTCField(RecordNumber, DataSet);
  for (const auto& v : Values) fIPTC_Info.AddStringItem(RecordNumber, DataSet, v);
}

void TIOParamsVals::ClearIPTCField(int32_t RecordNumber, int32_t DataSet) {
  // IndexOf is asked again after each delete because the remaining items shift down.
  for (int32_t i = fIPTC_Info.IndexOf(RecordNumber, DataSet); i >= 0; i = fIPTC_Info.IndexOf(RecordNumber, DataSet))
    fIPTC_Info.DeleteItem(i);
}

// -------------------------------------------------------------- key table

const std::vector<TIOParamsFieldInfo>& TIOParamsVals::FieldTable() {
  // Built once, on the first call; C++ runs the initialisation of a local static only once, even
  // across threads.
  static const std::vector<TIOParamsFieldInfo> table = [] {
    std::vector<TIOParamsFieldInfo> t;
// Getters and setters are generated per accessor kind. The setter converts the int32_t back to the
// field's type before calling SetN, RO rows get no setter, and FIELD rows read and write the
// public member directly.
#define IE_GET_RW(T, N) [](const TIOParamsVals& p, int32_t) { return KeyValue<T>(p.N()); }
#define IE_GET_HAND(T, N) IE_GET_RW(T, N)
#define IE_GET_RO(T, N) IE_GET_RW(T, N)
#define IE_GET_FIELD(T, N) [](const TIOParamsVals& p, int32_t) { return KeyValue<T>(p.N); }
#define IE_SET_RW(T, N) [](TIOParamsVals& p, int32_t, KeyValue<T> v) { p.Set##N(T(v)); }
#define IE_SET_HAND(T, N) IE_SET_RW(T, N)
#define IE_SET_RO(T, N) nullptr
#define IE_SET_FIELD(T, N) [](TIOParamsVals& p, int32_t, KeyValue<T> v) { p.N = T(v); }
// Rows of key mode KNO are left out of the table.
#define IE_INFO_KNO(A, T, N)
// The assertion keeps any enumeration without an IEEnumHigh specialization from entering the table
// with EnumHigh -1.
#define IE_INFO_KRW(A, T, N)                                                                           \
  static_assert(!std::is_enum_v<T> || IEEnumHigh<T> >= 0, "a keyed enumeration needs its IEEnumHigh"); \
  t.push_back(TIOParamsFieldInfo{#N, KeyOf(#N), iekReadWrite, std::is_enum_v<T>, IEEnumHigh<T>, 0,     \
                                 TIOParamsAccessor<KeyValue<T>>{IE_GET_##A(T, N), IE_SET_##A(T, N)}});
#define IE_INFO_KRO(A, T, N)                                                                           \
  static_assert(!std::is_enum_v<T> || IEEnumHigh<T> >= 0, "a keyed enumeration needs its IEEnumHigh"); \
  t.push_back(TIOParamsFieldInfo{#N, KeyOf(#N), iekReadOnly, std::is_enum_v<T>, IEEnumHigh<T>, 0,      \
                                 TIOParamsAccessor<KeyValue<T>>{IE_GET_##A(T, N), nullptr}});
#define IE_FIELD(G, A, K, T, N, D) IE_INFO_##K(A, T, N)
// Every EXIF tag is keyed read-write, and its setter goes through SetTagged.
#define IE_EXIFTAG(T, N, D, TAG) IE_INFO_KRW(RW, T, N)
#define IE_ARRAY_KNO(T, N, C)
// Indexed rows hold C entries. For an index outside 0 to C-1, the generated getter gives the
// default and the setter does nothing.
#define IE_ARRAY_KRW(T, N, C)                                                                                   \
  t.push_back(TIOParamsFieldInfo{#N, KeyOf(#N), iekReadWrite, false, -1, C,                                     \
                                 TIOParamsAccessor<T>{[](const TIOParamsVals& p, int32_t i) { return p.N(i); }, \
                                                      [](TIOParamsVals& p, int32_t i, T v) { p.Set##N(i, v); }}});
#define IE_ARRAY(G, K, T, N, C, D) IE_ARRAY_##K(T, N, C)
#include "ieparamsfields.inc"
#undef IE_FIELD
#undef IE_EXIFTAG
#undef IE_ARRAY
    return t;
  }();
  return table;
}
