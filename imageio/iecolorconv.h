#pragma once
// The default row colour converter, installed into the settings'
// ConvertColorFunction at start-up.
#include <cstdint>

#include "iesettings.h"

class TIEICC;

// Converts ImageWidth pixels from InputScanline (InputColorSpace) into
// OutputScanline (OutputColorSpace). A pair it does not handle leaves the
// output untouched. iecmsCMYK6 input is complemented in place.
void IEDefaultConvertColor(void* InputScanline, TIEColorSpace InputColorSpace, void* OutputScanline,
                           TIEColorSpace OutputColorSpace, int32_t ImageWidth, TIOParamsVals* IOParams);

// How the colour-managed path reaches a parameter record's three profiles.
// The settings object installs the record's accessors when it is created; while
// an entry is nullptr the converter never leaves its formulas.
struct TIEICCProfileAccess {
  // The record's input profile object when it has one; must not create one.
  TIEICC* (*InputICCProfile)(TIOParamsVals& Params) = nullptr;
  // The record's default profile object when it has one; must not create one.
  TIEICC* (*DefaultICCProfile)(TIOParamsVals& Params) = nullptr;
  // The OutputICCProfile property: created and loaded with sRGB on first use.
  TIEICC* (*OutputICCProfile)(TIOParamsVals& Params) = nullptr;
};

// The accessors in force (one per process, like the settings).
TIEICCProfileAccess& IEICCProfileAccess();
