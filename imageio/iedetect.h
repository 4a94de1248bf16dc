#pragma once
// Content detection: which format the bytes of a stream hold. Every test starts
// at the stream's current position, counts its offsets from there, leaves the
// position as it found it, and never raises: a stream error counts as "no".
// Nothing here decodes image data.
#include <cstdint>
#include <string>

class TStream;

// The file type id of the data at the current position, or ftUnknown.
int32_t DetectStreamFormat(TStream& Stream);
// Content detection of a file combined with its extension. With
// VerifyExtension, content that disagrees with the extension gives ftUnknown.
int32_t DetectFileFormat(const std::u16string& FileName, bool VerifyExtension);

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

// How many positions FindJPEGStart tries when searching.
constexpr int32_t kJPEGStartSearchSpan = 150;
