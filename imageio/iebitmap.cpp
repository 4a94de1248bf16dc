// Interim bodies so that dependants link; the storage and conversions follow.
#include "iebitmap.h"

#include "ieexceptions.h"

int32_t IEBitsPerPixel(TIEPixelFormat) { return 0; }
int32_t IEChannelCount(TIEPixelFormat) { return 0; }
int64_t IEPhysicalMemory() { return 0; }
std::string IETempFolder() { return "/tmp"; }
void IESetBitmapBlockLimitForTesting(int64_t) {}

TIEAlignedBlock::~TIEAlignedBlock() = default;
TIEAlignedBlock::TIEAlignedBlock(TIEAlignedBlock&&) noexcept {}
TIEAlignedBlock& TIEAlignedBlock::operator=(TIEAlignedBlock&&) noexcept { return *this; }
bool TIEAlignedBlock::Allocate(int64_t, TIEMemoryAllocator, bool) { return false; }
void TIEAlignedBlock::Free() {}

TIEFileBuffer::~TIEFileBuffer() = default;
bool TIEFileBuffer::Create(const std::string&, int64_t) { return false; }
void TIEFileBuffer::Close() {}
void TIEFileBuffer::ReadAt(int64_t, uint8_t*, int64_t) const {}
void TIEFileBuffer::WriteAt(int64_t, const uint8_t*, int64_t) const {}

TIEBitmap::TIEBitmap() = default;
TIEBitmap::~TIEBitmap() = default;
bool TIEBitmap::Allocate(int32_t, int32_t, TIEPixelFormat) { return false; }
uint8_t* TIEBitmap::GetScanLine(int32_t) { return nullptr; }
const uint8_t* TIEBitmap::GetScanLine(int32_t) const { return nullptr; }
uint8_t* TIEBitmap::GetRow(int32_t) { return nullptr; }
void TIEBitmap::FreeRow(int32_t) {}
void TIEBitmap::SetWidth(int32_t) {}
void TIEBitmap::SetHeight(int32_t) {}
void TIEBitmap::SetPixelFormat(TIEPixelFormat) {}
TRGB TIEBitmap::GetPalette(int32_t) const { return TRGB{0, 0, 0}; }
void TIEBitmap::SetPalette(int32_t, const TRGB&) {}
void TIEBitmap::CopyPaletteTo(TIEBaseBitmap&) const {}
TIEBitmap* TIEBitmap::AlphaChannel() { return nullptr; }
void TIEBitmap::RemoveAlphaChannel(bool, TRGB) {}
void TIEBitmap::SyncFull() {}
void TIEBitmap::SetLocation(TIELocation) {}
void TIEBitmap::SetOrigin(TIEBitmapOrigin) {}
void TIEBitmap::SetBitAlignment(int32_t) {}
void TIEBitmap::Fill(double) {}
void TIEBitmap::Assign(const TIEBitmap&) {}
void TIEBitmap::Assign(const TIEBaseBitmap&) {}
void TIEBitmap::FreeImage(bool) {}
bool TIEBitmap::IsEmpty() const { return true; }
bool TIEBitmap::CheckFormat(TIEPixelFormatSet, bool) { return false; }
void TIEBitmap::CopyRectTo(TIEBitmap&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) const {}
void TIEBitmap::CopyFromTIEMask(const TIEMask*) {}
void TIEBitmap::AutoCalcBWValues() {}
std::string TIEBitmap::TempFileName() const { return {}; }

void TIEMask::AllocateBits(int32_t, int32_t, int32_t) {}
void TIEMask::FreeBits() {}
uint8_t* TIEMask::GetScanLine(int32_t) { return nullptr; }
const uint8_t* TIEMask::GetScanLine(int32_t) const { return nullptr; }
void TIEMask::SetPixel(int32_t, int32_t, int32_t) {}
int32_t TIEMask::GetPixel(int32_t, int32_t) const { return 0; }
void TIEMask::Fill(int32_t) {}
void TIEMask::SyncFull() {}
void TIEMask::Empty() {}
bool TIEMask::IsEmpty() const { return true; }
void TIEMask::Assign(const TIEMask&) {}
uint8_t* TIEMask::Bits() const { return nullptr; }
