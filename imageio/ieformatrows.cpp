// The readers the pipeline drives, one row per format with the differences of
// its wrappers from the common steps.
#include "imageio.h"

std::vector<TIEFormatReader> IEBuiltInFormatReaders() {
  std::vector<TIEFormatReader> rows;
  return rows;
}
