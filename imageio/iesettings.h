#pragma once
// The process-wide settings: created on first use through IEGlobalSettings(),
// freed at exit. Every load of this system runs with these defaults.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ieformat.h"
#include "ietypes.h"

class TIEICC;

enum TIEInteroperabilityIndexUsage : uint8_t { ieiiNone = 0, ieiiApplyOnly = 1, ieiiApplyAndReset = 2 };

// Converts ImageWidth pixels of one row from InputColorSpace to OutputColorSpace.
// The input row is not const: the CMYK6 path complements its bytes in place.
using TIEConvertColorFunction = void (*)(void* InputScanline, TIEColorSpace InputColorSpace, void* OutputScanline,
                                         TIEColorSpace OutputColorSpace, int32_t ImageWidth,
                                         TIOParamsVals* IOParams);

class TIEGlobalSettings {
public:
  TIEGlobalSettings();
  ~TIEGlobalSettings();
  TIEGlobalSettings(const TIEGlobalSettings&) = delete;
  TIEGlobalSettings& operator=(const TIEGlobalSettings&) = delete;

  std::vector<TIEFileFormatInfo> FileFormats;  // registration order
  // Every registered format (with a registry row or not), registration order,
  // and their content tests in detection order.
  std::vector<const TIEFormatDescriptor*> Formats;
  std::vector<TIEFormatDetectStep> DetectSteps;
  size_t DetectRunTimeAt = 0;  // where in DetectSteps the formats added at run time are tried
  int32_t DefaultDPIX = 300, DefaultDPIY = 300;
  int32_t SystemDPIX = 96, SystemDPIY = 96;
  int64_t DefMinFileSize = -1;
  bool AutoFragmentBitmap = true;
  bool AutoLocateOnDisk = true;
  std::string DefTempPath;  // empty: $TMPDIR, else /tmp
  bool UseRelativeStreams = false;
  // Web loads keep at most this many bytes; a larger download fails.
  int64_t MaxDownloadSize = int64_t(1) << 30;
  int32_t MaxImageEMFSize = 8000;
  TIEInteroperabilityIndexUsage EXIFInteroperabilityIndexUsage = ieiiApplyAndReset;
  TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC = nullptr;
  TGIFLZWCompFunc DefGIF_LZWCOMPFUNC = nullptr;
  TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC = nullptr;
  bool EnableCMS = false;
  bool UseCMYKProfile = true;
  int32_t RedToGrayCoef = 21, GreenToGrayCoef = 71, BlueToGrayCoef = 8;
  TIEConvertColorFunction ConvertColorFunction = nullptr;
  // The locale's decimal separator, read once at start-up: the whole UTF-8
  // sequence (Pashto's U+066B takes two bytes).
  std::string DecimalSeparator = ".";
  // The locale's short date as an strftime pattern (nl_langinfo(D_FMT)), read
  // once at start-up; "%m/%d/%y" is the C locale's.
  std::string ShortDateFormat = "%m/%d/%y";
};

// The single settings object (created on first call).
TIEGlobalSettings& IEGlobalSettings();

// Reads the locale's decimal separator into the settings (setlocale(LC_ALL, "")
// must have run). Programs call it once at start; tests call it after switching
// locale.
void IEReadLocaleDecimalSeparator();
// Reads the locale's short date pattern into the settings, likewise.
void IEReadLocaleShortDateFormat();

// Colour-managed conversion of one row of ieCMYK pixels (stored inverted) to
// blue-green-red through the built-in coated-press CMYK profile. Returns false,
// touching nothing, when the profile is unavailable or UseCMYKProfile is off.
bool IECMYKToBGRWithProfile(const uint8_t* CMYKRow, uint8_t* BGRRow, int32_t Width);
