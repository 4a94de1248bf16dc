#pragma once
// The converter's per-layout row routines, without the dispatch, the profiles
// and the settings. Each converts Width pixels; In and Out may be the same
// buffer when the two pixels are the same size, never partly overlapping.
#include <cstdint>

void IERowRGBToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowBGRToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowGray8ToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowRGB48ToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowRGB48SEToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowYCbCrToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
// Stored (inverted) CMYK by the formula, without a profile.
void IERowCMYKToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowBGRToCMYK(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowCIELabToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowBGRToCIELab(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowBGRToGray8(const uint8_t* In, uint8_t* Out, int32_t Width, int32_t RedCoef, int32_t GreenCoef,
                     int32_t BlueCoef);

// The portable forms of the routines that have vector versions, kept callable
// so that tests compare both on the same machine.
void IERowRGBToBGR_Portable(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowGray8ToBGR_Portable(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowYCbCrToBGR_Portable(const uint8_t* In, uint8_t* Out, int32_t Width);
