// Start-up installation: every module that must put something into the
// settings object at creation adds one line here.
#include "exif.h"
#include "iecolorconv.h"
#include "ieregistry.h"
#include "iesettings.h"
#include "tifccitt.h"
#include "tiffilt.h"
#include "tiflzw.h"

void IEInstallDefaultHooks(TIEGlobalSettings& s) {
  s.ConvertColorFunction = IEDefaultConvertColor;
  s.DefTIFF_LZWDECOMPFUNC = TIFFLZWDecompress;
  BuildFaxCodeTrees();
  IESetEXIFTIFFCore(&ReadTIFFStream);
  IERegisterDefaultFormats(s);
}
