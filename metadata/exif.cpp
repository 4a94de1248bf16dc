// Placeholder until the EXIF reader lands: no EXIF block is recognised.
#include "exif.h"

void IEReadEXIFDirectories(const TTIFFEnv&, bool, TIOParamsVals&) {}

bool ReadEXIFFromAPP1(const uint8_t*, int64_t, TIOParamsVals&) { return false; }

void CopyEXIFFields(const TIOParamsVals&, TIOParamsVals&) {}
