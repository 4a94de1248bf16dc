/*
 * Clear empties both stores and restores little-endian; Assign empties the rebuilt directory
 * before copying its bytes.
 */
#include "ietagshandler.h"

void TIETagsHandler::Clear() {
  fUnparsedData.clear();
  fData.Clear();
  fLittleEndian = true;
}

void TIETagsHandler::Assign(const TIETagsHandler& Source) {
  if (&Source == this) return;
  fUnparsedData = Source.fUnparsedData;
  fData.Clear();
  fData.Data() = Source.fData.Data();
  fLittleEndian = Source.fLittleEndian;
}
