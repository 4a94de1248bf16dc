#include "ieregistry.h"

#include <string_view>
#include <vector>

#include "iesettings.h"

namespace {

// One built-in row. Reader and writer say whether the row carries the
// placeholder routine that marks the format as readable or writable.
struct TBuiltInRow {
  int32_t FileType;
  const char* FullName;
  const char* Extensions;
  const char* SuitableExtension;
  TPreviewParams DialogPage;
  bool Reader;
  bool Writer;
};

// Registration order is part of the behaviour: lookups take the first match.
constexpr TBuiltInRow kBuiltInRows[] = {
    {ftTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", ppTIFF, true, true},
    // GIF counts as readable and writable because both LZW routines are
    // installed at start-up.
    {ftGIF, "CompuServe Bitmap", "GIF", "gif", ppGIF, true, true},
    {ftJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", "jpeg", ppJPEG, true, true},
    {ftPCX, "PaintBrush", "PCX", "pcx", ppPCX, true, true},
    {ftBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", ppBMP, true, true},
    {ftBMPRAW, "Raw Bitmap", "", "", 0, true, true},
    {ftICO, "Windows Icon", "ICO", "ico", 0, true, true},
    {ftCUR, "Windows Cursor", "CUR", "cur", 0, true, false},
    {ftPNG, "Portable Network Graphics", "PNG", "png", ppPNG, true, true},
    {ftDICOM, "DICOM Bitmap", "DCM;DIC;DICOM;V2", "dicom", 0, true, true},
    {ftWMF, "Windows Metafile", "WMF", "wmf", 0, true, false},
    {ftEMF, "Enhanced Windows Metafile", "EMF", "emf", 0, true, false},
    {ftTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", ppTGA, true, true},
    {ftPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", "pxm", 0, true, true},
    {ftWBMP, "Wireless Bitmap", "WBMP", "wbmp", 0, true, true},
    {ftJP2, "JPEG2000", "JP2", "jp2", ppJ2000, true, true},
    {ftJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", ppJ2000, true, true},
    {ftPS, "PostScript Level 2", "PS;EPS", "eps", 0, false, true},
    {ftPDF, "Adobe PDF", "PDF", "pdf", 0, false, true},
    {ftDCX, "Multipage PCX", "DCX", "dcx", 0, true, true},
    {ftRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", "raw", 0, true, false},
    {ftPSD, "Photoshop PSD", "PSD", "psd", 0, true, true},
    {ftIEV, "Vectorial objects", "IEV", "iev", 0, true, true},
    {ftLYR, "Layers", "LYR", "lyr", 0, true, true},
    {ftALL, "Layers and objects", "ALL", "all", 0, true, true},
};

// Registered last, and only when its decoder is present.
constexpr TBuiltInRow kHDPhotoRow = {ftHDP, "Microsoft HD Photo", "WDP;HDP;JXR", "hdp", 0, true, true};

// Internal formats are read and written by dispatch on their id; the row's
// routines only mark what is possible, and their content test never matches
// because detection has its own tests for them.
void PlaceholderRead(TStream&, TIEBitmap*, TIOParamsVals&, TProgressRec&, bool) {}
void PlaceholderWrite(TStream&, TIEBitmap*, TIOParamsVals&, TProgressRec&) {}
bool PlaceholderTry(TStream&, int32_t) { return false; }

TIEFileFormatInfo MakeBuiltInRow(const TBuiltInRow& r) {
  TIEFileFormatInfo info;
  info.FileType = r.FileType;
  info.FullName = r.FullName;
  info.Extensions = r.Extensions;
  info.SuitableExtension = r.SuitableExtension;
  info.InternalFormat = true;
  info.DialogPage = r.DialogPage;
  if (r.Reader) info.ReadFunction = PlaceholderRead;
  if (r.Writer) info.WriteFunction = PlaceholderWrite;
  info.TryFunction = PlaceholderTry;
  return info;
}

// Calls f(entry) for each non-empty entry of a ";"-separated extension list
// until f answers true; answers whether it did.
template <typename F>
bool ForEachExtension(std::string_view list, F&& f) {
  size_t begin = 0;
  while (begin <= list.size()) {
    size_t end = list.find(';', begin);
    if (end == std::string_view::npos) end = list.size();
    if (end > begin && f(list.substr(begin, end - begin))) return true;
    begin = end + 1;
  }
  return false;
}

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  return true;
}

void AppendRow(std::vector<TIEFileFormatInfo>& rows, TIEFileFormatInfo info) {
  if (info.SuitableExtension.empty()) {
    ForEachExtension(info.Extensions, [&](std::string_view e) {
      info.SuitableExtension = std::string(e);
      return true;
    });
  }
  rows.push_back(std::move(info));
}

std::vector<TIEFileFormatInfo>& Rows() { return IEGlobalSettings().FileFormats; }

}  // namespace

// jxrlib is linked into every build of the library.
bool IEHDPhotoAvailable() { return true; }

void IERegisterDefaultFormats(TIEGlobalSettings& Settings) {
  for (const TBuiltInRow& r : kBuiltInRows) AppendRow(Settings.FileFormats, MakeBuiltInRow(r));
  if (IEHDPhotoAvailable()) AppendRow(Settings.FileFormats, MakeBuiltInRow(kHDPhotoRow));
}

void RegisterFormatInfo(const TIEFileFormatInfo& Info) { AppendRow(Rows(), Info); }

void UnregisterFormatInfo(int32_t FileType) {
  auto& rows = Rows();
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (it->FileType == FileType) {
      rows.erase(it);
      return;
    }
  }
}

const TIEFileFormatInfo* FormatInfoById(int32_t FileType) {
  for (const auto& row : Rows())
    if (row.FileType == FileType) return &row;
  return nullptr;
}

const TIEFileFormatInfo* FormatInfoByExtension(const std::string& Extension) {
  std::string_view ext = Extension;
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  if (ext.empty()) return nullptr;
  for (const auto& row : Rows()) {
    if (ForEachExtension(row.Extensions, [&](std::string_view e) { return EqualsIgnoringCase(e, ext); }))
      return &row;
  }
  return nullptr;
}

int32_t ExtensionCount(int32_t FileType) {
  const TIEFileFormatInfo* row = FormatInfoById(FileType);
  int32_t n = 0;
  if (row) ForEachExtension(row->Extensions, [&](std::string_view) { ++n; return false; });
  return n;
}

std::string ExtensionAt(int32_t FileType, int32_t Index) {
  const TIEFileFormatInfo* row = FormatInfoById(FileType);
  std::string out;
  if (!row || Index < 0) return out;
  int32_t i = 0;
  ForEachExtension(row->Extensions, [&](std::string_view e) {
    if (i++ != Index) return false;
    out = std::string(e);
    return true;
  });
  return out;
}
