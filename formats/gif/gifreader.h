#pragma once
// The GIF reader (GIF87a and GIF89a, single images and animations).
// ReadStreamGIF reads the image GIF_ImageIndex selects as it is stored; the
// load of the image object composes the frames of an animation up to that
// index on the logical screen, as a viewer shows them.
#include <cstdint>
#include <memory>

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TProgressRec;

// Reads the GIF at the stream's position into Bitmap and the record.
// NumImages answers the number of image descriptors of the whole file.
// AlphaChannel receives the selected image's transparency (created when
// empty) and is emptied again when no pixel is transparent; IgnoreAlpha
// builds none. With Preview only the record is filled. Failure sets
// Progress.Aborting, with a reason.
void ReadStreamGIF(TStream& Stream, TIEBitmap* Bitmap, int32_t& NumImages, TIOParamsVals& IOParams,
                   TProgressRec& Progress, bool Preview, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha);

// The image object's GIF load after its common steps: frames 0 to
// GIF_ImageIndex drawn on the logical screen with their positions,
// transparency and disposal (with GIF_RAWLoad, the selected image as stored).
// Transparency ends in Bitmap's alpha channel. Answers the number of images;
// failure sets Progress.Aborting, with a reason.
int32_t LoadGIFComposed(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);
