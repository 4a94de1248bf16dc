#include "metafile/mflibs.h"

// The sonames of the libraries the build found.
IE_LAZY_LOADER(TIECairoApi, IE_CAIRO_FUNCTIONS, IECairo, "Cairo", MARVOLIN_CAIRO_SONAME)
IE_LAZY_LOADER(TIEUemfApi, IE_UEMF_FUNCTIONS, IEUemf, "libUEMF", MARVOLIN_UEMF_SONAME)
