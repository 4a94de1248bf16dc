#include "iecairoapi.h"

const TIECairoApi* IECairo(std::string* Why) {
  // The soname of the library the build found.
  static const auto loaded = IELoadLazyApi<TIECairoApi>("Cairo", {MARVOLIN_CAIRO_SONAME}, [](TIECairoApi& Api) {
    return TIELazyEntries{IE_CAIRO_FUNCTIONS(IE_LAZY_ENTRY)};
  });
  return loaded.Get(Why);
}
