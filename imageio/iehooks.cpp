// Start-up installation: every module that must put something into the
// settings object at creation adds one line here.
#include "exif.h"
#include "iecolorconv.h"
#include "ieiptc.h"
#include "ieparams.h"
#include "ieregistry.h"
#include "iesettings.h"
#include "jpegfilt.h"
#include "tifccitt.h"
#include "tiffilt.h"
#include "tiflzw.h"

void IEInstallDefaultHooks(TIEGlobalSettings& s) {
  s.ConvertColorFunction = IEDefaultConvertColor;
  // The colour-managed path reaches a record's profiles through these.
  IEICCProfileAccess() = {
      [](TIOParamsVals& p) { return p.InputICCProfileIfAny(); },
      [](TIOParamsVals& p) { return p.DefaultICCProfileIfAny(); },
      [](TIOParamsVals& p) { return p.OutputICCProfile(); }};
  IERegisterDefaultFormats(s);
  s.DefTIFF_LZWDECOMPFUNC = TIFFLZWDecompress;
  BuildFaxCodeTrees();
  IESetEXIFTIFFCore(&ReadTIFFStream);
  IEJPEGMetadataReaders().ReadEXIF = ReadEXIFFromAPP1;
  IEJPEGMetadataReaders().LoadIPTC = [](TIEIPTCInfoList& List, const uint8_t* Buffer, int64_t Length) {
    return List.LoadFromStandardBuffer(Buffer, Length);
  };
}
