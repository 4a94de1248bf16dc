// The record's description of its format. Kept apart from ieparams.cpp
// because it is the record's only use of the format registry.
#include "ieparams.h"
#include "ieregistry.h"
#include "iestrings.h"

namespace {

const char* const kTIFFCompressionSuffix[] = {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D",
                                              " Group 4 Fax",  " LZW",     " Jpeg v.5",    " Jpeg",
                                              " PackBits RLE", " ZIP",     " Deflate"};
const char* const kJPEGColorSpaceSuffix[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
const char* const kBMPVersionSuffix[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
const char* const kJ2000ColorSpaceSuffix[] = {" Gray level", " RGB", " YCbCr"};

template <size_t N>
const char* Pick(const char* const (&table)[N], size_t i) {
  return i < N ? table[i] : "";
}

}  // namespace

std::string TIOParamsVals::FileTypeStr() const {
  std::string s;
  if (const TIEFileFormatInfo* info = FormatInfoById(fFileType))
    s = info->FullName + " (" + ie::UpperASCII(info->SuitableExtension) + ")";
  switch (fFileType) {
    case ftTIFF:
      s += Pick(kTIFFCompressionSuffix, fTIFF_Compression);
      break;
    case ftGIF:
      if (fGIF_Interlaced) s += " Interlaced";
      break;
    case ftJPEG:
      s += Pick(kJPEGColorSpaceSuffix, fJPEG_ColorSpace);
      break;
    case ftPCX:
      if (fPCX_Compression == ioPCX_UNCOMPRESSED) s += " Uncompressed";
      break;
    case ftBMP:
      s += Pick(kBMPVersionSuffix, fBMP_Version);
      break;
    case ftPNG:
      if (fPNG_Interlaced) s += " Interlaced";
      break;
    case ftTGA:
      s += fTGA_Compressed ? " Compressed" : " Uncompressed";
      break;
    case ftJP2:
    case ftJ2K:
      s += Pick(kJ2000ColorSpaceSuffix, fJ2000_ColorSpace);
      break;
    case ftRAW:
      s += " (" + fRAW_Camera + ")";
      break;
    default:
      break;
  }
  return s;
}

