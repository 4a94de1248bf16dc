#pragma once
// BigTIFF (version 43: 8-byte counts and offsets) read through the classic
// structure. The directories a BigTIFF file holds are translated once into
// classic ones appended after the file's bytes, and a stream shows the file
// with a classic header in front and those directories behind: every reader
// of classic directories then reads BigTIFF files unchanged, strips and tiles
// straight from the file. Files of 4 GB and more cannot be shown this way.
#include <cstdint>
#include <memory>
#include <string>

class TStream;

// Bytes 0-15 of a BigTIFF header: "II" or "MM", 43, offset size 8, zero.
bool IEIsBigTIFFHeader(const uint8_t* Bytes16);

// The BigTIFF structure at absolute position Start of Source as a classic
// TIFF stream whose position 0 is that header. nullptr, with the reason in
// Why, when it cannot be translated. Source must outlive the result.
std::unique_ptr<TStream> IEOpenBigTIFFAsClassic(TStream& Source, int64_t Start, std::string& Why);
