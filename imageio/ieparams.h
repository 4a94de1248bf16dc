#pragma once
// TIOParamsVals: everything known about the image last loaded apart from its
// pixels. Readers fill it; the image object owns one and every load writes into
// that same record.
//
// Plain fields come from ieparamsfields.inc: each row declares the backing
// field fX and its accessors X() / SetX(v). The backing fields are public
// because readers store some findings straight into them, bypassing the side
// effects of the setters (the EXIF reader, for one, writes most EXIF fields
// directly and only a few through their setters).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "iedicomtags.h"
#include "ieiptc.h"
#include "iemarkers.h"
#include "iesettings.h"
#include "ietagshandler.h"
#include "ietypes.h"

class TIEICC;
class TIEImagingAnnot;

// ------------------------------------------------------------- enumerations
enum TIOTIFFCompression : uint8_t {
  ioTIFF_UNCOMPRESSED = 0, ioTIFF_CCITT1D = 1, ioTIFF_G3FAX1D = 2, ioTIFF_G3FAX2D = 3, ioTIFF_G4FAX = 4,
  ioTIFF_LZW = 5, ioTIFF_OLDJPEG = 6, ioTIFF_JPEG = 7, ioTIFF_PACKBITS = 8, ioTIFF_ZIP = 9, ioTIFF_DEFLATE = 10,
  ioTIFF_UNKNOWN = 11
};
enum TIOTIFFPhotometInterpret : uint8_t {
  ioTIFF_WHITEISZERO = 0, ioTIFF_BLACKISZERO = 1, ioTIFF_RGB = 2, ioTIFF_RGBPALETTE = 3, ioTIFF_TRANSPMASK = 4,
  ioTIFF_CMYK = 5, ioTIFF_YCBCR = 6, ioTIFF_CIELAB = 7
};
enum TIOByteOrder : uint8_t { ioBigEndian = 0, ioLittleEndian = 1 };
enum TIEGIFAction : uint8_t { ioGIF_None = 0, ioGIF_DontRemove = 1, ioGIF_DrawBackground = 2, ioGIF_RestorePrev = 3 };
enum TIOJPEGColorspace : uint8_t {
  ioJPEG_RGB = 0, ioJPEG_GRAYLEV = 1, ioJPEG_YCbCr = 2, ioJPEG_CMYK = 3, ioJPEG_YCbCrK = 4
};
enum TIOJPEGDctMethod : uint8_t { ioJPEG_ISLOW = 0, ioJPEG_IFAST = 1, ioJPEG_FLOAT = 2 };
enum TIOJPEGCromaSubsampling : uint8_t { ioJPEG_MEDIUM = 0, ioJPEG_HIGH = 1, ioJPEG_NONE = 2 };
enum TIOJPEGScale : uint8_t {
  ioJPEG_AUTOCALC = 0, ioJPEG_FULLSIZE = 1, ioJPEG_HALF = 2, ioJPEG_QUARTER = 3, ioJPEG_EIGHTH = 4
};
enum TIOJ2000ColorSpace : uint8_t { ioJ2000_GRAYLEV = 0, ioJ2000_RGB = 1, ioJ2000_YCbCr = 2 };
enum TIOJ2000ScalableBy : uint8_t { ioJ2000_Rate = 0, ioJ2000_Resolution = 1 };
enum TIOPCXCompression : uint8_t { ioPCX_UNCOMPRESSED = 0, ioPCX_RLE = 1 };
enum TIOBMPVersion : uint8_t { ioBMP_BM = 0, ioBMP_BM3 = 1, ioBMP_BMOS2V1 = 2, ioBMP_BMOS2V2 = 3 };
enum TIOBMPCompression : uint8_t { ioBMP_UNCOMPRESSED = 0, ioBMP_RLE = 1 };
enum TIOPNGFilter : uint8_t {
  ioPNG_FILTER_NONE = 0, ioPNG_FILTER_SUB = 1, ioPNG_FILTER_PAETH = 2, ioPNG_FILTER_UP = 3, ioPNG_FILTER_AVG = 4,
  ioPNG_FILTER_ALL = 5
};
enum TIEDICOMRange : uint8_t { iedrAdjust = 0, iedrSetBlackWhite = 1 };
enum TIEDICOMCompression : uint8_t {
  iedcUncompressed_Implicit = 0, iedcUncompressed = 1, iedcUncompressed_BE = 2, iedcRLE = 3, iedcLSJPEG1 = 4,
  iedcLSJPEG2 = 5, iedcJPEG = 6, iedcJPEG12Bit = 7, iedcJPEG2000 = 8, iedcMPEG = 9
};
enum TIOPSCompression : uint8_t { ioPS_RLE = 0, ioPS_G4FAX = 1, ioPS_G3FAX2D = 2, ioPS_JPEG = 3 };
enum TIOPDFCompression : uint8_t {
  ioPDF_UNCOMPRESSED = 0, ioPDF_RLE = 1, ioPDF_G4FAX = 2, ioPDF_G3FAX2D = 3, ioPDF_JPEG = 4, ioPDF_LZW = 5
};
enum TIOBMPRAWChannelOrder : uint8_t { coRGB = 0, coBGR = 1 };
enum TIOBMPRAWPlanes : uint8_t { plInterleaved = 0, plPlanar = 1 };
enum TIOBMPRAWDataFormat : uint8_t { dfBinary = 0, dfTextDecimal = 1, dfTextHex = 2 };

// -------------------------------------------------------------- field types
using TIEArrayOfByte = std::vector<uint8_t>;
using TIEStringList = std::vector<std::string>;
using TIEIntList = std::vector<int32_t>;
// Days since 30 December 1899; the time of day is the fraction.
using TIEDateTime = double;

struct TIEICOSize {
  int32_t Width = 0;
  int32_t Height = 0;
};
inline bool operator==(const TIEICOSize& a, const TIEICOSize& b) { return a.Width == b.Width && a.Height == b.Height; }

inline constexpr TRGB IEBlack{0, 0, 0};
inline constexpr TRGB IEWhite{255, 255, 255};

// Today's local date without time.
TIEDateTime IETodayDate();

// EXIF date-time text "yyyy:mm:dd hh:mm:ss" and date-time values. An empty,
// blank or unreadable text, or one with a field out of range, gives 0; the
// value 0, and a value outside the years 1 to 9999, give the empty text.
TIEDateTime IEEXIFTextToDateTime(const std::string& Text);
std::string IEDateTimeToEXIFText(TIEDateTime Value);

// The calendar date of the day a date-time value falls on (the time of day
// is dropped); false for a value outside the years 1 to 9999.
bool IEDecodeDate(TIEDateTime Value, int32_t& Year, int32_t& Month, int32_t& Day);
// Midnight of a calendar date; false for a date that does not exist or lies
// outside the years 1 to 9999.
bool IEEncodeDate(int32_t Year, int32_t Month, int32_t Day, TIEDateTime& Value);

// Scalars and colours are passed by value, everything else by reference.
template <class T>
using IEParamArg = std::conditional_t<std::is_scalar_v<T> || std::is_same_v<T, TRGB>, T, const T&>;

// ----------------------------------------------------------- owner hooks
// What the owning image object offers the record. Both may be left empty.
struct TIOParamsOwnerHooks {
  // Runs after a resolution setter: the view attached to the owner takes the
  // new resolution (inside one locked update of the view).
  std::function<void(int32_t DpiX, int32_t DpiY)> ResolutionChanged;
  // Answers the size of the owner's current picture when the owner keeps it
  // in a platform bitmap; false otherwise.
  std::function<bool(int32_t& Width, int32_t& Height)> PictureSize;
};

// ----------------------------------------------------- field descriptions
// One row of the field table, for code that walks the fields by name (the
// access by key). Only rows that have a key are described.
enum TIOParamsKeyMode : uint8_t { iekReadWrite = 0, iekReadOnly = 1 };

template <class V>
struct TIOParamsAccessor {
  V (*Get)(const TIOParamsVals& Params, int32_t Index) = nullptr;
  void (*Set)(TIOParamsVals& Params, int32_t Index, V Value) = nullptr;  // nullptr: read-only
};
// Enumerations travel as their ordinal in the int32_t accessor.
using TIOParamsFieldAccess =
    std::variant<TIOParamsAccessor<int32_t>, TIOParamsAccessor<double>, TIOParamsAccessor<bool>,
                 TIOParamsAccessor<std::string>, TIOParamsAccessor<std::u16string>, TIOParamsAccessor<TRGB>>;

// The highest ordinal of an enumeration whose values run from 0 without gaps;
// -1 for a type that is not a keyed enumeration.
template <class E>
inline constexpr int32_t IEEnumHigh = -1;
// clang-format off
template <> inline constexpr int32_t IEEnumHigh<TIOTIFFCompression> = ioTIFF_UNKNOWN;
template <> inline constexpr int32_t IEEnumHigh<TIOTIFFPhotometInterpret> = ioTIFF_CIELAB;
template <> inline constexpr int32_t IEEnumHigh<TIOByteOrder> = ioLittleEndian;
template <> inline constexpr int32_t IEEnumHigh<TIEGIFAction> = ioGIF_RestorePrev;
template <> inline constexpr int32_t IEEnumHigh<TIOJPEGColorspace> = ioJPEG_YCbCrK;
template <> inline constexpr int32_t IEEnumHigh<TIOJPEGDctMethod> = ioJPEG_FLOAT;
template <> inline constexpr int32_t IEEnumHigh<TIOJPEGCromaSubsampling> = ioJPEG_NONE;
template <> inline constexpr int32_t IEEnumHigh<TIOJPEGScale> = ioJPEG_EIGHTH;
template <> inline constexpr int32_t IEEnumHigh<TIOJ2000ColorSpace> = ioJ2000_YCbCr;
template <> inline constexpr int32_t IEEnumHigh<TIOJ2000ScalableBy> = ioJ2000_Resolution;
template <> inline constexpr int32_t IEEnumHigh<TIOPCXCompression> = ioPCX_RLE;
template <> inline constexpr int32_t IEEnumHigh<TIOBMPVersion> = ioBMP_BMOS2V2;
template <> inline constexpr int32_t IEEnumHigh<TIOBMPCompression> = ioBMP_RLE;
template <> inline constexpr int32_t IEEnumHigh<TIOPNGFilter> = ioPNG_FILTER_ALL;
template <> inline constexpr int32_t IEEnumHigh<TIEDICOMRange> = iedrSetBlackWhite;
template <> inline constexpr int32_t IEEnumHigh<TIOPSCompression> = ioPS_JPEG;
template <> inline constexpr int32_t IEEnumHigh<TIOPDFCompression> = ioPDF_LZW;
template <> inline constexpr int32_t IEEnumHigh<TIOBMPRAWChannelOrder> = coBGR;
template <> inline constexpr int32_t IEEnumHigh<TIOBMPRAWPlanes> = plPlanar;
template <> inline constexpr int32_t IEEnumHigh<TIOBMPRAWDataFormat> = dfTextHex;
// clang-format on

struct TIOParamsFieldInfo {
  const char* Name;  // the property name
  std::string Key;   // upper-case key
  TIOParamsKeyMode Mode;
  bool IsEnum;
  int32_t EnumHigh;  // IsEnum: the highest ordinal the type names
  int32_t Count;  // entries of an indexed property (keys Key + "0", "1" ...); 0 for a plain one
  TIOParamsFieldAccess Access;
};

// ------------------------------------------------------------------ record
class TIOParamsVals {
public:
  explicit TIOParamsVals(TImageIO* IEIO = nullptr, TIOParamsOwnerHooks Hooks = {});
  ~TIOParamsVals();
  TIOParamsVals(const TIOParamsVals&) = delete;
  TIOParamsVals& operator=(const TIOParamsVals&) = delete;

  // The owning image object (not owned); nullptr for a free-standing record.
  TImageIO* ImageIO() const { return fImageIO; }
  TIOParamsOwnerHooks OwnerHooks;

  // Every field to its default, ResetEXIF included. Width and Height take the
  // owner's picture size when the owner reports one and are otherwise left
  // alone; DpiX and DpiY take the global defaults only when there is an owner;
  // MEDIAFILE_FrameDelayTime is left alone.
  void SetDefaultParams();
  // Forgets the metadata of the previous image; every load runs it before its
  // reader. Size, layout, resolution, colour map and per-format fields stay.
  void ResetInfo();
  // EXIF and GPS fields to their defaults (directly, not through the setters),
  // then removes the first APP1 "Exif" segment from JPEG_MarkerList.
  void ResetEXIF();
  // A deep copy of Source's fields and owned objects. The owner link is not
  // copied. The owner hears of the resolution as after a DPI setter; the six
  // image indexes end at Source's CUR_ImageIndex and the five counts at its
  // AVI_FrameCount (through their setters); EXIF_ImageDescription is taken
  // from Source's TIFF_ImageDescription.
  void Assign(const TIOParamsVals& Source);
  // Copies the layout and compression settings only.
  void AssignCompressionInfo(const TIOParamsVals& Source);

  // ---------------------------------------------------- table-driven fields
#define IE_MEMBER_RW(N) f##N
#define IE_MEMBER_HAND(N) f##N
#define IE_MEMBER_RO(N) f##N
#define IE_MEMBER_LIST(N) f##N
#define IE_MEMBER_FIELD(N) N
#define IE_ACCESS_RW(T, N)                  \
  IEParamArg<T> N() const { return f##N; } \
  void Set##N(IEParamArg<T> v) { f##N = v; }
#define IE_ACCESS_HAND(T, N)                \
  IEParamArg<T> N() const { return f##N; } \
  void Set##N(IEParamArg<T> v);
#define IE_ACCESS_RO(T, N) \
  IEParamArg<T> N() const { return f##N; }
#define IE_ACCESS_LIST(T, N)          \
  T& N() { return f##N; }             \
  const T& N() const { return f##N; }
#define IE_ACCESS_FIELD(T, N)

#define IE_FIELD(G, A, K, T, N, D) \
  T IE_MEMBER_##A(N){};            \
  IE_ACCESS_##A(T, N)
#define IE_EXIFTAG(T, N, D, TAG)           \
  T f##N{};                                \
  T N() const { return f##N; }             \
  void Set##N(T v) { SetTagged(f##N, v, T(D), TAG); }
#define IE_ARRAY(G, K, T, N, C, D)                                                  \
  std::array<T, C> f##N{};                                                          \
  T N(int32_t i) const { return i >= 0 && i < (C) ? f##N[size_t(i)] : T(D); }       \
  void Set##N(int32_t i, T v) {                                                     \
    if (i >= 0 && i < (C)) f##N[size_t(i)] = v;                                     \
  }
#include "ieparamsfields.inc"
#undef IE_FIELD
#undef IE_EXIFTAG
#undef IE_ARRAY
#undef IE_ACCESS_RW
#undef IE_ACCESS_HAND
#undef IE_ACCESS_RO
#undef IE_ACCESS_LIST
#undef IE_ACCESS_FIELD
#undef IE_MEMBER_RW
#undef IE_MEMBER_HAND
#undef IE_MEMBER_RO
#undef IE_MEMBER_LIST
#undef IE_MEMBER_FIELD

  // The table rows that carry a key, in table order.
  static const std::vector<TIOParamsFieldInfo>& FieldTable();

  // ------------------------------------------------------ access by key
  // The value of the property a key names, as text; "INVALID PROPERTY" for
  // a key that names none. Control characters (below 32, and 127) are
  // dropped from the key and it is upper-cased, so "width" and "WID\tTH"
  // name WIDTH; blanks are kept (" WIDTH" names nothing). Numbers are
  // written in decimal with a full stop whatever the locale, Booleans as
  // "1" or "0", colours as "red,green,blue", TGA_DATE as the locale's short
  // date; COLORMAPITEMn names palette entry n while the palette has one;
  // ABORTING is the owner's abort flag (no owner, no key).
  std::u16string GetProperty(std::u16string_view Prop) const;
  // Writes the property a key names from text; the key as for GetProperty,
  // the value without its control characters. A key that names nothing or a
  // read-only property is ignored. An integer that is not a whole number in
  // the field's range takes the key's default; a double is read with the
  // locale's separator, then with the first comma and full stop exchanged,
  // then with a full stop, and is 0 when none of them reads a finite number;
  // a date that is not a short date of the locale is ignored.
  void SetProperty(std::u16string_view Prop, std::u16string_view Value);
  // A key as the access by key compares it: control characters dropped,
  // ASCII letters upper-cased.
  static std::u16string PropertyKey(std::u16string_view Prop);
  struct TPropertyKey {
    std::string Key;
    bool Writable;
  };
  // Every key the access by key knows, sorted; COLORMAPITEM stands for the
  // keys COLORMAPITEM0, COLORMAPITEM1 ... of the palette's entries.
  static const std::vector<TPropertyKey>& PropertyKeys();

  // ----------------------------------------------------- aliases, resolution
  int32_t JPEG_OriginalWidth() const { return fOriginalWidth; }
  void SetJPEG_OriginalWidth(int32_t v) { fOriginalWidth = v; }
  int32_t JPEG_OriginalHeight() const { return fOriginalHeight; }
  void SetJPEG_OriginalHeight(int32_t v) { fOriginalHeight = v; }
  // Writes DpiX and DpiY.
  void SetDpi(int32_t v);

  // ------------------------------------------------------------------ GPS
  // Signed decimal degrees: negative for a reference of "S" (latitude) or
  // "W" (longitude) in either case, blanks and zero bytes around it ignored.
  // Writing sets reference, degrees, minutes and seconds.
  double EXIF_GPSLatitude() const;
  void SetEXIF_GPSLatitude(double v);
  double EXIF_GPSLongitude() const;
  void SetEXIF_GPSLongitude(double v);
  // The position as shown to the user, UTF-8 encoded, for example
  // "48° 51' 30.24\" N" (the seconds carry the locale's decimal separator;
  // fractions of degrees and minutes are carried down into the seconds);
  // empty when the EXIF reader found no readable angle, or degrees are 0 and
  // there is no reference.
  std::string EXIF_GPSLatitude_Str() const;
  std::string EXIF_GPSLongitude_Str() const;

  // ------------------------------------------------------------ computed
  // EXIF_DateTime, EXIF_DateTimeOriginal and EXIF_DateTimeDigitized as values.
  TIEDateTime EXIF_DateTime2() const { return IEEXIFTextToDateTime(fEXIF_DateTime); }
  void SetEXIF_DateTime2(TIEDateTime v) { fEXIF_DateTime = IEDateTimeToEXIFText(v); }
  TIEDateTime EXIF_DateTimeOriginal2() const { return IEEXIFTextToDateTime(fEXIF_DateTimeOriginal); }
  void SetEXIF_DateTimeOriginal2(TIEDateTime v) { fEXIF_DateTimeOriginal = IEDateTimeToEXIFText(v); }
  TIEDateTime EXIF_DateTimeDigitized2() const { return IEEXIFTextToDateTime(fEXIF_DateTimeDigitized); }
  void SetEXIF_DateTimeDigitized2(TIEDateTime v) { fEXIF_DateTimeDigitized = IEDateTimeToEXIFText(v); }

  // Delay of the current frame in milliseconds, by FileType; 0 for formats
  // without frames.
  int32_t ImageDelayTime() const;
  // The registry's full name and extension of FileType plus the findings that
  // matter to a reader of the name ("TIFF Bitmap (TIF) LZW").
  std::string FileTypeStr() const;
  // The transfer syntax held in DICOM_Tags, element (0002,0010).
  TIEDICOMCompression DICOM_Compression() const;
  void SetDICOM_Compression(TIEDICOMCompression v);

  // ------------------------------------------------------- owned objects
  TIEMarkerList& JPEG_MarkerList() { return fJPEG_MarkerList; }
  const TIEMarkerList& JPEG_MarkerList() const { return fJPEG_MarkerList; }
  TIEIPTCInfoList& IPTC_Info() { return fIPTC_Info; }
  const TIEIPTCInfoList& IPTC_Info() const { return fIPTC_Info; }
  TIEDICOMTags& DICOM_Tags() { return fDICOM_Tags; }
  const TIEDICOMTags& DICOM_Tags() const { return fDICOM_Tags; }
  TIETagsHandler& EXIF_MakerNote() { return fEXIF_MakerNote; }
  const TIETagsHandler& EXIF_MakerNote() const { return fEXIF_MakerNote; }
  // The EXIF thumbnail; nullptr when none. The EXIF reader creates it and
  // leaves its decoding to the first call here: most reads of a
  // photograph's metadata never look at the thumbnail.
  TIEBitmap* EXIF_Bitmap() const;

  // Created on first call.
  TIEImagingAnnot* ImagingAnnot();
  TIEImagingAnnot* ImagingAnnotIfAny() const { return fImagingAnnot.get(); }

  // The ICC profiles. The plain getters create the profile on first call
  // (the input and default ones empty, the output one holding sRGB); the
  // IfAny forms never create and answer nullptr when there is none.
  TIEICC* InputICCProfile();
  TIEICC* OutputICCProfile();
  TIEICC* DefaultICCProfile();
  TIEICC* InputICCProfileIfAny() const { return fInputICC.get(); }
  TIEICC* OutputICCProfileIfAny() const { return fOutputICC.get(); }
  TIEICC* DefaultICCProfileIfAny() const { return fDefaultICC.get(); }

  // ---------------------------------------------------------- colour map
  // The palette as the file stores it; nullptr and 0 when there is none.
  const TRGB* ColorMap() const { return fColorMap.empty() ? nullptr : fColorMap.data(); }
  int32_t ColorMapCount() const { return int32_t(fColorMap.size()); }
  // Replaces the palette with Count black entries and returns them for
  // filling; Count <= 0 frees the palette and returns nullptr.
  TRGB* AllocColorMap(int32_t Count);
  // Replaces the palette with a copy of Count entries.
  void SetColorMap(const TRGB* Entries, int32_t Count);
  void FreeColorMap() { fColorMap.clear(); fColorMap.shrink_to_fit(); }

  // --------------------------------------------------------------- IPTC
  // The text of the first data set with that record and data set number;
  // empty when there is none.
  std::string ReadIPTCField(int32_t RecordNumber, int32_t DataSet) const;
  // Every data set with those numbers (repeatable data sets), in order.
  void ReadIPTCField(int32_t RecordNumber, int32_t DataSet, TIEStringList& Values) const;
  // Replaces the first such data set's text, or adds one.
  void WriteIPTCField(int32_t RecordNumber, int32_t DataSet, const std::string& Value);
  // Replaces every such data set by one per value.
  void WriteIPTCField(int32_t RecordNumber, int32_t DataSet, const TIEStringList& Values);
  // Removes every such data set.
  void ClearIPTCField(int32_t RecordNumber, int32_t DataSet);

  // ------------------------------------------------ icon sizes, depths
  // Entry 0 is set by the icon reader for a resource icon; all entries are
  // used when writing icons.
  std::array<TIEICOSize, 16> ICO_Sizes{};
  std::array<int32_t, 16> ICO_BitCount{};

  // Owned objects, public for the readers that fill them.
  TIEMarkerList fJPEG_MarkerList;
  TIEIPTCInfoList fIPTC_Info;
  TIEDICOMTags fDICOM_Tags;
  TIETagsHandler fEXIF_MakerNote;
  std::unique_ptr<TIEBitmap> fEXIF_Bitmap;
  // Fills fEXIF_Bitmap on the first EXIF_Bitmap() call; empty once done.
  mutable std::function<void(TIEBitmap&)> fEXIF_BitmapPending;
  std::vector<TRGB> fColorMap;

private:
  // Stores Value and keeps Tag listed in EXIF_Tags exactly while Value differs
  // from Absent.
  template <class T>
  void SetTagged(T& Field, T Value, T Absent, int32_t Tag);
  void NotifyResolution();
  void SetIndexes(int32_t v);
  void SetCounts(int32_t v);
  void SetOrientations(int32_t v);

  TImageIO* fImageIO = nullptr;
  std::unique_ptr<TIEImagingAnnot> fImagingAnnot;
  std::unique_ptr<TIEICC> fInputICC;
  std::unique_ptr<TIEICC> fOutputICC;
  std::unique_ptr<TIEICC> fDefaultICC;
};

template <class T>
void TIOParamsVals::SetTagged(T& Field, T Value, T Absent, int32_t Tag) {
  Field = Value;
  bool listed = false;
  for (int32_t t : fEXIF_Tags) listed = listed || t == Tag;
  if (Value != Absent) {
    if (!listed) fEXIF_Tags.push_back(Tag);
  } else if (listed) {
    std::erase(fEXIF_Tags, Tag);
  }
}
