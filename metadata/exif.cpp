#include "exif.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "iebitmap.h"
#include "iebytereader.h"
#include "ieorientation.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "iestrings.h"

namespace {

using P = TIOParamsVals;

// ------------------------------------------------------------------ tables
// How a row reads its tag.
enum TEXIFRead : uint8_t {
  erInt,      // GetInteger
  erIntAt,    // GetIntegerIndexed
  erRat,      // GetRational
  erRatAt,    // GetRationalIndexed
  erStr,      // GetString, cut at the first zero byte
  erMini,     // GetMiniString, cut at the first zero byte
  erWide,     // GetWideString
  erIntText,  // GetInteger, as decimal text
  erVersion,  // GetMiniString cut at the first zero byte, each byte as a decimal number, joined by "."
};

// Where a row's default comes from: the row itself, or the default resolution
// of the settings (a file without resolution tags gets the usual DPI).
enum TEXIFDefault : uint8_t { edValue, edDpiX, edDpiY };

// Fields written through a setter keep the record's list of present EXIF
// tags (and linked fields such as DpiX) in step; the rest are plain stores.
struct TSetInt {
  int32_t P::*Field;
  void (P::*Set)(int32_t);
};
struct TSetDouble {
  double P::*Field;
  void (P::*Set)(double);
};
struct TIndexedInt {
  int32_t (P::*Get)(int32_t) const;
  void (P::*Set)(int32_t, int32_t);
};
struct TIndexedDouble {
  double (P::*Get)(int32_t) const;
  void (P::*Set)(int32_t, double);
};
using TEXIFTarget = std::variant<int32_t P::*, double P::*, std::string P::*, std::u16string P::*, TSetInt,
                                 TSetDouble, TIndexedInt, TIndexedDouble>;

struct TEXIFTagRow {
  uint16_t Tag;
  TEXIFRead Read;
  double Default;
  TEXIFTarget Target;
  uint8_t First = 0;  // element read by erIntAt and erRatAt (the first one for an indexed target)
  uint8_t Count = 1;  // elements stored into an indexed target
  TEXIFDefault DefaultFrom = edValue;
};

constexpr TSetInt S(int32_t P::*f, void (P::*s)(int32_t)) { return {f, s}; }
constexpr TSetDouble S(double P::*f, void (P::*s)(double)) { return {f, s}; }
constexpr TIndexedInt S(int32_t (P::*g)(int32_t) const, void (P::*s)(int32_t, int32_t)) { return {g, s}; }
constexpr TIndexedDouble S(double (P::*g)(int32_t) const, void (P::*s)(int32_t, double)) { return {g, s}; }

constexpr TEXIFTagRow kIFD0Tags[] = {
    {270, erStr, 0, &P::fEXIF_ImageDescription},
    {271, erStr, 0, &P::fEXIF_Make},
    {272, erStr, 0, &P::fEXIF_Model},
    {306, erStr, 0, &P::fEXIF_DateTime},
    {274, erInt, 1, S(&P::fEXIF_Orientation, &P::SetEXIF_Orientation)},
    {282, erRat, 0, S(&P::fEXIF_XResolution, &P::SetEXIF_XResolution), 0, 1, edDpiX},
    {283, erRat, 0, S(&P::fEXIF_YResolution, &P::SetEXIF_YResolution), 0, 1, edDpiY},
    {296, erInt, 2, &P::fEXIF_ResolutionUnit},
    {305, erStr, 0, &P::fEXIF_Software},
    {18246, erInt, -1, &P::fEXIF_XPRating},
    {40091, erWide, 0, &P::fEXIF_XPTitle},
    {40092, erWide, 0, &P::fEXIF_XPComment},
    {40093, erWide, 0, &P::fEXIF_XPAuthor},
    {40094, erWide, 0, &P::fEXIF_XPKeywords},
    {40095, erWide, 0, &P::fEXIF_XPSubject},
    {315, erStr, 0, &P::fEXIF_Artist},
    {318, erRatAt, -1, S(&P::EXIF_WhitePoint, &P::SetEXIF_WhitePoint), 0, 2},
    {531, erInt, -1, &P::fEXIF_YCbCrPositioning},
    {319, erRatAt, -1, S(&P::EXIF_PrimaryChromaticities, &P::SetEXIF_PrimaryChromaticities), 0, 6},
    {529, erRatAt, -1, S(&P::EXIF_YCbCrCoefficients, &P::SetEXIF_YCbCrCoefficients), 0, 3},
    {532, erRatAt, -1, S(&P::EXIF_ReferenceBlackWhite, &P::SetEXIF_ReferenceBlackWhite), 0, 6},
    {33432, erStr, 0, &P::fEXIF_Copyright},
};

// UserComment (37510) and MakerNote (37500) need more than one field or an
// object of their own; they are read after this table.
constexpr TEXIFTagRow kEXIFTags[] = {
    {33434, erRat, -1, S(&P::fEXIF_ExposureTime, &P::SetEXIF_ExposureTime)},
    {33437, erRat, -1, S(&P::fEXIF_FNumber, &P::SetEXIF_FNumber)},
    {34850, erInt, -1, S(&P::fEXIF_ExposureProgram, &P::SetEXIF_ExposureProgram)},
    {34855, erIntAt, 0, S(&P::EXIF_ISOSpeedRatings, &P::SetEXIF_ISOSpeedRatings), 0, 2},
    {36864, erMini, 0, &P::fEXIF_ExifVersion},
    {36867, erStr, 0, &P::fEXIF_DateTimeOriginal},
    {36868, erStr, 0, &P::fEXIF_DateTimeDigitized},
    {37122, erRat, 0, S(&P::fEXIF_CompressedBitsPerPixel, &P::SetEXIF_CompressedBitsPerPixel)},
    {37377, erRat, -1, S(&P::fEXIF_ShutterSpeedValue, &P::SetEXIF_ShutterSpeedValue)},
    {37378, erRat, -1, S(&P::fEXIF_ApertureValue, &P::SetEXIF_ApertureValue)},
    {37379, erRat, -1000, S(&P::fEXIF_BrightnessValue, &P::SetEXIF_BrightnessValue)},
    {37380, erRat, -1000, S(&P::fEXIF_ExposureBiasValue, &P::SetEXIF_ExposureBiasValue)},
    {37381, erRat, -1000, S(&P::fEXIF_MaxApertureValue, &P::SetEXIF_MaxApertureValue)},
    {37382, erRat, -1, S(&P::fEXIF_SubjectDistance, &P::SetEXIF_SubjectDistance)},
    {37383, erInt, -1, S(&P::fEXIF_MeteringMode, &P::SetEXIF_MeteringMode)},
    {37384, erInt, -1, S(&P::fEXIF_LightSource, &P::SetEXIF_LightSource)},
    {37385, erInt, -1, S(&P::fEXIF_Flash, &P::SetEXIF_Flash)},
    {37386, erRat, -1, S(&P::fEXIF_FocalLength, &P::SetEXIF_FocalLength)},
    {37520, erStr, 0, &P::fEXIF_SubsecTime},
    {37521, erStr, 0, &P::fEXIF_SubsecTimeOriginal},
    {37522, erStr, 0, &P::fEXIF_SubsecTimeDigitized},
    {40960, erMini, 0, &P::fEXIF_FlashPixVersion},
    {40961, erInt, -1, S(&P::fEXIF_ColorSpace, &P::SetEXIF_ColorSpace)},
    {40962, erInt, 0, S(&P::fEXIF_ExifImageWidth, &P::SetEXIF_ExifImageWidth)},
    {40963, erInt, 0, S(&P::fEXIF_ExifImageHeight, &P::SetEXIF_ExifImageHeight)},
    {40964, erStr, 0, &P::fEXIF_RelatedSoundFile},
    {41486, erRat, -1, S(&P::fEXIF_FocalPlaneXResolution, &P::SetEXIF_FocalPlaneXResolution)},
    {41487, erRat, -1, S(&P::fEXIF_FocalPlaneYResolution, &P::SetEXIF_FocalPlaneYResolution)},
    {41488, erInt, -1, S(&P::fEXIF_FocalPlaneResolutionUnit, &P::SetEXIF_FocalPlaneResolutionUnit)},
    {41493, erRat, -1, S(&P::fEXIF_ExposureIndex, &P::SetEXIF_ExposureIndex)},
    {41495, erInt, -1, S(&P::fEXIF_SensingMethod, &P::SetEXIF_SensingMethod)},
    {41728, erInt, -1, S(&P::fEXIF_FileSource, &P::SetEXIF_FileSource)},
    {41729, erInt, -1, S(&P::fEXIF_SceneType, &P::SetEXIF_SceneType)},
    {41986, erInt, -1, &P::fEXIF_ExposureMode},
    {41987, erInt, -1, &P::fEXIF_WhiteBalance},
    {41988, erRat, -1, &P::fEXIF_DigitalZoomRatio},
    {41989, erInt, -1, &P::fEXIF_FocalLengthIn35mmFilm},
    {41990, erInt, -1, &P::fEXIF_SceneCaptureType},
    {41991, erInt, -1, &P::fEXIF_GainControl},
    {41992, erInt, -1, &P::fEXIF_Contrast},
    {41993, erInt, -1, &P::fEXIF_Saturation},
    {41994, erInt, -1, &P::fEXIF_Sharpness},
    {41996, erInt, -1, &P::fEXIF_SubjectDistanceRange},
    {42016, erStr, 0, &P::fEXIF_ImageUniqueID},
};

// Angles and the time stamp stay three separate values, exactly as stored;
// a position stored as one rational of decimal degrees leaves minutes and
// seconds at 0. Tags 27, 28 and 30 are not read. The references and one-letter
// codes are read where their count says: most writers store "N" and its zero
// byte inside the entry, some pad it to five bytes or more, behind an offset.
constexpr TEXIFTagRow kGPSTags[] = {
    {0, erVersion, 0, &P::fEXIF_GPSVersionID},
    {1, erStr, 0, &P::fEXIF_GPSLatitudeRef},
    {2, erRatAt, 0, &P::fEXIF_GPSLatitudeDegrees, 0},
    {2, erRatAt, 0, &P::fEXIF_GPSLatitudeMinutes, 1},
    {2, erRatAt, 0, &P::fEXIF_GPSLatitudeSeconds, 2},
    {3, erStr, 0, &P::fEXIF_GPSLongitudeRef},
    {4, erRatAt, 0, &P::fEXIF_GPSLongitudeDegrees, 0},
    {4, erRatAt, 0, &P::fEXIF_GPSLongitudeMinutes, 1},
    {4, erRatAt, 0, &P::fEXIF_GPSLongitudeSeconds, 2},
    {5, erIntText, 0, &P::fEXIF_GPSAltitudeRef},
    {6, erRat, 0, &P::fEXIF_GPSAltitude},
    {7, erRatAt, 0, &P::fEXIF_GPSTimeStampHour, 0},
    {7, erRatAt, 0, &P::fEXIF_GPSTimeStampMinute, 1},
    {7, erRatAt, 0, &P::fEXIF_GPSTimeStampSecond, 2},
    {8, erStr, 0, &P::fEXIF_GPSSatellites},
    {9, erStr, 0, &P::fEXIF_GPSStatus},
    {10, erStr, 0, &P::fEXIF_GPSMeasureMode},
    {11, erRat, 0, &P::fEXIF_GPSDOP},
    {12, erStr, 0, &P::fEXIF_GPSSpeedRef},
    {13, erRat, 0, &P::fEXIF_GPSSpeed},
    {14, erStr, 0, &P::fEXIF_GPSTrackRef},
    {15, erRat, 0, &P::fEXIF_GPSTrack},
    {16, erStr, 0, &P::fEXIF_GPSImgDirectionRef},
    {17, erRat, 0, &P::fEXIF_GPSImgDirection},
    {18, erStr, 0, &P::fEXIF_GPSMapDatum},
    {19, erStr, 0, &P::fEXIF_GPSDestLatitudeRef},
    {20, erRatAt, 0, &P::fEXIF_GPSDestLatitudeDegrees, 0},
    {20, erRatAt, 0, &P::fEXIF_GPSDestLatitudeMinutes, 1},
    {20, erRatAt, 0, &P::fEXIF_GPSDestLatitudeSeconds, 2},
    {21, erStr, 0, &P::fEXIF_GPSDestLongitudeRef},
    {22, erRatAt, 0, &P::fEXIF_GPSDestLongitudeDegrees, 0},
    {22, erRatAt, 0, &P::fEXIF_GPSDestLongitudeMinutes, 1},
    {22, erRatAt, 0, &P::fEXIF_GPSDestLongitudeSeconds, 2},
    {23, erStr, 0, &P::fEXIF_GPSDestBearingRef},
    {24, erRat, 0, &P::fEXIF_GPSDestBearing},
    {25, erStr, 0, &P::fEXIF_GPSDestDistanceRef},
    {26, erRat, 0, &P::fEXIF_GPSDestDistance},
    {29, erStr, 0, &P::fEXIF_GPSDateStamp},
};

constexpr TEXIFTagRow kInteropTags[] = {
    {1, erStr, 0, &P::fEXIF_InteropIndex},
    {2, erMini, 0, &P::fEXIF_InteropVersion},
};

constexpr std::span<const TEXIFTagRow> kAllTables[] = {kIFD0Tags, kEXIFTags, kGPSTags, kInteropTags};

constexpr uint16_t kTagExifIFD = 34665;
constexpr uint16_t kTagGPSIFD = 34853;
constexpr uint16_t kTagInteropIFD = 40965;
constexpr uint16_t kTagGPSLatitude = 2;
constexpr uint16_t kTagGPSLongitude = 4;
constexpr uint16_t kTagGPSAltitudeRef = 5;
constexpr uint16_t kTagGPSAltitude = 6;
constexpr uint16_t kTagUserComment = 37510;
constexpr uint16_t kTagMakerNote = 37500;

constexpr std::string_view kUnicodeCode{"UNICODE\0", 8};

template <class... F>
struct TOverloaded : F... {
  using F::operator()...;
};
template <class... F>
TOverloaded(F...) -> TOverloaded<F...>;

// ------------------------------------------------------------------ reading
double DefaultOf(const TEXIFTagRow& r) {
  switch (r.DefaultFrom) {
    case edDpiX: return IEGlobalSettings().DefaultDPIX;
    case edDpiY: return IEGlobalSettings().DefaultDPIY;
    case edValue: break;
  }
  return r.Default;
}

double Number(const TTIFFEnv& env, const TEXIFTagRow& r, int32_t element) {
  const double def = DefaultOf(r);
  switch (r.Read) {
    case erInt: return GetInteger(env, r.Tag, int32_t(def));
    case erIntAt: return GetIntegerIndexed(env, r.Tag, element, int32_t(def));
    case erRat: return GetRational(env, r.Tag, def);
    case erRatAt: return GetRationalIndexed(env, r.Tag, element, def);
    default: return def;
  }
}

std::string Text(const TTIFFEnv& env, const TEXIFTagRow& r) {
  switch (r.Read) {
    case erStr: return GetString(env, r.Tag, true);
    case erMini: return GetMiniString(env, r.Tag, true);
    case erIntText: return std::to_string(GetInteger(env, r.Tag, int32_t(r.Default)));
    case erVersion: {
      std::string dotted;
      for (unsigned char c : GetMiniString(env, r.Tag, true)) {
        if (!dotted.empty()) dotted += '.';
        dotted += std::to_string(unsigned(c));
      }
      return dotted;
    }
    default: return {};
  }
}

void ReadRow(const TTIFFEnv& env, const TEXIFTagRow& r, P& p) {
  std::visit(TOverloaded{
                 [&](int32_t P::*f) { p.*f = int32_t(Number(env, r, r.First)); },
                 [&](double P::*f) { p.*f = Number(env, r, r.First); },
                 [&](std::string P::*f) { p.*f = Text(env, r); },
                 [&](std::u16string P::*f) { p.*f = GetWideString(env, r.Tag); },
                 [&](TSetInt t) { (p.*t.Set)(int32_t(Number(env, r, r.First))); },
                 [&](TSetDouble t) { (p.*t.Set)(Number(env, r, r.First)); },
                 [&](TIndexedInt t) {
                   for (int32_t i = 0; i < r.Count; ++i) (p.*t.Set)(i, int32_t(Number(env, r, r.First + i)));
                 },
                 [&](TIndexedDouble t) {
                   for (int32_t i = 0; i < r.Count; ++i) (p.*t.Set)(i, Number(env, r, r.First + i));
                 },
             },
             r.Target);
}

void ReadTable(const TTIFFEnv& env, std::span<const TEXIFTagRow> rows, P& p) {
  for (const TEXIFTagRow& r : rows) ReadRow(env, r, p);
}

void CopyRow(const TEXIFTagRow& r, const P& src, P& dst) {
  std::visit(TOverloaded{
                 [&](auto P::*f) { dst.*f = src.*f; },
                 [&](TSetInt t) { dst.*t.Field = src.*t.Field; },
                 [&](TSetDouble t) { dst.*t.Field = src.*t.Field; },
                 [&](TIndexedInt t) {
                   for (int32_t i = 0; i < r.Count; ++i) (dst.*t.Set)(i, (src.*t.Get)(i));
                 },
                 [&](TIndexedDouble t) {
                   for (int32_t i = 0; i < r.Count; ++i) (dst.*t.Set)(i, (src.*t.Get)(i));
                 },
             },
             r.Target);
}

// An angle (or the altitude) is there when its entry holds rationals and at
// least the first one lies inside the block. A hemisphere reference alone is
// no position.
bool RationalReadable(const TTIFFEnv& gps, uint16_t tag) {
  const int32_t i = FindTagIndex(gps, tag);
  if (i < 0) return false;
  const uint16_t type = gps.IFD[size_t(i)].DataType;
  if (type != ttRational && type != ttSRational) return false;
  return !std::isnan(GetRationalIndexed(gps, tag, 0, std::numeric_limits<double>::quiet_NaN()));
}

// The altitude reference is one byte; a short or long is read the same way.
// Other types give a number that is no reference at all.
bool IntegerReadable(const TTIFFEnv& gps, uint16_t tag) {
  const int32_t i = FindTagIndex(gps, tag);
  if (i < 0) return false;
  const TTIFFTAG& t = gps.IFD[size_t(i)];
  return t.DataNum >= 1 && (t.DataType == ttByte || t.DataType == ttShort || t.DataType == ttLong);
}

// A pointer of 0 (or a directory that cannot be loaded) leaves the context
// empty, so all of its tags take their defaults.
void LoadDirectory(TTIFFEnv& env, uint32_t offset) {
  int32_t count;
  if (offset != 0) ReadIFD(0, offset, env, count);
}

// The first 8 bytes name the character code. Unicode comments are UTF-16
// little-endian whatever the block's byte order (writers ignore it); the
// other codes are 8-bit text.
void ReadUserComment(const TTIFFEnv& exif, P& p) {
  const std::string raw = GetString(exif, kTagUserComment, false);
  if (raw.size() <= kUnicodeCode.size()) {
    p.fEXIF_UserCommentCode = std::string(kUnicodeCode);
    p.fEXIF_UserComment.clear();
    return;
  }
  p.fEXIF_UserCommentCode = raw.substr(0, kUnicodeCode.size());
  const std::string_view text = std::string_view(raw).substr(kUnicodeCode.size());
  if (p.fEXIF_UserCommentCode == kUnicodeCode) {
    // An odd byte count leaves a last unit of one byte (its high byte zero).
    std::u16string s((text.size() + 1) / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      s[i / 2] = char16_t(s[i / 2] | (uint8_t(text[i]) << (i % 2 ? 8 : 0)));
    p.fEXIF_UserComment = std::move(s);
  } else {
    p.fEXIF_UserComment = ie::FromLatin1(text);
  }
}

void ReadMakerNote(const TTIFFEnv& exif, P& p) {
  p.fEXIF_MakerNote.Clear();
  const int32_t i = FindTagIndex(exif, kTagMakerNote);
  if (i < 0 || !exif.Stream) return;
  const TTIFFTAG& t = exif.IFD[size_t(i)];
  if (t.DataNum < 1) return;
  const int64_t pos = exif.StreamBase + int64_t(t.DataPos);
  if (pos < 0 || pos + t.DataNum > exif.Stream->Size()) return;
  if (exif.Stream->Seek(pos, soBeginning) != pos) return;
  p.fEXIF_MakerNote.ReadFromStream(*exif.Stream, t.DataNum, exif.Intel, pos, exif.StreamBase);
}

// Without the TIFF reader core: IFD0 of the block straight into the EXIF
// walk, as the core does in its EXIF mode.
void ReadEXIFBlockIFD0(TStream& Stream, P& p) {
  TTIFFHeaderInfo header;
  if (!ReadTIFFHeader(Stream, 0, header) || header.FirstIFD == 0) return;
  TTIFFEnv ifd0;
  ifd0.Intel = header.Intel;
  ifd0.Stream = &Stream;
  ifd0.StreamBase = 0;
  int32_t count;
  if (!ReadIFD(0, header.FirstIFD, ifd0, count)) return;
  IEReadEXIFDirectories(ifd0, true, p);
}

}  // namespace

// ----------------------------------------------------------------- interface

void IEReadEXIFDirectories(const TTIFFEnv& IFD0, bool IsEXIF, TIOParamsVals& Params) {
  // Every offset of a TIFF structure counts from its header, so all three
  // directories share IFD0's base (0 for every flow that reads EXIF today;
  // a structure further into a stream, behind a stream header for one, is
  // read where its header puts it).
  auto context = [&IFD0](bool intel) {
    TTIFFEnv env;
    env.Intel = intel;
    env.Stream = IFD0.Stream;
    env.StreamBase = IFD0.StreamBase;
    return env;
  };
  // An EXIF block without an EXIF pointer keeps its EXIF tags in IFD0 itself.
  TTIFFEnv exifDir = context(IFD0.Intel);
  const TTIFFEnv* exif = &exifDir;
  if (const uint32_t at = uint32_t(GetInteger(IFD0, kTagExifIFD, 0)); at != 0) {
    LoadDirectory(exifDir, at);
    Params.fEXIF_HasEXIFData = true;
  } else if (IsEXIF) {
    exif = &IFD0;
  }
  TTIFFEnv gps = context(IFD0.Intel);
  LoadDirectory(gps, uint32_t(GetInteger(IFD0, kTagGPSIFD, 0)));
  TTIFFEnv interop = context(exif->Intel);
  LoadDirectory(interop, uint32_t(GetInteger(*exif, kTagInteropIFD, 0)));

  ReadTable(IFD0, kIFD0Tags, Params);
  // Resolutions are kept in dots per inch.
  const double toInch = Params.fEXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
  Params.SetEXIF_XResolution(Params.fEXIF_XResolution * toInch);
  Params.SetEXIF_YResolution(Params.fEXIF_YResolution * toInch);

  ReadTable(*exif, kEXIFTags, Params);
  ReadUserComment(*exif, Params);
  ReadMakerNote(*exif, Params);
  ReadTable(gps, kGPSTags, Params);
  Params.fEXIF_GPSLatitudeMissing = !RationalReadable(gps, kTagGPSLatitude);
  Params.fEXIF_GPSLongitudeMissing = !RationalReadable(gps, kTagGPSLongitude);
  Params.fEXIF_GPSHasAltitude = RationalReadable(gps, kTagGPSAltitude);
  Params.fEXIF_GPSHasAltitudeRef = IntegerReadable(gps, kTagGPSAltitudeRef);
  ReadTable(interop, kInteropTags, Params);
}

void CopyEXIFFields(const TIOParamsVals& Source, TIOParamsVals& Dest) {
  if (&Source == &Dest) return;
  Dest.fEXIF_Tags = Source.fEXIF_Tags;
  Dest.fEXIF_HasEXIFData = Source.fEXIF_HasEXIFData;
  for (std::span<const TEXIFTagRow> table : kAllTables)
    for (const TEXIFTagRow& r : table) CopyRow(r, Source, Dest);
  Dest.fEXIF_GPSLatitudeMissing = Source.fEXIF_GPSLatitudeMissing;
  Dest.fEXIF_GPSLongitudeMissing = Source.fEXIF_GPSLongitudeMissing;
  Dest.fEXIF_GPSHasAltitude = Source.fEXIF_GPSHasAltitude;
  Dest.fEXIF_GPSHasAltitudeRef = Source.fEXIF_GPSHasAltitudeRef;
  Dest.fEXIF_UserCommentCode = Source.fEXIF_UserCommentCode;
  Dest.fEXIF_UserComment = Source.fEXIF_UserComment;
  Dest.fEXIF_MakerNote.Assign(Source.fEXIF_MakerNote);
  // Both orientation fields: the thumbnail is turned by the TIFF one, and it
  // must be this block's orientation, not the previous image's.
  Dest.SetEXIF_Orientation(Source.fEXIF_Orientation);
}

namespace {

// The second pass over an EXIF block: the IFD1 image into Thumbnail (left
// empty when there is none or it cannot be decoded), then turned upright.
void DecodeEXIFThumbnail(TIEEXIFTIFFCore Core, const std::vector<uint8_t>& Block, int32_t Orientation,
                         TIEBitmap& Thumbnail) {
  Thumbnail.FreeImage();
  if (Core) {
    TMemoryStream stream(Block.data(), Block.size());
    TIOParamsVals temp;
    temp.SetImageIndex(1);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    bool decoded = false;
    try {
      Core(&Thumbnail, stream, temp, progress, /*Thumbnail*/ true);
      decoded = !aborting;
    } catch (const std::exception&) {
    }
    if (!decoded) Thumbnail.FreeImage();
  }
  IEApplyOrientation(Thumbnail, Orientation);
}

}  // namespace

bool ReadEXIFFromAPP1(const uint8_t* Data, int64_t Length, TIOParamsVals& Params, TIEEXIFTIFFCore Core) {
  // "Exif", its zero byte and a pad byte, then the TIFF structure.
  static constexpr std::string_view kSignature{"Exif\0", 5};
  constexpr int64_t kTIFFStart = 6;
  if (!Data || Length < int64_t(kSignature.size()) || std::memcmp(Data, kSignature.data(), kSignature.size()) != 0)
    return false;
  // An EXIF block too short for a TIFF header holds no EXIF data.
  if (Length < kTIFFStart + int64_t(sizeof(TTIFFHeader))) return true;

  const TIEEXIFTIFFCore core = Core;
  TMemoryStream stream(Data + kTIFFStart, size_t(Length - kTIFFStart));
  TIOParamsVals temp(Params.ImageIO());
  if (!Params.fEXIF_Bitmap) Params.fEXIF_Bitmap = std::make_unique<TIEBitmap>();
  TIEBitmap& thumbnail = *Params.fEXIF_Bitmap;
  thumbnail.FreeImage();

  // What the passes report is not looked at: an EXIF block's IFD0 has no
  // image size, which the core reports as a failure once the fields are in.
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  if (core) {
    try {
      core(&thumbnail, stream, temp, progress, /*Thumbnail*/ false);
    } catch (const std::exception&) {
      // A broken EXIF block never stops the load of the image.
    }
  } else {
    ReadEXIFBlockIFD0(stream, temp);
  }
  CopyEXIFFields(temp, Params);
  Params.fEXIF_HasEXIFData = true;

  // IFD1 holds the thumbnail. It is decoded when first asked for, from a
  // copy of the block, turned by this block's orientation.
  auto block = std::make_shared<const std::vector<uint8_t>>(Data + kTIFFStart, Data + Length);
  const int32_t orientation = Params.fTIFF_Orientation;
  Params.fEXIF_BitmapPending = [core, block, orientation](TIEBitmap& thumbnail) {
    DecodeEXIFThumbnail(core, *block, orientation, thumbnail);
  };
  return true;
}
