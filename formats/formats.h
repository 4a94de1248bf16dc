#pragma once
// The formats built into the library: their descriptors, the one start-up
// call that registers them, and the named content tests each format's file
// offers (each restores the stream position and never raises).
#include <cstdint>
#include <string>
#include <vector>

#include "ieformat.h"

class TStream;

// Registers every built-in format, in registry order, and installs the
// library's own decoders into the settings. Programs call it once at start,
// before their first load; calling it again does nothing.
void IERegisterDefaultFormats();

// The open dialog's filters, first to last: the common files of every
// format, all files, then one entry per format with its caption.
struct TIEOpenFilter {
  std::string Description;  // "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)"
  std::string Patterns;     // ";"-separated
};
std::vector<TIEOpenFilter> IEOpenDialogFilters();

// ------------------------------------------------------------ descriptors
// Readers (formats/)
extern const TIEFormatDescriptor IETIFFFormat;
extern const TIEFormatDescriptor IEJPEGFormat;
extern const TIEFormatDescriptor IEGIFFormat;
extern const TIEFormatDescriptor IEPNGFormat;
extern const TIEFormatDescriptor IEBMPFormat, IEBMPRAWFormat;
extern const TIEFormatDescriptor IEICOFormat, IECURFormat, IEPXMFormat, IEWBMPFormat;
extern const TIEFormatDescriptor IEPCXFormat, IEDCXFormat;
extern const TIEFormatDescriptor IETGAFormat;
extern const TIEFormatDescriptor IEDICOMFormat;
extern const TIEFormatDescriptor IEPSDFormat;
// Detected and named, read by readers still to come (formats/detectonly/detectonly.cpp)
extern const TIEFormatDescriptor IEPSFormat, IEPDFFormat, IEIEVFormat, IELYRFormat, IEALLFormat;
// Drawn by our metafile player (formats/metafile/metafilereader.cpp)
extern const TIEFormatDescriptor IEWMFFormat, IEEMFFormat;
// Decoded through libraries (each folder's format.cmake names its library)
extern const TIEFormatDescriptor IEJP2Format, IEJ2KFormat, IERAWFormat, IEHDPFormat;
extern const TIEFormatDescriptor IEAVIFormat, IEMPEGFormat, IEWMVFormat;  // formats/video
extern const TIEFormatDescriptor IEHEIFFormat, IEAVIFFormat;  // formats/heif/heifreader.cpp
extern const TIEFormatDescriptor IEWEBPFormat;                // formats/webp/webpreader.cpp

// ------------------------------------------------------------ content tests
bool IsTIFFStream(TStream& Stream);
// A TIFF-structured camera file (DNG, CFA or linear raw data, or a TIFF/EP file
// whose first directory is only a small preview).
bool IsTIFFCameraRaw(TStream& Stream);
bool IsHDPhotoStream(TStream& Stream);
bool DetectPNG(TStream& Stream);
bool DetectDICOM(TStream& Stream);
bool DetectICO(TStream& Stream);
bool DetectCUR(TStream& Stream);
bool DetectTGA(TStream& Stream);
bool DetectPXM(TStream& Stream);
bool DetectJP2(TStream& Stream);
bool DetectJ2K(TStream& Stream);
bool DetectAVI(TStream& Stream);
bool DetectDCX(TStream& Stream);
bool DetectWMF(TStream& Stream);
bool DetectEMF(TStream& Stream);
bool DetectPSD(TStream& Stream);
bool DetectIEV(TStream& Stream);
bool DetectLYR(TStream& Stream);
bool DetectALL(TStream& Stream);
// Where JPEG data (FF D8 FF) starts. With Search: the absolute position of the
// first of the 150 positions from the current one that holds it. Without: 0
// when the current position holds it. -1 when not found.
int64_t FindJPEGStart(TStream& Stream, bool Search = true);
// Whether the camera RAW decoder recognises a camera in the stream.
bool DetectRAW(TStream& Stream);
// Installs the video decoder behind the core's video entry points (called
// by IERegisterDefaultFormats).
void IERegisterVideoDecoder();
// HEIF files by the brands of their file type box: HEVC (and generic) brands, AV1 brands.
bool DetectHEIF(TStream& Stream);
bool DetectAVIF(TStream& Stream);
// RIFF files of form type WEBP.
bool DetectWEBP(TStream& Stream);
// Whether the HD Photo decoder can be used in this build; the HD Photo row is
// registered only when it can.
bool IEHDPhotoAvailable();

// How many positions FindJPEGStart tries when searching.
constexpr int32_t kJPEGStartSearchSpan = 150;
