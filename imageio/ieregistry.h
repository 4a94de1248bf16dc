#pragma once
// The format registry: one row per known format, in registration order, held
// by the settings object. Lookups return the first match.
#include <cstdint>
#include <string>

#include "ietypes.h"

class TIEGlobalSettings;

void RegisterFormatInfo(const TIEFileFormatInfo& Info);
void UnregisterFormatInfo(int32_t FileType);
const TIEFileFormatInfo* FormatInfoById(int32_t FileType);
// Case-insensitive; one leading "." is removed; none for an empty extension.
const TIEFileFormatInfo* FormatInfoByExtension(const std::string& Extension);
int32_t ExtensionCount(int32_t FileType);
std::string ExtensionAt(int32_t FileType, int32_t Index);

// Whether the HD Photo decoder can be used in this build; the HD Photo row is
// registered only when it can.
bool IEHDPhotoAvailable();

// Appends the built-in rows to a settings object being created. Runs once at
// start-up, before anything can look the settings object up.
void IERegisterDefaultFormats(TIEGlobalSettings& Settings);
