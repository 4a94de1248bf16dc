#pragma once
// The in-memory image every reader fills (TIEBitmap) and the transparency mask
// readers collect alpha in (TIEMask).
//
// A bitmap keeps its pixels in one of these storages:
//  - memory: one 64-byte aligned block, rows bottom-up by default (the layout
//    of a bottom-up device-independent bitmap), or a few separate fragments
//    when one block cannot be had;
//  - a temporary file: rows are not addressable in place, GetScanLine hands
//    out a single row buffer that is written back when the next row is asked;
//  - the drawable layout (ieTBitmap): 1, 8, 24 or 32 bits per pixel, rows
//    padded to 32 bits and laid top-down with a constant stride, so a view can
//    wrap DrawableBits()/DrawableStride() without copying.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ietypes.h"

// ------------------------------------------------------------- enumerations
enum TIEDataAccessItem : uint8_t { iedRead = 1, iedWrite = 2 };
using TIEDataAccess = uint8_t;  // a set of TIEDataAccessItem bits

enum TIEBitmapOrigin : uint8_t { ieboBOTTOMLEFT = 0, ieboTOPLEFT = 1 };
enum TIELocation : uint8_t { ieMemory = 0, ieFile = 1, ieTBitmap = 2 };
enum TIEDitherMethod : uint8_t { ieOrdered = 0, ieThreshold = 1 };
enum TIEMemoryAllocator : uint8_t { iemaVCL = 0, iemaSystem = 1, iemaAuto = 2 };

// A set of pixel formats.
class TIEPixelFormatSet {
public:
  constexpr TIEPixelFormatSet() = default;
  constexpr TIEPixelFormatSet(std::initializer_list<TIEPixelFormat> Formats) {
    for (TIEPixelFormat f : Formats) Include(f);
  }
  constexpr void Include(TIEPixelFormat f) {
    if (f <= ie32RGB) fBits = uint16_t(fBits | (1u << f));
  }
  constexpr bool Contains(TIEPixelFormat f) const { return f <= ie32RGB && (fBits >> f) & 1u; }
  constexpr bool IsEmpty() const { return fBits == 0; }

private:
  uint16_t fBits = 0;
};

// Bits per pixel and channels of a pixel format (0 for ienull and values
// outside the enumeration).
int32_t IEBitsPerPixel(TIEPixelFormat f);
int32_t IEChannelCount(TIEPixelFormat f);

// Total physical memory in bytes, 0 when it cannot be read.
int64_t IEPhysicalMemory();

// --------------------------------------------------------- storage helpers
// A block of memory whose usable start is aligned to 64 bytes. Small blocks
// come from the heap, large ones straight from the system (anonymous
// mappings), so a refused request is an ordinary failure, never an abort.
class TIEAlignedBlock {
public:
  TIEAlignedBlock() = default;
  ~TIEAlignedBlock();
  TIEAlignedBlock(const TIEAlignedBlock&) = delete;
  TIEAlignedBlock& operator=(const TIEAlignedBlock&) = delete;
  TIEAlignedBlock(TIEAlignedBlock&& o) noexcept;
  TIEAlignedBlock& operator=(TIEAlignedBlock&& o) noexcept;

  // Frees the old block; false (and empty) when Size bytes cannot be had.
  // ZeroFill guarantees zeroed contents.
  bool Allocate(int64_t Size, TIEMemoryAllocator Allocator, bool ZeroFill = false);
  void Free();
  uint8_t* Data() const { return fMemory; }
  int64_t Size() const { return fSize; }

private:
  uint8_t* fRealMemory = nullptr;  // as allocated
  uint8_t* fMemory = nullptr;      // aligned start
  int64_t fSize = 0;
  int64_t fRealSize = 0;
  bool fMapped = false;
};

// The backing file of the temporary-file storage: "IMG-XXXXXXXX.tmp" in the
// temporary folder, sized sparsely, removed when this object goes.
class TIEFileBuffer {
public:
  TIEFileBuffer() = default;
  ~TIEFileBuffer();
  TIEFileBuffer(const TIEFileBuffer&) = delete;
  TIEFileBuffer& operator=(const TIEFileBuffer&) = delete;

  // Creates a new file of Size bytes in Dir; false when it cannot be made.
  bool Create(const std::string& Dir, int64_t Size);
  void Close();
  // Whole-range transfers; an I/O error raises EIEException, because a row
  // silently lost would be a failure reported as success.
  void ReadAt(int64_t Offset, uint8_t* Buffer, int64_t Length) const;
  void WriteAt(int64_t Offset, const uint8_t* Buffer, int64_t Length) const;
  const std::string& FileName() const { return fFileName; }
  bool IsOpen() const { return fHandle >= 0; }

private:
  int fHandle = -1;
  std::string fFileName;
};

// The folder where temporary files go: DefTempPath, else $TMPDIR, else /tmp.
std::string IETempFolder();

class TIEMask;

// ------------------------------------------------------------ base bitmap
class TIEBaseBitmap {
public:
  virtual ~TIEBaseBitmap() = default;

  virtual uint8_t* GetScanLine(int32_t Row) = 0;
  virtual int32_t BitCount() const = 0;
  virtual int32_t Height() const = 0;
  virtual int32_t Width() const = 0;
  virtual TIEPixelFormat PixelFormat() const = 0;
  virtual int64_t RowLen() const = 0;
  virtual TRGB* PaletteBuffer() = 0;
  virtual TRGB GetPalette(int32_t Index) const = 0;
  virtual void SetPalette(int32_t Index, const TRGB& Value) = 0;
  virtual int32_t PaletteLength() const = 0;
  virtual bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) = 0;
  virtual void Assign(const TIEBaseBitmap& Source) = 0;
  virtual void CopyPaletteTo(TIEBaseBitmap& Dest) const = 0;

  TIEDataAccess Access() const { return fAccess; }
  void SetAccess(TIEDataAccess v) { fAccess = v; }
  uint8_t* ScanLine(int32_t Row) { return GetScanLine(Row); }

protected:
  TIEDataAccess fAccess = iedRead | iedWrite;
};

// ------------------------------------------------------------------ bitmap
class TIEBitmap : public TIEBaseBitmap {
public:
  TIEBitmap();
  ~TIEBitmap() override;
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;

  // Makes the bitmap ImageWidth x ImageHeight in the given format (contents
  // undefined). False, with width and height 0, when it cannot be held. In
  // the drawable location ie16g becomes ie8g and ie32f, ieCMYK, ie48RGB and
  // ieCIELab raise EIEException.
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) override;

  // Row Row counted from the top; RowLen() bytes. nullptr outside the image.
  // In the temporary-file location the pointer is valid until the next
  // GetScanLine on this bitmap.
  uint8_t* GetScanLine(int32_t Row) override;
  const uint8_t* GetScanLine(int32_t Row) const;
  // Whether the pointers GetScanLine hands out stay valid together (every
  // storage but the temporary file's).
  bool RowsInPlace() const { return fStorage != stFile; }
  // Like GetScanLine, but several rows of a temporary-file bitmap may be held
  // at once; each GetRow is matched by one FreeRow.
  uint8_t* GetRow(int32_t Row);
  void FreeRow(int32_t Row);

  int32_t Width() const override { return fWidth; }
  int32_t Height() const override { return fHeight; }
  TIEPixelFormat PixelFormat() const override { return fPixelFormat; }
  int32_t BitCount() const override { return fBitCount; }
  int32_t ChannelCount() const { return fChannelCount; }
  int64_t RowLen() const override { return fRowLen; }

  // Resize (pixels kept from the top-left corner, new area undefined).
  void SetWidth(int32_t v);
  void SetHeight(int32_t v);
  // Converts the pixels to another format.
  void SetPixelFormat(TIEPixelFormat v);

  // Palette: 256 entries for ie8p; indices outside the palette are ignored.
  TRGB* PaletteBuffer() override { return fRGBPalette.get(); }
  const TRGB* PaletteBuffer() const { return fRGBPalette.get(); }
  int32_t PaletteLength() const override { return fRGBPaletteLen; }
  TRGB GetPalette(int32_t Index) const override;
  void SetPalette(int32_t Index, const TRGB& Value) override;
  void CopyPaletteTo(TIEBaseBitmap& Dest) const override;
  int32_t PaletteUsed() const { return fPaletteUsed; }
  void SetPaletteUsed(int32_t v) { fPaletteUsed = v; }

  // The alpha channel, an ie8g bitmap of the same size created (all 255) on
  // first read. nullptr when this bitmap is itself an alpha channel.
  TIEBitmap* AlphaChannel();
  bool HasAlphaChannel() const { return fAlphaChannel != nullptr; }
  // Drops the alpha channel; with Merge an ie24RGB image is first blended
  // onto BackgroundColor.
  void RemoveAlphaChannel(bool Merge = false, TRGB BackgroundColor = TRGB{255, 255, 255});
  bool IsAlpha() const { return fIsAlpha; }

  // For an alpha channel: every value is 255.
  bool Full() const { return fFull; }
  void SetFull(bool v) { fFull = v; }
  void SyncFull();

  TIELocation Location() const { return fLocation; }
  void SetLocation(TIELocation v);
  TIEBitmapOrigin Origin() const { return fOrigin; }
  void SetOrigin(TIEBitmapOrigin v);
  int32_t BitAlignment() const { return fBitAlignment; }
  // Accepts positive multiples of 8; other values are ignored.
  void SetBitAlignment(int32_t v);
  TIEMemoryAllocator MemoryAllocator() const { return fMemoryAllocator; }
  void SetMemoryAllocator(TIEMemoryAllocator v) { fMemoryAllocator = v; }
  int64_t MinFileSize() const { return fMinFileSize; }
  void SetMinFileSize(int64_t v) { fMinFileSize = v; }
  TIEDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TIEDitherMethod v) { fDefaultDitherMethod = v; }
  double BlackValue() const { return fBlackValue; }
  void SetBlackValue(double v) { fBlackValue = v; }
  double WhiteValue() const { return fWhiteValue; }
  void SetWhiteValue(double v) { fWhiteValue = v; }

  // Sets every pixel from Value (8-bit formats: the truncated value in every
  // byte).
  void Fill(double Value);
  // Copies size, format, alignment, Full, pixels, palette, alpha channel,
  // dither method and the black and white values. The storage location stays
  // this bitmap's own.
  void Assign(const TIEBitmap& Source);
  void Assign(const TIEBaseBitmap& Source) override;
  void FreeImage(bool FreeAlpha = true);
  bool IsEmpty() const;

  // True when the format is allowed or AllowedFormats is empty. Otherwise
  // false; with AutoConvert the pixels are first converted to the preferred
  // allowed format.
  bool CheckFormat(TIEPixelFormatSet AllowedFormats, bool AutoConvert);

  void CopyRectTo(TIEBitmap& Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY, int32_t RectWidth,
                  int32_t RectHeight) const;
  // nullptr: Fill(255). A 1-bit mask gives ie1g, an 8-bit one ie8g.
  void CopyFromTIEMask(const TIEMask* Source);
  void AutoCalcBWValues();

  // Drawable location only (nullptr / 0 otherwise): the top row and the
  // distance in bytes from one row to the next.
  uint8_t* DrawableBits() const { return fLocation == ieTBitmap ? fMemory : nullptr; }
  int64_t DrawableStride() const { return fLocation == ieTBitmap && fMemory ? fRowLen : 0; }

  // Layout details, for inspection.
  int32_t FragmentsCount() const { return fFragmentsCount; }
  int32_t RowsPerFragment() const { return fRowsPerFragment; }
  // The first byte of the contiguous memory block (nullptr otherwise).
  uint8_t* MemoryBlock() const { return fLocation == ieTBitmap || fFragmentsCount ? nullptr : fMemory; }
  // The temporary file's full name, empty when the pixels are not in a file.
  std::string TempFileName() const;

private:
  enum TStorage : uint8_t { stNone, stMemory, stFragments, stFile, stDrawable };

  uint8_t* ScanLinePtr(int32_t Row) const;
  void FreeStorage();
  void FlushWorkingRow() const;
  bool AllocateMemory(int64_t BlockSize);
  bool AllocateFragments(int64_t BlockSize);
  bool AllocateFile(int64_t BlockSize);
  void SetFormatFields(TIEPixelFormat f);
  // A new empty bitmap with this one's storage settings.
  std::unique_ptr<TIEBitmap> MakeSibling(TIELocation Location) const;
  void SwapPixels(TIEBitmap& Other);
  // Copies rows from Source (same size): raw bytes when the formats match,
  // converted otherwise.
  void CopyRowsFrom(const TIEBitmap& Source);
  // Fills this (already allocated in its target format) from Source,
  // converting every row (iebitmapconv.cpp). True when Source's black and
  // white range was applied.
  bool CopyAndConvertFormat(const TIEBitmap& Source);
  void Resize(int32_t NewWidth, int32_t NewHeight);
  bool HasPixels() const { return fStorage != stNone; }

  std::unique_ptr<TIEFileBuffer> fmemmap;
  mutable TIEAlignedBlock fWorkingMap;  // the current row of the temporary file
  mutable int32_t fWorkingRow = -1;
  struct THeldRow {
    int32_t Row;
    TIEAlignedBlock Buffer;
  };
  std::vector<THeldRow> fHeldRows;  // rows handed out by GetRow
  std::unique_ptr<TRGB[]> fRGBPalette;
  int32_t fRGBPaletteLen = 0;
  std::unique_ptr<TIEBitmap> fAlphaChannel;
  uint8_t* fMemory = nullptr;
  TIEAlignedBlock fRealMemory;
  TIEBitmapOrigin fOrigin = ieboBOTTOMLEFT;
  int32_t fWidth = 0, fHeight = 0;
  int32_t fBitCount = 0;
  int32_t fChannelCount = 0;
  int64_t fRowLen = 0;
  TIEPixelFormat fPixelFormat = ienull;
  bool fIsAlpha = false;
  TIELocation fLocation = ieFile;
  bool fFull = false;
  int64_t fMinFileSize = 0;
  TIEDitherMethod fDefaultDitherMethod = ieThreshold;
  int32_t fPaletteUsed = 256;
  double fBlackValue = 0, fWhiteValue = 0;
  int32_t fBitAlignment = 32;
  TIEMemoryAllocator fMemoryAllocator = iemaAuto;
  int32_t fFragmentsCount = 0, fRowsPerFragment = 0;
  std::vector<TIEAlignedBlock> fFragments;
  TStorage fStorage = stNone;
  bool fFullReallocation = true;  // the next Allocate reallocates even at the same size
};

// -------------------------------------------------------------------- mask
// Rows lie bottom-up; 8 bits per pixel: 0 transparent to 255 opaque; 1 bit
// per pixel: leftmost pixel in the most significant bit, set for opaque.
class TIEMask {
public:
  TIEMask() = default;
  TIEMask(const TIEMask&) = delete;
  TIEMask& operator=(const TIEMask&) = delete;

  void AllocateBits(int32_t width, int32_t height, int32_t bitsperpixel);
  void FreeBits();
  // Row counted from the top (allocates the block); nullptr outside the mask.
  uint8_t* GetScanLine(int32_t Row);
  const uint8_t* GetScanLine(int32_t Row) const;
  uint8_t* ScanLine(int32_t Row) { return GetScanLine(Row); }
  void SetPixel(int32_t x, int32_t y, int32_t Alpha);
  int32_t GetPixel(int32_t x, int32_t y) const;
  void Fill(int32_t Alpha);
  void SyncFull();
  void Empty();
  bool IsEmpty() const;
  void Assign(const TIEMask& Source);

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitsPerPixel() const { return fBitsperpixel; }
  int64_t Rowlen() const { return fRowlen; }
  // The block (fRowlen x height bytes), allocated zero-filled on first read.
  uint8_t* Bits() const;
  int32_t X1() const { return fX1; }
  int32_t Y1() const { return fY1; }
  int32_t X2() const { return fX2; }
  int32_t Y2() const { return fY2; }
  bool Full() const { return fFull; }
  void SetFull(bool v) { fFull = v; }

private:
  void EmptyBox();

  int32_t fWidth = 0, fHeight = 0;
  int32_t fBitsperpixel = 0;
  int64_t fRowlen = 0;
  mutable TIEAlignedBlock fBits;
  int32_t fX1 = 2147483647, fY1 = 2147483647, fX2 = 0, fY2 = 0;
  bool fFull = false;
};

// Testing aid: the largest single block the system allocator will hand out
// (-1: no limit), to exercise the fragmented layout and the fallbacks.
void IESetBitmapBlockLimitForTesting(int64_t MaxBlock);
