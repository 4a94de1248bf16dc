#pragma once
// The metadata of Canon CIFF camera files (CRW: a heap of records whose type
// is "HEAPCCDR"), which carry no TIFF structure for the EXIF reader.
#include <cstdint>

class TStream;
class TIOParamsVals;

// Whether the stream, from its current position, starts a CIFF heap. When it
// does, the camera's make and model, the capture time, the firmware, the
// owner and the description go into the record's EXIF fields and, with
// Thumbnail, the file's embedded JPEG thumbnail into EXIF_Bitmap. The stream
// position is restored; nothing raises.
bool IEReadCIFFMetadata(TStream& Stream, TIOParamsVals& Params, bool Thumbnail);
