#include "iecairoapi.h"

const TIECairoApi* IECairo(std::string* Why) {
  static const TIELazyApi<TIECairoApi> loaded = [] {
    TIELazyApi<TIECairoApi> l;
#define IE_CAIRO_ENTRY(Name) IE_LAZY_ENTRY(l.Api, Name)
    // The soname of the library the build found.
    l.Load("Cairo", {MARVOLIN_CAIRO_SONAME}, {IE_CAIRO_FUNCTIONS(IE_CAIRO_ENTRY)});
#undef IE_CAIRO_ENTRY
    return l;
  }();
  return loaded.Get(Why);
}
