// Placeholder until the TIFF reader lands: every read fails.
#include "tiffilt.h"

void ReadTIFFStream(TIEBitmap*, TStream&, int32_t& ImageCount, TIOParamsVals*, TProgressRec& Progress, bool,
                    std::unique_ptr<TIEMask>&, bool, bool, bool, bool, const TTIFFHeader*) {
  ImageCount = 0;
  Progress.Abort();
}
