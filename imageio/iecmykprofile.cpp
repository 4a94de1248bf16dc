// Placeholder until the built-in CMYK profile is embedded: no profile, so the
// formulas apply.
#include "iesettings.h"

bool IECMYKToBGRWithProfile(const uint8_t*, uint8_t*, int32_t) { return false; }
