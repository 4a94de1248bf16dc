#pragma once
// The Photoshop document reader (version 1 documents): the merged image or
// the layers, and the image resources (resolution, IPTC, EXIF, the JPEG
// thumbnail, the ICC profile, the transparent palette index, XMP).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "ietypes.h"

class TIOParamsVals;
class TStream;

// One layer as an image view that holds layers keeps it. A user mask of a
// layer becomes a layer of its own right after it (IsMask, not visible, an
// 8-bit grey image of the mask's rectangle).
class TIELayer {
public:
  TIEBitmap Bitmap;
  int32_t PosX = 0, PosY = 0;
  double Opacity = 1.0;
  std::string Name;  // as stored
  bool Visible = true;
  bool Cropped = false;
  bool IsMask = false;
};
using TIELayerList = std::vector<std::unique_ptr<TIELayer>>;

// Reads the document from the stream's position. Bitmap receives the merged
// image (nullptr: no pixels are decoded); Layers receives the layer objects
// (nullptr: layers are never read); LoadLayers asks for every layer instead
// of the merged image. A document of a single layer has that layer read
// whatever LoadLayers says (its transparency is what the merged image
// lacks). Progress is a copy of the caller's record; its abort flag and
// reason still reach the caller. A failure sets the flag with a reason.
void ReadStreamPSD(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TIELayerList* Layers, bool LoadLayers,
                   TProgressRec Progress);

// The transparency of a document's single layer as the merged image's alpha
// channel: the layer's alpha (opaque when it has none) at the layer's
// position on a canvas of the image's size, transparent where the layer
// does not reach. An alpha of the image's own size is taken as it is.
void IEPutLayerAlphaOnCanvas(TIELayer& Layer, TIEBitmap& Bitmap);
