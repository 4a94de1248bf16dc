#include "iesettings.h"

#include <langinfo.h>

#include <clocale>
#include <mutex>

#include "iecolorconv.h"
#include "ieicc.h"
#include "ieparams.h"

TIEGlobalSettings::TIEGlobalSettings() = default;
TIEGlobalSettings::~TIEGlobalSettings() = default;

// The formats are not registered here: programs call the start-up
// registration of formats/ themselves, so that the core names no reader.
TIEGlobalSettings& IEGlobalSettings() {
  static TIEGlobalSettings* settings = [] {
    static TIEGlobalSettings s;
    s.ConvertColorFunction = IEDefaultConvertColor;
    // The colour-managed path reaches a record's profiles through these.
    IEICCProfileAccess() = {
        [](TIOParamsVals& p) { return p.InputICCProfileIfAny(); },
        [](TIOParamsVals& p) { return p.DefaultICCProfileIfAny(); },
        [](TIOParamsVals& p) { return p.OutputICCProfile(); }};
    return &s;
  }();
  return *settings;
}

void IEReadLocaleDecimalSeparator() {
  const lconv* lc = std::localeconv();
  IEGlobalSettings().DecimalSeparator = (lc && lc->decimal_point && lc->decimal_point[0]) ? lc->decimal_point : ".";
}

void IEReadLocaleShortDateFormat() {
  const char* f = nl_langinfo(D_FMT);
  IEGlobalSettings().ShortDateFormat = (f && f[0]) ? f : "%m/%d/%y";
}
