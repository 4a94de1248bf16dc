#pragma once
// Content detection: which format the bytes of a stream hold. Detection runs
// the content tests of the registered formats in the order of their ranks,
// with the tests of formats added at run time at their own rank; every test
// starts at the stream's current position, counts its offsets from there, and
// never raises: a stream error counts as "no". The position is restored.
#include <cstdint>
#include <string>

#include "ieformat.h"

class TStream;

// The file type id of the data at the current position, or ftUnknown.
int32_t DetectStreamFormat(TStream& Stream);
// Content detection of a file combined with its extension. With
// VerifyExtension, content that disagrees with the extension gives ftUnknown.
int32_t DetectFileFormat(const std::u16string& FileName, bool VerifyExtension);
// Why DetectFileFormat found nothing: the file (missing, unreadable, not a
// regular file) or its content.
TIEReadError IEWhyNotDetected(const std::u16string& FileName);
