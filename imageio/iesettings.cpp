#include "iesettings.h"

#include <clocale>
#include <mutex>

TIEGlobalSettings::TIEGlobalSettings() = default;
TIEGlobalSettings::~TIEGlobalSettings() = default;

// Hooks that modules run when the settings object is first created
// (the registry fills FileFormats, the LZW modules install their decoders).
void IEInstallDefaultHooks(TIEGlobalSettings& s);

TIEGlobalSettings& IEGlobalSettings() {
  static TIEGlobalSettings* settings = [] {
    static TIEGlobalSettings s;
    IEInstallDefaultHooks(s);
    return &s;
  }();
  return *settings;
}

void IEReadLocaleDecimalSeparator() {
  const lconv* lc = std::localeconv();
  IEGlobalSettings().DecimalSeparator = (lc && lc->decimal_point && lc->decimal_point[0]) ? lc->decimal_point : ".";
}
