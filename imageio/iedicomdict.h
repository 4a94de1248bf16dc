#pragma once
// The DICOM data dictionary: the value representation (VR) and keyword of
// every standard tag, generated at build time from a dictionary file (see
// cmake/DicomDictionary.cmake). Besides the real VRs, "xs" marks a tag whose
// VR is US or SS by context, and "!!" the item and delimitation tags, which
// never carry a VR.
#include <cstdint>

struct TIEDICOMDictEntry {
  const char* VR;       // two characters
  const char* Keyword;  // empty for a tag the dictionary does not know
};

// The entry of a tag: an exact entry by binary search, else the ranges of
// repeating groups, group lengths and private blocks; {"xs", ""} when none
// matches.
TIEDICOMDictEntry IEDICOMLookup(uint16_t Group, uint16_t Element);
// The number of single tags in the dictionary.
int32_t IEDICOMDictionarySize();
