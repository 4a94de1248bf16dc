// The built-in formats and the three orders among them: the registry's
// (lookups by extension take the first match, so the order is behaviour),
// content detection's and the open dialog's. A new format adds its
// descriptor to each.
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "formats.h"
#include "iestrings.h"
#include "xmp.h"
#include "tiff/ccitt.h"

namespace {

const TIEFormatDescriptor* const kDefaultFormats[] = {
    &IETIFFFormat, &IEGIFFormat,  &IEJPEGFormat, &IEPCXFormat,   &IEBMPFormat,  &IEBMPRAWFormat, &IEICOFormat,
    &IECURFormat,  &IEPNGFormat,  &IEDICOMFormat, &IEWMFFormat,  &IEEMFFormat,  &IETGAFormat,    &IEPXMFormat,
    &IEWBMPFormat, &IEJP2Format,  &IEJ2KFormat,  &IEPSFormat,    &IEPDFFormat,  &IEDCXFormat,    &IERAWFormat,
    &IEPSDFormat,  &IEIEVFormat,  &IELYRFormat,  &IEALLFormat,
    &IEHDPFormat,  // registered only where its decoder is available
    &IEAVIFormat,  &IEMPEGFormat, &IEWMVFormat,  // video files: no registry rows
    &IEHEIFFormat, &IEAVIFFormat, &IEWEBPFormat,
};

// The open dialog's entries after "Common Graphic Files" and "All Files",
// first to last (the common entry itself takes the formats in registry order).
const TIEFormatDescriptor* const kDialogOrder[] = {
    &IEJPEGFormat, &IETIFFFormat, &IEGIFFormat,  &IEPCXFormat,  &IEBMPFormat,  &IEICOFormat,  &IECURFormat,
    &IEPNGFormat,  &IEDICOMFormat, &IEWMFFormat, &IEEMFFormat,  &IETGAFormat,  &IEPXMFormat,  &IEWBMPFormat,
    &IEJP2Format,  &IEJ2KFormat,  &IEDCXFormat,  &IERAWFormat,  &IEPSDFormat,  &IEIEVFormat,  &IELYRFormat,
    &IEALLFormat,  &IEHDPFormat,  &IEAVIFormat,  &IEMPEGFormat, &IEWMVFormat,  &IEHEIFFormat, &IEAVIFFormat,
    &IEWEBPFormat,
};

// "*.jpg;*.jpeg" from "JPG;JPEG".
std::string PatternsOf(const TIEFormatDescriptor& d) {
  if (d.Dialog.Patterns) return d.Dialog.Patterns;
  std::string out;
  for (const char* c = d.Extensions; *c;) {
    const char* end = c;
    while (*end && *end != ';') ++end;
    if (end > c) {
      if (!out.empty()) out += ';';
      out += "*." + ie::LowerASCII(std::string_view(c, size_t(end - c)));
    }
    c = *end ? end + 1 : end;
  }
  return out;
}

// Content detection, first test to last: the one order in which a stream's
// content is tried against the formats (a test's index in its descriptor's
// Detect list after the comma). Where an order matters, it says why.
const TIEDetectPlace kDetectionOrder[] = {
    // A stream save's 12-byte header names JPEG, TIFF or PCX outright, so
    // those come before any guess from the data behind them.
    {&IEJPEGFormat, 0},
    {&IEGIFFormat},
    {&IEPCXFormat, 0},
    {&IEPCXFormat, 1},
    {&IEBMPFormat},
    {&IEPCXFormat, 2},
    {&IETIFFFormat, 0},
    // HD Photo is a TIFF-structured directory with tags of its own, which
    // the TIFF test would take as TIFF.
    {&IEHDPFormat},
    {&IETIFFFormat, 1},
    {&IEPNGFormat},
    {&IEDICOMFormat},
    // From here the signatures are short or are only a few plausible numbers
    // (icons, Targa, the portable maps): they come after the formats with a
    // real signature.
    {&IEICOFormat},
    {&IECURFormat},
    {&IETGAFormat},
    {&IEPXMFormat},
    {&IEJP2Format},
    {&IEJ2KFormat},
    {&IEAVIFormat},
    {&IEDCXFormat},
    {&IEWMFFormat},
    {&IEEMFFormat},
    {&IEPSDFormat},
    {&IEIEVFormat},
    {&IELYRFormat},
    {&IEALLFormat},
    // JPEG data found anywhere in the first bytes: a search that other
    // formats' data could satisfy, so it runs after all of them.
    {&IEJPEGFormat, 1},
    // Formats added at run time.
    {nullptr},
    // Camera RAW asks LibRaw, the slowest test, which recognises many
    // TIFF-structured files; after it the container formats added last.
    {&IERAWFormat},
    {&IEHEIFFormat},
    {&IEAVIFFormat},
    {&IEWEBPFormat},
};

}  // namespace

std::vector<TIEOpenFilter> IEOpenDialogFilters() {
  std::string common;
  for (const TIEFormatDescriptor* d : kDefaultFormats) {
    if (!d->Dialog.Common) continue;
    if (!common.empty()) common += ';';
    common += d->Dialog.Common;
  }
  std::vector<TIEOpenFilter> filters = {{"Common Graphic Files (" + common + ")", common},
                                        {"All Files (*.*)", "*.*"}};
  for (const TIEFormatDescriptor* d : kDialogOrder) {
    const std::string patterns = PatternsOf(*d);
    filters.push_back({std::string(d->Dialog.Caption) + " (" + patterns + ")", patterns});
  }
  return filters;
}

void IERegisterDefaultFormats() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const TIEFormatDescriptor* format : kDefaultFormats) IERegisterFormat(*format);
    IESetDetectionOrder(kDetectionOrder, std::size(kDetectionOrder));
    BuildFaxCodeTrees();
    IERegisterVideoDecoder();
    IESetRecordFinisher([](TIOParamsVals& Params) { IEFillGPSFromXMP(Params); });
  });
}
