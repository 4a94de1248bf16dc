// The built-in formats in registry order (lookups take the first match, so
// the order is part of the behaviour). A new reader adds its descriptor here.
#include <mutex>

#include "formats.h"
#include "gif/giflzw.h"
#include "iesettings.h"
#include "xmp.h"
#include "tiff/ccitt.h"
#include "tiff/tifflzw.h"

namespace {

const TIEFormatDescriptor* const kDefaultFormats[] = {
    &IETIFFFormat, &IEGIFFormat,  &IEJPEGFormat, &IEPCXFormat,   &IEBMPFormat,  &IEBMPRAWFormat, &IEICOFormat,
    &IECURFormat,  &IEPNGFormat,  &IEDICOMFormat, &IEWMFFormat,  &IEEMFFormat,  &IETGAFormat,    &IEPXMFormat,
    &IEWBMPFormat, &IEJP2Format,  &IEJ2KFormat,  &IEPSFormat,    &IEPDFFormat,  &IEDCXFormat,    &IERAWFormat,
    &IEPSDFormat,  &IEIEVFormat,  &IELYRFormat,  &IEALLFormat,   &IEAVIFormat,
    &IEHDPFormat,  // registered only where its decoder is available
    &IEHEIFFormat, &IEAVIFFormat, &IEWEBPFormat,
};

}  // namespace

void IERegisterDefaultFormats() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIEGlobalSettings& s = IEGlobalSettings();
    for (const TIEFormatDescriptor* format : kDefaultFormats) IERegisterFormat(*format);
    s.DefTIFF_LZWDECOMPFUNC = TIFFLZWDecompress;
    s.DefGIF_LZWDECOMPFUNC = GIFLZWDecompress;
    BuildFaxCodeTrees();
    IERegisterVideoDecoder();
    IESetRecordFinisher([](TIOParamsVals& Params) { IEFillGPSFromXMP(Params); });
  });
}
