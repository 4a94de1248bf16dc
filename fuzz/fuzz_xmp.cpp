// Arbitrary bytes as an XMP packet: the position found must be a real one,
// and a record that already holds an EXIF position keeps it.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_reader.h"
#include "ieparams.h"
#include "xmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string packet(reinterpret_cast<const char*>(data), size);
  TIEXMPPosition pos;
  const bool found = IEParseXMPPosition(packet, pos);
  FuzzCheck(found == (pos.HasLatitude || pos.HasLongitude));
  if (pos.HasLatitude) FuzzCheck(std::fabs(pos.LatDegrees + pos.LatMinutes / 60 + pos.LatSeconds / 3600) <= 90);
  if (pos.HasLongitude) FuzzCheck(std::fabs(pos.LonDegrees + pos.LonMinutes / 60 + pos.LonSeconds / 3600) <= 180);
  if (pos.HasAltitude) FuzzCheck(std::isfinite(pos.Altitude));

  TIOParamsVals p;
  p.SetXMP_Info(packet);
  IEFillGPSFromXMP(p);
  if (pos.HasLatitude) FuzzCheck(!p.EXIF_GPSLatitude_Str().empty());

  TIOParamsVals q;
  q.SetXMP_Info(packet);
  q.SetEXIF_GPSLatitude(1.5);
  q.SetEXIF_GPSLongitude(2.5);
  FuzzCheck(!IEFillGPSFromXMP(q) && q.EXIF_GPSLatitude() == 1.5 && q.EXIF_GPSLongitude() == 2.5);
  return 0;
}
