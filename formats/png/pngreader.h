#pragma once
// The PNG reader. libpng decodes the datastream; the reader decides what
// libpng delivers for each source layout, lands the rows in the bitmap and
// its alpha channel, and fills the PNG fields of the record.
class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TProgressRec;

// Reads one PNG image from the stream's position. Preview: the parameters
// only (no image data is decoded and Bitmap is left as it was). A failure
// sets the flag behind Progress.Aborting and gives its reason; the rows
// decoded before it stay in the bitmap, the others are black.
void ReadStreamPNG(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress);
