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

