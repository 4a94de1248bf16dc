#pragma once
// Structure checks made before LibRaw's identification sees a TIFF-structured
// camera file: its parser trusts some directory entries that a damaged or
// hostile file can forge into wild reads.
#include <cstdint>
#include <string>

class TStream;

// Empty when the data from Start may go to LibRaw, else why it may not.
// Data that does not start with a TIFF header is not judged here.
std::string IERawStructureFault(TStream& Stream, int64_t Start);
