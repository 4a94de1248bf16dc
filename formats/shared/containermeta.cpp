/*
 * Fills the record with what container formats share and passes their metadata blocks on. A bare
 * TIFF-structured EXIF block is copied behind the APP1 signature, so both stored forms reach the
 * EXIF reader through the same entry. An XMP packet loses its trailing zero padding before it is
 * stored.
 */
#include "shared/containermeta.h"

#include <cstring>
#include <vector>

#include "exif.h"
#include "ieparams.h"
#include "iesettings.h"
#include "tiff/tiffreader.h"

void IESetContainerPicture(TIOParamsVals& Params, int32_t Width, int32_t Height, int32_t Samples, int32_t Bits,
                           int32_t ImageCount) {
  // The resolution comes from the global default settings, and any colour map left from an earlier
  // read is dropped.
  TIOParamsVals& p = Params;
  p.SetSamplesPerPixel(Samples);
  p.SetBitsPerSample(Bits);
  p.SetImageCount(ImageCount);
  const TIEGlobalSettings& s = IEGlobalSettings();
  p.fDpiX = s.DefaultDPIX;
  p.fDpiY = s.DefaultDPIY;
  p.FreeColorMap();
  p.SetWidth(Width);
  p.SetHeight(Height);
  p.SetOriginalWidth(Width);
  p.SetOriginalHeight(Height);
}

bool IEReadContainerEXIF(const uint8_t* Data, size_t Size, TIOParamsVals& Params) {
  static constexpr uint8_t kAPP1Signature[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (!Data || Size == 0) return false;
  if (Size >= sizeof kAPP1Signature && std::memcmp(Data, kAPP1Signature, sizeof kAPP1Signature) == 0)
    return ReadEXIFFromAPP1(Data, int64_t(Size), Params, &ReadEXIFTIFFCore);
  // The EXIF reader takes the structure behind the signature only.
  const bool tiff = Size >= 4 && ((Data[0] == 'I' && Data[1] == 'I') || (Data[0] == 'M' && Data[1] == 'M'));
  if (!tiff) return false;
  // Example: a 100-byte TIFF block becomes a 106-byte buffer, with the six signature bytes first.
  std::vector<uint8_t> app1(sizeof kAPP1Signature + Size);
  std::memcpy(app1.data(), kAPP1Signature, sizeof kAPP1Signature);
  std::memcpy(app1.data() + sizeof kAPP1Signature, Data, Size);
  return ReadEXIFFromAPP1(app1.data(), int64_t(app1.size()), Params, &ReadEXIFTIFFCore);
}

void IEStoreContainerXMP(const uint8_t* Data, size_t Size, TIOParamsVals& Params) {
  while (Size > 0 && Data[Size - 1] == 0) --Size;
  if (Size == 0) return;
  Params.SetXMP_Info(std::string(reinterpret_cast<const char*>(Data), Size));
}
