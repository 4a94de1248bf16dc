// Start-up installation: every module that must put something into the
// settings object at creation adds one line here.
#include "iecolorconv.h"
#include "ieregistry.h"
#include "iesettings.h"

void IEInstallDefaultHooks(TIEGlobalSettings& s) {
  s.ConvertColorFunction = IEDefaultConvertColor;
  IERegisterDefaultFormats(s);
}
