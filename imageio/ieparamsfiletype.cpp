// The record's description of its format. Kept apart from ieparams.cpp
// because it is the record's only use of the format registry.
#include "ieformat.h"
#include "ieparams.h"
#include "ieregistry.h"
#include "iestrings.h"

std::string TIOParamsVals::FileTypeStr() const {
  std::string s;
  if (const TIEFileFormatInfo* info = FormatInfoById(fFileType))
    s = info->FullName + " (" + ie::UpperASCII(info->SuitableExtension) + ")";
  if (const TIEFormatDescriptor* format = IEFindFormat(fFileType); format && format->TypeDetail)
    s += format->TypeDetail(*this);
  return s;
}

